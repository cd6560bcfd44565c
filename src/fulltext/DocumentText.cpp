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

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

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
        // In reading order, as pdftotext gives it: columns one after the other, and a word cut
        // by a hyphen at the end of a line whole again ("Work-" "ers" is "Workers").
        const poppler::byte_array utf8
            = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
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

// Reads the text parts of an office file piece by piece, never more than kMaxXmlSize of XML in
// all: content.xml of an .odt; the body, the footnotes, the endnotes and the comments of a .docx.
Result zipPartsText(RegularFile &file, Format format)
{
    static const char *const odtParts[] = { "content.xml" };
    static const char *const docxParts[]
        = { "word/document.xml", "word/footnotes.xml", "word/endnotes.xml", "word/comments.xml" };
    const bool odt = format == Format::openDocument;
    const auto parts = odt ? std::span<const char *const>(odtParts) : std::span<const char *const>(docxParts);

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

    QString text;
    qint64 total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const zip_int64_t index = zip_name_locate(archive, parts[i], 0);
        if (index < 0) {
            // The body is required, the notes and comments are not.
            if (i == 0)
                return Result::failure(QStringLiteral("Le document est endommagé (texte introuvable)."));
            continue;
        }
        zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
        if (!entry)
            return Result::failure(QStringLiteral("Le document est chiffré ou endommagé."));
        const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entryCloser(entry, zip_fclose);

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
        Result part = officeXmlText(format, feed);
        if (tooLarge)
            return Result::failure(QStringLiteral("Le document se décompresse en un volume démesuré."));
        if (readError)
            return Result::failure(QStringLiteral("Le document est endommagé (lecture impossible)."));
        if (part.outcome != Result::Outcome::text) {
            if (i == 0)
                return part;
            continue; // damaged notes cost the notes only
        }
        if (!text.isEmpty() && !part.text.isEmpty())
            text += QLatin1Char('\n');
        text += part.text;
        if (text.size() >= kMaxTextLength)
            break;
    }
    truncateText(text);
    return Result::ofText(std::move(text));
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

