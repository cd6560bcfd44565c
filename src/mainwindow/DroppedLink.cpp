/*
 * Turns drag data into a draft by sending each candidate address through fromUrl(), which rejects
 * it or fills in path, kind and title. A format that yields no draft falls through to the next one
 * in read(). carriesLink() runs the same parse, so both give the same answer for the same data.
 */
#include "mainwindow/DroppedLink.h"

#include <QFileInfo>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>

namespace
{

const QString kMozUrl = QStringLiteral("text/x-moz-url");

std::optional<DroppedLink::Draft> fromUrl(const QUrl &url, const QString &title)
{
    // "example.org/a" parses as a valid relative URL, so the scheme test is what rejects it.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    DroppedLink::Draft draft;
    draft.title = title.trimmed();
    if (url.isLocalFile()) {
        draft.path = url.toLocalFile();
        const QFileInfo info(draft.path);
        // isDir() looks at the disk: a path that doesn't exist counts as a file.
        draft.kind = info.isDir() ? LinkKind::directory : LinkKind::file;
        // Without a title of its own, a file is named as the file manager shows it, less its
        // extension; a folder by its name.
        if (draft.title.isEmpty()) {
            const QString name = info.fileName();
            const QString base = info.completeBaseName();
            // "report.tar.gz" gives "report.tar"; ".profile" has an empty base, so the full name
            // is used.
            draft.title = draft.kind == LinkKind::directory || base.isEmpty() ? name : base;
        }
        return draft;
    }
    draft.path = url.toString(QUrl::FullyEncoded);
    return draft;
}

// Firefox writes this type in UTF-16 (with or without a byte order mark), others in UTF-8.
QString mozUrlText(const QByteArray &bytes)
{
    // Without a mark, a zero byte gives the order away: "h" is 00 68 in big endian, 68 00 in
    // little endian.
    const bool bigEndian = bytes.startsWith("\xfe\xff") || (bytes.size() >= 2 && bytes.at(0) == '\0');
    const bool utf16 = bytes.size() >= 2 && (bytes.startsWith("\xff\xfe") || bigEndian || bytes.at(1) == '\0');
    if (!utf16)
        return QString::fromUtf8(bytes);
    // ConvertInitialBom keeps the mark as a character, hence its removal below.
    QStringDecoder decoder(QStringConverter::Utf16LE, QStringConverter::Flag::ConvertInitialBom);
    if (bigEndian)
        decoder = QStringDecoder(QStringConverter::Utf16BE, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (text.startsWith(QChar::ByteOrderMark))
        text.remove(0, 1);
    return text;
}

} // namespace

namespace DroppedLink
{

std::optional<Draft> read(const QMimeData &data)
{
    if (data.hasFormat(kMozUrl)) {
        // A terminating NUL would otherwise stay in the address or title; trimmed() drops the "\r"
        // of "\r\n" line ends.
        const QStringList lines = mozUrlText(data.data(kMozUrl)).remove(QChar::Null).split(QLatin1Char('\n'));
        if (!lines.isEmpty()) {
            const QString title = lines.size() > 1 ? lines.at(1).trimmed() : QString();
            if (std::optional<Draft> draft = fromUrl(QUrl(lines.first().trimmed()), title))
                return draft;
        }
    }
    if (data.hasUrls()) {
        for (const QUrl &url : data.urls()) {
            if (std::optional<Draft> draft = fromUrl(url, {}))
                return draft;
        }
    }
    if (data.hasText()) {
        const QString text = data.text().trimmed();
        const QUrl url(text, QUrl::StrictMode);
        // The text is already trimmed, so only an inner line break rejects it. The host test
        // rejects "http:abc".
        if (!text.contains(QLatin1Char('\n')) && url.isValid() && !url.host().isEmpty()
            && (url.scheme() == u"http" || url.scheme() == u"https" || url.scheme() == u"ftp"))
            return fromUrl(url, {});
    }
    return std::nullopt;
}

bool carriesLink(const QMimeData &data)
{
    return read(data).has_value();
}

} // namespace DroppedLink
