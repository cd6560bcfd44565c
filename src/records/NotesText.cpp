#include "records/NotesText.h"

#include "records/NotesConversion.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{

// Read from the start of the notes for one row: far more text than a row can show, and a
// bounded cost whatever the note's length.
constexpr qsizetype kFirstLineReadLimit = 32 * 1024;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlphanumeric(QChar c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9');
}

// The same rule as escapeStrayLessThan: only these open a tag, a comment or a declaration.
bool opensMarkup(QStringView html, qsizetype at)
{
    if (at + 1 >= html.size())
        return false;
    const QChar next = html.at(at + 1);
    return isAsciiLetter(next) || next == u'/' || next == u'!' || next == u'?';
}

// HTML 4's names, which Qt's importer knows too: Latin-1 from U+00A0 on, then the rest.
constexpr std::array<const char *, 96> kLatin1Names { "nbsp", "iexcl", "cent", "pound", "curren", "yen", "brvbar",
    "sect", "uml", "copy", "ordf", "laquo", "not", "shy", "reg", "macr", "deg", "plusmn", "sup2", "sup3", "acute",
    "micro", "para", "middot", "cedil", "sup1", "ordm", "raquo", "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc", "Euml", "Igrave",
    "Iacute", "Icirc", "Iuml", "ETH", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "times", "Oslash",
    "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "THORN", "szlig", "agrave", "aacute", "acirc", "atilde", "auml",
    "aring", "aelig", "ccedil", "egrave", "eacute", "ecirc", "euml", "igrave", "iacute", "icirc", "iuml", "eth",
    "ntilde", "ograve", "oacute", "ocirc", "otilde", "ouml", "divide", "oslash", "ugrave", "uacute", "ucirc", "uuml",
    "yacute", "thorn", "yuml" };

struct NamedCharacter {
    const char *name;
    char32_t character;
};

constexpr NamedCharacter kOtherNames[] { { "quot", 0x22 }, { "amp", 0x26 }, { "apos", 0x27 }, { "lt", 0x3c },
    { "gt", 0x3e }, { "OElig", 0x152 }, { "oelig", 0x153 }, { "Scaron", 0x160 }, { "scaron", 0x161 }, { "Yuml", 0x178 },
    { "fnof", 0x192 }, { "circ", 0x2c6 }, { "tilde", 0x2dc }, { "ensp", 0x2002 }, { "emsp", 0x2003 },
    { "thinsp", 0x2009 }, { "zwnj", 0x200c }, { "zwj", 0x200d }, { "lrm", 0x200e }, { "rlm", 0x200f },
    { "ndash", 0x2013 }, { "mdash", 0x2014 }, { "lsquo", 0x2018 }, { "rsquo", 0x2019 }, { "sbquo", 0x201a },
    { "ldquo", 0x201c }, { "rdquo", 0x201d }, { "bdquo", 0x201e }, { "dagger", 0x2020 }, { "Dagger", 0x2021 },
    { "bull", 0x2022 }, { "hellip", 0x2026 }, { "permil", 0x2030 }, { "prime", 0x2032 }, { "Prime", 0x2033 },
    { "lsaquo", 0x2039 }, { "rsaquo", 0x203a }, { "euro", 0x20ac }, { "trade", 0x2122 }, { "larr", 0x2190 },
    { "uarr", 0x2191 }, { "rarr", 0x2192 }, { "darr", 0x2193 }, { "harr", 0x2194 }, { "minus", 0x2212 } };

// Sorted by name, for a binary search that allocates nothing.
const std::vector<NamedCharacter> &namedCharacters()
{
    static const std::vector<NamedCharacter> table = [] {
        std::vector<NamedCharacter> names;
        for (size_t i = 0; i < kLatin1Names.size(); ++i)
            names.push_back({ kLatin1Names[i], char32_t(0xa0 + i) });
        names.insert(names.end(), std::begin(kOtherNames), std::end(kOtherNames));
        std::sort(names.begin(), names.end(),
            [](const NamedCharacter &a, const NamedCharacter &b) { return std::strcmp(a.name, b.name) < 0; });
        return names;
    }();
    return table;
}

// Tag and reference names are ASCII; a longer one than this is none of those looked for.
constexpr qsizetype kLongestName = 10;

// The ASCII name in html[from, to) as Latin-1, lower-cased if asked; empty when it is too long.
std::string_view asciiName(QStringView html, qsizetype from, qsizetype to, bool lower, char (&buffer)[kLongestName])
{
    if (to - from > kLongestName)
        return {};
    for (qsizetype i = from; i < to; ++i) {
        const char c = char(html.at(i).unicode());
        buffer[i - from] = lower && c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    }
    return std::string_view(buffer, size_t(to - from));
}

// The text is written through a pointer into a string as long as the input: nothing in HTML
// reads shorter than what it stands for.
void appendCharacter(char16_t *&out, char32_t c)
{
    // What HTML makes of references to nothing, to a surrogate or past Unicode.
    if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        c = 0xfffd;
    if (QChar::requiresSurrogates(c)) {
        *out++ = QChar::highSurrogate(c);
        *out++ = QChar::lowSurrogate(c);
    } else {
        *out++ = char16_t(c);
    }
}