namespace
{

constexpr QStringView kOdfText = u"urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr QStringView kOdfOffice = u"urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr QStringView kOdfDraw = u"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr QStringView kOdfTable = u"urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr QStringView kOdfSvg = u"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
constexpr QStringView kOdfMeta = u"urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
constexpr QStringView kDublinCore = u"http://purl.org/dc/elements/1.1/";
constexpr QStringView kWordMain = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr QStringView kWordStrict = u"http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr QStringView kMarkupCompatibility = u"http://schemas.openxmlformats.org/markup-compatibility/2006";

// What an element means to the text around it.
enum class Role {
    inLine, // its content belongs to the words around it (spans, links, fields' results)
    text, // .docx: a run's characters
    boundary, // starts and ends words: paragraphs, cells, notes, comments, frames, fields
    skip, // nothing inside is text of the document (deleted text, change records, duplicates)
    space,
    tab,
    lineBreak,
    body, // .odt: office:text, outside which nothing is read
};

bool among(QStringView name, std::initializer_list<QStringView> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

Role openDocumentRole(QStringView ns, QStringView name)
{
    if (ns == kOdfText) {
        if (name == u"s")
            return Role::space;
        if (name == u"tab")
            return Role::tab;
        if (name == u"line-break")
            return Role::lineBreak;
        // The deleted text of tracked changes: no longer part of the document.
        if (name == u"tracked-changes")
            return Role::skip;
        if (among(name, { u"p", u"h", u"note", u"note-citation", u"note-body", u"list-item", u"ruby-text" }))
            return Role::boundary;
        return Role::inLine;
    }
    if (ns == kOdfOffice) {
        if (name == u"text")
            return Role::body;
        if (name == u"change-info")
            return Role::skip;
        if (name == u"annotation" || name == u"annotation-end")
            return Role::boundary;
        return Role::inLine;
    }
    // A comment's author and date are not its text.
    if (ns == kDublinCore || ns == kOdfMeta)
        return Role::skip;
    if (ns == kOdfDraw || ns == kOdfTable || ns == kOdfSvg)
        return Role::boundary;
    return Role::inLine;
}

Role wordRole(QStringView ns, QStringView name)
{
    // A drawing's text is written twice, for new readers and as a fallback for old ones.
    if (ns == kMarkupCompatibility)
        return name == u"Fallback" ? Role::skip : Role::inLine;
    if (ns != kWordMain && ns != kWordStrict)
        return Role::inLine;
    if (name == u"t")
        return Role::text;
    if (name == u"tab" || name == u"ptab")
        return Role::tab;
    if (name == u"br" || name == u"cr")
        return Role::lineBreak;
    // Deleted and moved-away text, field codes: not what the document reads.
    if (among(name, { u"del", u"moveFrom", u"instrText", u"delInstrText" }))
        return Role::skip;
    if (among(name,
            { u"p", u"tc", u"footnoteReference", u"endnoteReference", u"commentReference", u"footnoteRef",
                u"endnoteRef", u"annotationRef", u"fldChar", u"fldSimple", u"txbxContent", u"footnote", u"endnote",
                u"comment" }))
        return Role::boundary;
    return Role::inLine;
}

// How many bytes of `bytes` hold whole UTF-8 characters: all but a character cut at the end.
qsizetype completeUtf8(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= n; ++back) {
        const quint8 c = quint8(bytes.at(n - back));
        if ((c & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        if (c >= 0xC0) {
            const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (length > back)
                return n - back;
        }
        return n;
    }
    return n;
}

// A word boundary, unless the text starts here or already ends with one.
void separate(QString &text, QChar with = QLatin1Char(' '))
{
    if (with == QLatin1Char(' ') && (text.isEmpty() || text.back().isSpace()))
        return;
    text += with;
}

} // namespace

Result officeXmlText(Format format, const std::function<QByteArray()> &feed)
{
    const bool odt = format == Format::openDocument;
    QXmlStreamReader xml;
    // The bytes are decoded here, not by the XML reader: it refuses a part with one byte that is
    // not UTF-8 when that byte comes in the first piece, and reads on when it comes later. Here a
    // bad byte is a replacement character wherever it is, and the text never depends on how the
    // part is cut into pieces. Office formats write UTF-8; a byte-order mark says otherwise.
    std::optional<QStringDecoder> decoder;
    bool utf8 = true;
    QByteArray carry; // the first bytes of a character cut at the end of a piece
    bool ended = false;
    // The next piece of the part as text, nothing at its end.
    const auto nextText = [&]() -> std::optional<QString> {
        while (!ended) {
            QByteArray more = feed();
            ended = more.isEmpty();
            if (!decoder) {
                // A byte-order mark takes up to four bytes, whatever the size of the pieces.
                carry += more;
                if (!ended && carry.size() < 4)
                    continue;
                const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(carry);
                utf8 = !bom || *bom == QStringConverter::Utf8;
                // Each piece of UTF-8 is decoded alone, up to its last whole character: a bad
                // byte right before the cut cannot take the next piece's first character.
                decoder.emplace(bom.value_or(QStringConverter::Utf8),
                    utf8 ? QStringConverter::Flag::Stateless : QStringConverter::Flag::Default);
                more = std::exchange(carry, {});
            }
            if (!utf8) {
                if (more.isEmpty())
                    break;
                return QString(decoder->decode(more));
            }
            more.prepend(std::exchange(carry, {}));
            if (!ended) {
                const qsizetype complete = completeUtf8(more);
                carry = more.mid(complete);
                more.truncate(complete);
            }
            if (!more.isEmpty())
                return QString(decoder->decode(more));
        }
        return std::nullopt;
    };
    QString text;
    // Elements open around the current point, each with its role.
    std::vector<Role> open;
    int bodyDepth = 0; // .odt: inside office:text
    int textDepth = 0; // .docx: inside w:t
    int skipDepth = 0;
    bool done = false;
    while (!done && text.size() < kMaxTextLength) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        switch (token) {
        case QXmlStreamReader::Invalid:
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                const std::optional<QString> more = nextText();
                if (!more) {
                    done = true;
                    break;
                }
                xml.addData(*more);
                continue;
            }
            return Result::failure(QStringLiteral("Le document est endommagé (XML invalide)."));
        case QXmlStreamReader::EndDocument:
            done = true;
            break;
        case QXmlStreamReader::StartElement: {
            const Role role
                = odt ? openDocumentRole(xml.namespaceUri(), xml.name()) : wordRole(xml.namespaceUri(), xml.name());
            open.push_back(role);
            if (role == Role::skip) {
                ++skipDepth;
                break;
            }
            if (role == Role::body)
                ++bodyDepth;
            if (role == Role::text)
                ++textDepth;
            if (skipDepth > 0 || (odt && bodyDepth == 0))
                break;
            if (role == Role::boundary || role == Role::space)
                separate(text);
            else if (role == Role::tab)
                separate(text, QLatin1Char('\t'));
            else if (role == Role::lineBreak)
                separate(text, QLatin1Char('\n'));
            break;
        }
        case QXmlStreamReader::EndElement: {
            if (open.empty())
                break;
            const Role role = open.back();
            open.pop_back();
            // The root element is closed: all the text is read, and what may follow it (the
            // XML reader calls it an error or not depending on where the pieces are cut) is
            // not part of the document.
            if (open.empty())
                done = true;
            if (role == Role::skip) {
                --skipDepth;
                break;
            }
            if (role == Role::body)
                --bodyDepth;
            if (role == Role::text)
                --textDepth;
            if (skipDepth > 0 || (odt && bodyDepth == 0))
                break;
            if (role == Role::boundary) {
                const QStringView name = xml.name();
                if (name == u"p" || name == u"h")
                    separate(text, QLatin1Char('\n'));
                else
                    separate(text);
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (skipDepth == 0 && (odt ? bodyDepth > 0 : textDepth > 0))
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
        return zipPartsText(file, format);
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
