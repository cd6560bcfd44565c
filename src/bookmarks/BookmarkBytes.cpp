#include "bookmarks/BookmarkBytes.h"

#include <QStringDecoder>
#include <QStringList>

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace
{

bool isHtmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool startsWithNoCase(const char *p, const char *end, std::string_view word)
{
    if (end - p < qsizetype(word.size()))
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (lower(p[i]) != word[i])
            return false;
    }
    return true;
}

// The tag name at p, lower case, up to white space, '/' or '>' (as the HTML tokenizer reads it).
const char *readName(const char *p, const char *end, std::string &name)
{
    name.clear();
    while (p < end && !isHtmlSpace(*p) && *p != '/' && *p != '>') {
        if (name.size() < 32)
            name.push_back(lower(*p));
        ++p;
    }
    return p;
}

// One attribute of a tag: its name in lower case and its value as written.
struct Attribute {
    std::string name;
    std::string_view value;
};

// Reads the attributes after a tag's name up to its '>'; calls `seen` for each. Returns the
// position after the '>' (or the end: a tag cut by the end of the file is no tag).
template <typename Seen> const char *readAttributes(const char *p, const char *end, Seen &&seen)
{
    Attribute attribute;
    while (p < end) {
        while (p < end && (isHtmlSpace(*p) || *p == '/'))
            ++p;
        if (p >= end)
            return end;
        if (*p == '>')
            return p + 1;
        attribute.name.clear();
        // The first character may be '='.
        do {
            if (attribute.name.size() < 32)
                attribute.name.push_back(lower(*p));
            ++p;
        } while (p < end && !isHtmlSpace(*p) && *p != '/' && *p != '>' && *p != '=');
        while (p < end && isHtmlSpace(*p))
            ++p;
        attribute.value = {};
        if (p < end && *p == '=') {
            ++p;
            while (p < end && isHtmlSpace(*p))
                ++p;
            if (p < end && (*p == '"' || *p == '\'')) {
                const char quote = *p++;
                const char *start = p;
                while (p < end && *p != quote)
                    ++p;
                attribute.value = std::string_view(start, size_t(p - start));
                if (p < end)
                    ++p;
            } else {
                const char *start = p;
                while (p < end && !isHtmlSpace(*p) && *p != '>')
                    ++p;
                attribute.value = std::string_view(start, size_t(p - start));
            }
        }
        seen(attribute);
    }
    return end;
}

// The end of a comment or of the markup declaration that starts at p ("<!" or "<?").
const char *skipDeclaration(const char *p, const char *end)
{
    if (startsWithNoCase(p, end, "<!--")) {
        p += 4;
        if (p < end && *p == '>')
            return p + 1;
        if (startsWithNoCase(p, end, "->"))
            return p + 2;
        for (; p < end; ++p) {
            if (startsWithNoCase(p, end, "-->"))
                return p + 3;
            if (startsWithNoCase(p, end, "--!>"))
                return p + 4;
        }
        return end;
    }
    const void *close = std::memchr(p, '>', size_t(end - p));
    return close ? static_cast<const char *>(close) + 1 : end;
}

// Elements whose text the tokenizer reads without tags, up to their end tag.
bool holdsRawText(std::string_view name)
{
    static constexpr std::array<std::string_view, 8> names { "title", "textarea", "script", "style", "xmp", "iframe",
        "noembed", "noframes" };
    for (const std::string_view known : names) {
        if (name == known)
            return true;
    }
    return false;
}

// The position of the end tag "</name" at or after p, or the end.
const char *rawTextEnd(const char *p, const char *end, std::string_view name)
{
    while (p < end) {
        const void *found = std::memchr(p, '<', size_t(end - p));
        if (!found)
            return end;
        p = static_cast<const char *>(found);
        if (p + 1 < end && p[1] == '/' && startsWithNoCase(p + 2, end, name)) {
            const char *after = p + 2 + name.size();
            if (after >= end || isHtmlSpace(*after) || *after == '/' || *after == '>')
                return p;
        }
        ++p;
    }
    return end;
}

enum class Nesting { list, other, none };

Nesting nestingOf(std::string_view name)
{
    static const std::unordered_map<std::string_view, Nesting> known = [] {
        std::unordered_map<std::string_view, Nesting> map;
        for (const std::string_view list : { "dl", "ul", "ol", "menu", "dir" })
            map.emplace(list, Nesting::list);
        // Void elements, those whose end the parser implies, links, headings and the document's
        // own: they do not pile up, or must not be left out.
        for (const std::string_view none : { "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                 "param", "source", "track", "wbr", "keygen", "basefont", "bgsound", "frame", "image", "isindex", "p",
                 "dt", "dd", "li", "option", "optgroup", "rb", "rt", "rp", "rtc", "tr", "td", "th", "tbody", "thead",
                 "tfoot", "caption", "colgroup", "html", "head", "body", "a", "h1", "h2", "h3", "h4", "h5", "h6",
                 "title", "textarea", "script", "style", "xmp", "iframe", "noembed", "noframes", "plaintext" })
            map.emplace(none, Nesting::none);
        return map;
    }();
    const auto found = known.find(name);
    return found == known.end() ? Nesting::other : found->second;
}

