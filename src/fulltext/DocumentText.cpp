#include "fulltext/DocumentText.h"

#include "platform/RegularFile.h"
#include "platform/SafeFile.h"
#include "records/NotesText.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <zip.h>

#include <memory>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <unistd.h>
#endif

namespace DocumentText
{

namespace
{

void truncateText(QString &text)
{
    if (text.size() <= kMaxTextLength)
        return;
    qsizetype keep = kMaxTextLength;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    text.truncate(keep);
}

// Poppler reports damaged files on stderr; the outcome says it already.
void quietPoppler(const std::string &, void *)
{
}

Result pdfText(RegularFile &file)
{
    poppler::set_debug_error_function(quietPoppler, nullptr);
    // Read from the file opened, never from the name again (at most kMaxFileSize bytes).
    QByteArray bytes;
    QString error;
    if (!SafeFile::readRest(file, &bytes, &error))
        return Result::failure(QStringLiteral("Le fichier ne peut pas être lu."));
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document)
        return Result::failure(QStringLiteral("Le PDF est endommagé ou illisible."));
    if (document->is_locked())
        return Result::failure(QStringLiteral("Le PDF est protégé par un mot de passe."));
    QString text;
    const int pages = document->pages();
    for (int i = 0; i < pages && text.size() < kMaxTextLength; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page)
            continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        text += QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        text += QLatin1Char('\n');
    }
    truncateText(text);
    return Result::ofText(std::move(text));
}

Result fileBytes(RegularFile &file, QByteArray &bytes)
{
    // At most three bytes of UTF-8 per character: more can only be dropped.
    bytes = file.read(qint64(kMaxTextLength) * 3);
    if (file.error() != QFileDevice::NoError)
        return Result::failure(QStringLiteral("Le fichier ne peut pas être lu."));
    return Result::ofText({});
}

// Reads one part of a ZIP file piece by piece, never more than kMaxXmlSize in all.
Result zipPartText(RegularFile &file, Format format)
{
    const char *part = format == Format::openDocument ? "content.xml" : "word/document.xml";
    int code = 0;
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    // The archive is read through the descriptor opened, which libzip then owns.
    const int fd = ::dup(file.handle());
    zip_t *archive = fd >= 0 ? zip_fdopen(fd, ZIP_RDONLY, &code) : nullptr;
    if (!archive && fd >= 0)
        ::close(fd);
#else
    // Checked a regular file inside its folder once opened.
    zip_t *archive = zip_open(QFile::encodeName(file.fileName()).constData(), ZIP_RDONLY, &code);
#endif
    if (!archive)
        return Result::failure(QStringLiteral("Le document est endommagé (archive illisible)."));
    const std::unique_ptr<zip_t, int (*)(zip_t *)> closer(archive, zip_close);
    const zip_int64_t index = zip_name_locate(archive, part, 0);
    if (index < 0)
        return Result::failure(QStringLiteral("Le document est endommagé (texte introuvable)."));
    zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!entry)
        return Result::failure(QStringLiteral("Le document est chiffré ou endommagé."));
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entryCloser(entry, zip_fclose);

    qint64 total = 0;
    bool readError = false;
    bool tooLarge = false;
    const auto feed = [&]() -> QByteArray {
        if (readError || tooLarge)
            return {};
        QByteArray chunk(256 * 1024, Qt::Uninitialized);
        const zip_int64_t got = zip_fread(entry, chunk.data(), zip_uint64_t(chunk.size()));
        if (got < 0) {
            readError = true;
            return {};
        }
        total += got;
        if (total > kMaxXmlSize) {
            tooLarge = true;
            return {};
        }
        chunk.truncate(qsizetype(got));
        return chunk;
    };
    Result result = officeXmlText(format, feed);
    if (tooLarge)
        return Result::failure(QStringLiteral("Le document se décompresse en un volume démesuré."));
    if (readError)
        return Result::failure(QStringLiteral("Le document est endommagé (lecture impossible)."));
    return result;
}

} // namespace

