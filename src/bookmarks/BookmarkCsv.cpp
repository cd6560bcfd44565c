/*
 * Turns a CSV export of links into the same Parsed result that the HTML reader gives, and is tried
 * before it by BookmarkFile::parse(). The first record names the columns; the later ones are read
 * one at a time through an offset that readRecord() moves forward. Fields are gathered as raw
 * bytes and decoded only once complete, so the separators are looked for in the bytes. parse()
 * does not check the header itself: the caller asks isInstapaperExport() first.
 */
#include "bookmarks/BookmarkCsv.h"

#include <QSet>

#include <algorithm>

namespace
{

QByteArrayView withoutMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xef\xbb\xbf") ? bytes.sliced(3) : bytes;
}

// Whether HTML's parser reads the character as U+FFFD: NUL, the controls but for white space,
// and the noncharacters.
bool isReplacedInHtml(char32_t c)
{
    // Tab, line feed, form feed and carriage return pass. The last test catches the final two code
    // points of every plane: 0x1fffe & 0xfffe is 0xfffe.
    return c == 0 || (c >= 0x1 && c <= 0x8) || c == 0xb || (c >= 0xe && c <= 0x1f) || (c >= 0x7f && c <= 0x9f)
        || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
}

// A field's text, read as the same text would read in HTML, so that an export of it reads back
// the same.
QString textOf(const QByteArray &field)
{
    QString text = QString::fromUtf8(field);
    // A cheap first look at UTF-16 units, wider than the real rule: a tab or a surrogate only
    // sends the text through the slower pass, which may leave it unchanged.
    const bool suspicious = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f) || c.isSurrogate()
            || c.unicode() >= 0xfdd0;
    });
    if (!suspicious)
        return text;
    // Surrogate pairs must be joined before the test: U+1FFFE is stored as D83F DFFE, and neither
    // half would match.
    QList<uint> characters = text.toUcs4();
    for (uint &c : characters) {
        if (isReplacedInHtml(c))
            c = QChar::ReplacementCharacter;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), characters.size());
}

// Reads the fields of one record from `at`; moves `at` past its line end.
QStringList readRecord(QByteArrayView bytes, qsizetype &at)
{
    QStringList fields;
    QByteArray field;
    bool quoted = false;
    bool wasQuoted = false;
    const qsizetype size = bytes.size();
    while (at < size) {
        const char c = bytes[at++];
        if (quoted) {
            // Within quotes a doubled quote stands for one, so "a""b" gives a"b; commas and line
            // breaks there are plain text.
            if (c == '"') {
                if (at < size && bytes[at] == '"') {
                    field += '"';
                    ++at;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only at its start; in 5" wide it is kept as a character.
        if (c == '"' && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
        } else if (c == ',') {
            fields.append(textOf(field));
            field.clear();
            wasQuoted = false;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && at < size && bytes[at] == '\n')
                ++at;
            break;
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here. An empty line therefore gives one
    // empty field, and "a," gives two.
    fields.append(textOf(field));
    return fields;
}

// Tags as Instapaper writes them: a JSON list of names, or names between commas.
QStringList tagsOf(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    QStringList tags;
    for (QString tag : text.split(QLatin1Char(','))) {
        tag = tag.trimmed();
        // A lone quote both starts and ends the tag; the size test keeps it as it is.
        if (tag.size() >= 2 && tag.startsWith(QLatin1Char('"')) && tag.endsWith(QLatin1Char('"')))
            tag = tag.mid(1, tag.size() - 2).trimmed();
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

} // namespace

namespace BookmarkCsv
{

bool isInstapaperExport(QByteArrayView bytes)
{
    // Only the first 64 bytes are copied and lowered, however large the file; the minimum keeps
    // first() within shorter input.
    const QByteArrayView start = withoutMark(bytes).first(std::min<qsizetype>(withoutMark(bytes).size(), 64));
    return start.toByteArray().toLower().startsWith("url,title,selection,folder");
}

BookmarkFile::Parsed parse(QByteArrayView bytes, const BookmarkFile::Progress &progress)
{
    BookmarkFile::Parsed parsed;
    const QByteArrayView text = withoutMark(bytes);
    const qsizetype skipped = bytes.size() - text.size();
    qsizetype at = 0;
    const QStringList header = readRecord(text, at);
    // Looking columns up by name lets their order vary; a missing one gives -1, which field()
    // below turns into an empty string, as it does for a short row.
    const auto column = [&header](const char *name) {
        for (qsizetype i = 0; i < header.size(); ++i) {
            if (header[i].trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype url = column("url");
    const qsizetype title = column("title");
    const qsizetype selection = column("selection");
    const qsizetype folder = column("folder");
    const qsizetype timestamp = column("timestamp");
    const qsizetype tags = column("tags");
    const auto field = [](const QStringList &record, qsizetype index) {
        return index >= 0 && index < record.size() ? record[index] : QString();
    };
    QSet<QString> folders;
    qsizetype rows = 0;
    while (at < text.size()) {
        const qsizetype start = at;
        const QStringList record = readRecord(text, at);
        if (record.size() == 1 && record.first().isEmpty())
            continue; // an empty line
        // Rows are counted only when there is a progress to ask. The offset includes the byte
        // order mark, so it refers to the caller's bytes. Cancelling drops the links read so far.
        if (progress && ++rows % 1000 == 0 && !progress(skipped + start)) {
            BookmarkFile::Parsed cancelled;
            cancelled.isBookmarkFile = true;
            cancelled.cancelled = true;
            return cancelled;
        }
        BookmarkFile::Link link;
        link.href = BookmarkFile::browserAddress(field(record, url));
        link.title = BookmarkFile::collapsedWhiteSpace(field(record, title));
        link.description = field(record, selection).replace(QLatin1String("\r\n"), QLatin1String("\n")).trimmed();
        const QString folderName = BookmarkFile::collapsedWhiteSpace(field(record, folder));
        if (!folderName.isEmpty()) {
            link.folders = QStringList { folderName };
            // The set keeps each folder from being listed twice, while the list keeps the order of
            // first appearance.
            if (!folders.contains(folderName)) {
                folders.insert(folderName);
                parsed.folders.append(link.folders);
            }
        }
        bool ok = false;
        const qint64 seconds = field(record, timestamp).trimmed().toLongLong(&ok);
        // Text that is no number, zero and anything past the year 9999 leave the date unset;
        // 1700000000000, in milliseconds, is refused rather than scaled down.
        if (ok && seconds > 0 && seconds <= 253402300799LL)
            link.addDate = seconds;
        link.tags = tagsOf(field(record, tags));
        parsed.links.append(std::move(link));
    }
    parsed.isBookmarkFile = true;
    return parsed;
}

} // namespace BookmarkCsv