constexpr std::array<char16_t, 32> kWindows1252High { 0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
    0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178 };

QString fromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte >= 0x80 && byte < 0xa0 ? kWindows1252High[byte - 0x80] : char16_t(byte);
    }
    return text;
}

// The encoding a label names, as browsers map labels.
QString canonicalEncoding(QString label)
{
    label = label.trimmed().toLower();
    static const QStringList utf8 { QStringLiteral("utf-8"), QStringLiteral("utf8"),
        QStringLiteral("unicode-1-1-utf-8"), QStringLiteral("unicode11utf8"), QStringLiteral("unicode20utf8"),
        QStringLiteral("x-unicode20utf8"),
        // A META tag that can be read is in an ASCII-compatible encoding: browsers read a
        // declared UTF-16 as UTF-8.
        QStringLiteral("utf-16"), QStringLiteral("utf-16le"), QStringLiteral("utf-16be"), QStringLiteral("unicode"),
        QStringLiteral("ucs-2"),
        // Not an encoding of the web: its label is unknown there, and the default is read.
        QStringLiteral("utf-32"), QStringLiteral("utf-32le"), QStringLiteral("utf-32be") };
    static const QStringList windows1252 { QStringLiteral("windows-1252"), QStringLiteral("ansi_x3.4-1968"),
        QStringLiteral("ascii"), QStringLiteral("cp1252"), QStringLiteral("cp819"), QStringLiteral("csisolatin1"),
        QStringLiteral("ibm819"), QStringLiteral("iso-8859-1"), QStringLiteral("iso-ir-100"),
        QStringLiteral("iso8859-1"), QStringLiteral("iso88591"), QStringLiteral("iso_8859-1"),
        QStringLiteral("iso_8859-1:1987"), QStringLiteral("l1"), QStringLiteral("latin1"), QStringLiteral("us-ascii"),
        QStringLiteral("x-cp1252") };
    if (label.isEmpty() || utf8.contains(label))
        return QStringLiteral("utf-8");
    if (windows1252.contains(label))
        return QStringLiteral("windows-1252");
    return label;
}

// The charset in a META tag's content ("text/html; charset=ISO-8859-1"), or empty.
QString charsetOfContent(std::string_view content)
{
    const std::string lowered = [&] {
        std::string text(content);
        for (char &c : text)
            c = lower(c);
        return text;
    }();
    size_t at = lowered.find("charset");
    if (at == std::string::npos)
        return {};
    at += 7;
    while (at < lowered.size() && isHtmlSpace(lowered[at]))
        ++at;
    if (at >= lowered.size() || lowered[at] != '=')
        return {};
    ++at;
    while (at < lowered.size() && isHtmlSpace(lowered[at]))
        ++at;
    if (at < lowered.size() && (lowered[at] == '"' || lowered[at] == '\''))
        ++at;
    const size_t start = at;
    while (at < lowered.size() && !isHtmlSpace(lowered[at]) && lowered[at] != ';' && lowered[at] != '"'
        && lowered[at] != '\'')
        ++at;
    return QString::fromLatin1(lowered.data() + start, qsizetype(at - start));
}

// The charset a META tag in the first bytes declares, or empty.
QString declaredCharset(QByteArrayView bytes)
{
    constexpr qsizetype kLookAhead = 4096;
    const char *p = bytes.data();
    const char *const end = p + std::min(bytes.size(), kLookAhead);
    std::string name;
    while (p < end) {
        const void *found = std::memchr(p, '<', size_t(end - p));
        if (!found)
            return {};
        p = static_cast<const char *>(found);
        if (p + 1 < end && (p[1] == '!' || p[1] == '?')) {
            p = skipDeclaration(p, end);
            continue;
        }
        const bool endTag = p + 1 < end && p[1] == '/';
        const char *nameStart = p + (endTag ? 2 : 1);
        if (nameStart >= end || !isAsciiLetter(*nameStart)) {
            ++p;
            continue;
        }
        p = readName(nameStart, end, name);
        QString charset;
        const bool meta = !endTag && name == "meta";
        p = readAttributes(p, end, [&](const Attribute &attribute) {
            if (!meta || !charset.isEmpty())
                return;
            if (attribute.name == "charset")
                charset = QString::fromLatin1(attribute.value.data(), qsizetype(attribute.value.size()));
            else if (attribute.name == "content")
                charset = charsetOfContent(attribute.value);
        });
        if (!charset.isEmpty())
            return charset;
    }
    return {};
}

} // namespace