// The reference that starts with the "&" at `at`, appended decoded; an "&" that starts none is
// text. Returns where the text goes on.
qsizetype appendReference(QStringView html, qsizetype at, char16_t *&out)
{
    const qsizetype size = html.size();
    qsizetype i = at + 1;
    if (i < size && html.at(i) == u'#') {
        ++i;
        const bool hex = i < size && (html.at(i) == u'x' || html.at(i) == u'X');
        if (hex)
            ++i;
        const qsizetype digits = i;
        char32_t value = 0;
        for (; i < size; ++i) {
            const char16_t c = html.at(i).unicode();
            int digit = -1;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (hex && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (hex && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            if (digit < 0)
                break;
            // Kept just past Unicode's end, so that long runs of digits cannot wrap around.
            value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
        }
        if (i > digits && i < size && html.at(i) == u';') {
            appendCharacter(out, value);
            return i + 1;
        }
    } else {
        while (i < size && isAsciiAlphanumeric(html.at(i)))
            ++i;
        if (i > at + 1 && i < size && html.at(i) == u';') {
            char buffer[kLongestName];
            const std::string_view name = asciiName(html, at + 1, i, false, buffer);
            const std::vector<NamedCharacter> &names = namedCharacters();
            const auto found = std::lower_bound(names.begin(), names.end(), name,
                [](const NamedCharacter &a, std::string_view b) { return std::string_view(a.name) < b; });
            if (!name.empty() && found != names.end() && std::string_view(found->name) == name) {
                appendCharacter(out, found->character);
                return i + 1;
            }
        }
    }
    *out++ = u'&';
    return at + 1;
}

// Where the tag that opens at `at` ends (just after its ">"), with quoted attribute values,
// which may hold ">", skipped; the text's end when it never closes.
qsizetype tagEnd(QStringView html, qsizetype at)
{
    bool afterEquals = false;
    for (qsizetype i = at + 1; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (c == u'>')
            return i + 1;
        if (c == u'=') {
            afterEquals = true;
        } else if (afterEquals && (c == u'"' || c == u'\'')) {
            const qsizetype close = html.indexOf(c, i + 1);
            if (close < 0)
                return html.size();
            i = close;
            afterEquals = false;
        } else if (!c.isSpace()) {
            afterEquals = false;
        }
    }
    return html.size();
}

// Elements that start a line of their own as Qt's importer lays them out, sorted.
constexpr std::string_view kLineBreaking[] { "address", "article", "aside", "blockquote", "br", "center", "dd", "div",
    "dl", "dt", "figcaption", "figure", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "nav", "ol",
    "p", "pre", "section", "table", "td", "th", "tr", "ul" };
static_assert(std::is_sorted(std::begin(kLineBreaking), std::end(kLineBreaking)));

// Elements whose content is not text to read.
constexpr std::string_view kHoldingNoText[] { "script", "style", "title" };

QString withoutMarkup(QStringView html)
{
    QString text(html.size(), Qt::Uninitialized);
    char16_t *const start = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = start;
    const char16_t *const in = html.utf16();
    const qsizetype size = html.size();
    qsizetype i = 0;
    while (i < size) {
        while (i < size && in[i] != u'<' && in[i] != u'&')
            *out++ = in[i++];
        if (i >= size)
            break;
        if (in[i] == u'&') {
            i = appendReference(html, i, out);
            continue;
        }
        if (!opensMarkup(html, i)) {
            *out++ = u'<';
            ++i;
            continue;
        }
        if (html.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
            i = close < 0 ? size : close + 3;
            continue;
        }
        const qsizetype end = tagEnd(html, i);
        const bool closing = in[i + 1] == u'/';
        const qsizetype nameStart = closing ? i + 2 : i + 1;
        qsizetype nameEnd = nameStart;
        while (nameEnd < end && isAsciiAlphanumeric(html.at(nameEnd)))
            ++nameEnd;
        char buffer[kLongestName];
        const std::string_view name = asciiName(html, nameStart, nameEnd, true, buffer);
        i = end;
        if (std::binary_search(std::begin(kLineBreaking), std::end(kLineBreaking), name)) {
            *out++ = u'\n';
        } else if (!closing
            && std::find(std::begin(kHoldingNoText), std::end(kHoldingNoText), name) != std::end(kHoldingNoText)) {
            const QString close = QLatin1String("</") + QLatin1String(name.data(), qsizetype(name.size()));
            const qsizetype closeAt = html.indexOf(close, i, Qt::CaseInsensitive);
            i = closeAt < 0 ? size : tagEnd(html, closeAt);
        }
    }
    text.resize(out - start);
    return text;
}

} // namespace

QString notesPlainText(const QString &html)
{
    return withoutMarkup(htmlToEditableText(html));
}

QString notesFirstLine(const QString &html)
{
    // A start cut off has no "</p>" of the stored form to end it: only its markup is taken out
    // (the stored form's head holds no text).
    const qsizetype cut = notesCutPosition(html, kFirstLineReadLimit);
    const QString text = cut < html.size() ? withoutMarkup(QStringView(html).left(cut)) : notesPlainText(html);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text.at(end) != u'\n' && text.at(end) != u'\r'
            && text.at(end) != QChar::LineSeparator && text.at(end) != QChar::ParagraphSeparator)
            ++end;
        const QString line = text.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            return line;
        start = end + 1;
    }
    return {};
}