Format formatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"pdf")
        return Format::pdf;
    if (suffix == u"txt" || suffix == u"md" || suffix == u"markdown" || suffix == u"csv" || suffix == u"text")
        return Format::plainText;
    if (suffix == u"html" || suffix == u"htm" || suffix == u"xhtml")
        return Format::html;
    if (suffix == u"odt")
        return Format::openDocument;
    if (suffix == u"docx")
        return Format::officeOpenXml;
    return Format::none;
}

QString decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        // A file cut at kMaxTextLength * 3 bytes may end inside a character: that alone is
        // no reason to read it as Latin-1.
        qsizetype end = bytes.size();
        qsizetype back = 0;
        while (end > 0 && back < 3 && (quint8(bytes.at(end - 1)) & 0xC0) == 0x80) {
            --end;
            ++back;
        }
        if (end > 0 && quint8(bytes.at(end - 1)) >= 0xC0)
            --end;
        QStringDecoder again(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = again.decode(bytes.left(end));
        if (again.hasError())
            return QString::fromLatin1(bytes);
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

Result officeXmlText(Format format, const std::function<QByteArray()> &feed)
{
    const bool odt = format == Format::openDocument;
    QXmlStreamReader xml;
    QString text;
    bool inText = !odt; // in .docx only w:t holds text
    int textDepth = 0;
    bool done = false;
    while (!done && text.size() < kMaxTextLength) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        switch (token) {
        case QXmlStreamReader::Invalid:
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                const QByteArray more = feed();
                if (more.isEmpty()) {
                    done = true;
                    break;
                }
                xml.addData(more);
                continue;
            }
            return Result::failure(QStringLiteral("Le document est endommagé (XML invalide)."));
        case QXmlStreamReader::EndDocument:
            done = true;
            break;
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (odt) {
                if (name == u"text:s")
                    text += QLatin1Char(' ');
                else if (name == u"text:tab")
                    text += QLatin1Char('\t');
                else if (name == u"text:line-break")
                    text += QLatin1Char('\n');
                else if (name == u"office:text")
                    inText = true;
            } else {
                if (name == u"w:t")
                    ++textDepth;
                else if (name == u"w:tab")
                    text += QLatin1Char('\t');
                else if (name == u"w:br" || name == u"w:cr")
                    text += QLatin1Char('\n');
            }
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView name = xml.qualifiedName();
            if (odt) {
                if (name == u"text:p" || name == u"text:h")
                    text += QLatin1Char('\n');
                else if (name == u"office:text")
                    inText = false;
            } else {
                if (name == u"w:t" && textDepth > 0)
                    --textDepth;
                else if (name == u"w:p")
                    text += QLatin1Char('\n');
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (odt ? inText : textDepth > 0)
                text += xml.text();
            break;
        default:
            break;
        }
    }
    truncateText(text);
    return Result::ofText(std::move(text));
}

Result open(RegularFile &file, const QString &path)
{
    QString error;
    if (file.openRegular(path, kMaxFileSize, &error))
        return Result::ofText({});
    // A link is never followed: in a synced folder it may lead to a private file of this
    // machine, and a device or a FIFO never ends.
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Result::skip(QStringLiteral("Le fichier est introuvable."));
    if (error == RegularFile::tooLargeText(path))
        return Result::skip(QStringLiteral("Le fichier dépasse 200 Mo."));
    return Result::failure(error);
}

Result extract(const QString &path)
{
    const Format format = formatOf(path);
    if (format == Format::none)
        return Result::skip(QStringLiteral("Ce format n’a pas de texte à indexer."));
    RegularFile file;
    const Result refused = open(file, path);
    if (!file.isOpen())
        return refused;
    switch (format) {
    case Format::pdf:
        return pdfText(file);
    case Format::openDocument:
    case Format::officeOpenXml:
        return zipPartText(file, format);
    case Format::plainText:
    case Format::html: {
        QByteArray bytes;
        Result read = fileBytes(file, bytes);
        if (read.outcome != Result::Outcome::text)
            return read;
        QString text = decodeText(bytes);
        if (format == Format::html)
            text = notesPlainText(text);
        truncateText(text);
        return Result::ofText(std::move(text));
    }
    case Format::none:
        break;
    }
    return Result::skip({});
}

} // namespace DocumentText