namespace BookmarkBytes
{

QString encodingOf(QByteArrayView bytes)
{
    if (bytes.startsWith("\xef\xbb\xbf"))
        return QStringLiteral("utf-8");
    if (bytes.startsWith("\xff\xfe"))
        return QStringLiteral("utf-16le");
    if (bytes.startsWith("\xfe\xff"))
        return QStringLiteral("utf-16be");
    // UTF-16 without its mark: the markup's first character with a zero byte beside it.
    if (bytes.size() >= 4) {
        if (bytes[0] == '<' && bytes[1] == '\0' && bytes[2] != '\0' && bytes[3] == '\0')
            return QStringLiteral("utf-16le");
        if (bytes[0] == '\0' && bytes[1] == '<' && bytes[2] == '\0' && bytes[3] != '\0')
            return QStringLiteral("utf-16be");
    }
    return canonicalEncoding(declaredCharset(bytes));
}

QByteArray toUtf8(QByteArrayView bytes)
{
    const QString encoding = encodingOf(bytes);
    if (encoding == u"utf-8") {
        if (bytes.startsWith("\xef\xbb\xbf"))
            bytes = bytes.sliced(3);
        return bytes.toByteArray();
    }
    if (encoding == u"windows-1252")
        return fromWindows1252(bytes).toUtf8();
    const bool utf16le = encoding == u"utf-16le";
    const bool utf16be = encoding == u"utf-16be";
    QStringDecoder decoder = utf16le ? QStringDecoder(QStringConverter::Utf16LE)
        : utf16be                    ? QStringDecoder(QStringConverter::Utf16BE)
                                     : QStringDecoder(encoding.toLatin1().constData());
    if (!decoder.isValid())
        return bytes.toByteArray();
    QString text = decoder.decode(bytes);
    if (text.startsWith(QChar::ByteOrderMark))
        text.remove(0, 1);
    return text.toUtf8();
}

Bounded boundedNesting(const QByteArray &utf8, const Progress &progress)
{
    Bounded result;
    const char *const begin = utf8.constData();
    const char *const end = begin + utf8.size();
    const char *p = begin;
    // Copied only once a tag is left out.
    const char *copiedUpTo = begin;
    bool copying = false;
    const auto leaveOut = [&](const char *from, const char *to) {
        if (!copying) {
            result.bytes.reserve(utf8.size());
            copying = true;
        }
        result.bytes.append(copiedUpTo, from - copiedUpTo);
        copiedUpTo = to;
    };

    struct Counts {
        int open = 0; // start tags kept whose end tag has not come
        int leftOut = 0; // start tags left out whose end tag has not come
    };
    std::unordered_map<std::string, Counts> counts;
    int depth[2] = { 0, 0 };
    const int limit[2] = { BookmarkBytes::kMaxListDepth, BookmarkBytes::kMaxOtherDepth };
    std::string name;
    constexpr qsizetype kReportEvery = 1 << 20;
    const char *nextReport = begin + kReportEvery;

    while (p < end) {
        if (progress && p >= nextReport) {
            if (!progress(qint64(p - begin))) {
                result.cancelled = true;
                result.bytes.clear();
                return result;
            }
            nextReport = p + kReportEvery;
        }
        const void *found = std::memchr(p, '<', size_t(end - p));
        if (!found)
            break;
        const char *const tagStart = static_cast<const char *>(found);
        p = tagStart;
        if (p + 1 >= end)
            break;
        if (p[1] == '!' || p[1] == '?') {
            p = skipDeclaration(p, end);
            continue;
        }
        const bool endTag = p[1] == '/';
        const char *nameStart = p + (endTag ? 2 : 1);
        if (nameStart >= end || !isAsciiLetter(*nameStart)) {
            // "</>" and "</3" are passed over by the tokenizer as it passes over a comment.
            p = endTag ? skipDeclaration(p, end) : p + 1;
            continue;
        }
        p = readName(nameStart, end, name);
        p = readAttributes(p, end, [](const Attribute &) {});
        if (!endTag && holdsRawText(name)) {
            p = rawTextEnd(p, end, name);
            continue;
        }
        if (!endTag && name == "plaintext")
            break;
        const Nesting nesting = nestingOf(name);
        if (nesting == Nesting::none)
            continue;
        int &level = depth[nesting == Nesting::list ? 0 : 1];
        Counts &count = counts[name];
        if (!endTag) {
            if (level >= limit[nesting == Nesting::list ? 0 : 1]) {
                ++count.leftOut;
                leaveOut(tagStart, p);
            } else {
                ++count.open;
                ++level;
            }
        } else if (count.leftOut > 0) {
            // The innermost start tag of this name was left out: so is its end.
            --count.leftOut;
            leaveOut(tagStart, p);
        } else if (count.open > 0) {
            --count.open;
            --level;
        }
    }
    if (copying)
        result.bytes.append(copiedUpTo, end - copiedUpTo);
    else
        result.bytes = utf8;
    return result;
}

} // namespace BookmarkBytes
