#pragma once

#include <QChar>
#include <QStringView>

#include <string>

// UTF-16 to UTF-8, the one conversion behind every text Vorn turns into UTF-8 itself: the data
// file's JSON and the list's search texts. Valid text gets its standard UTF-8 form. A lone
// surrogate (half of a pair, without the other half) has none and becomes '?', as
// QString::toUtf8 writes it, so that what is written always reads back as valid UTF-8.
namespace Utf8
{

// The most bytes one UTF-16 unit needs: three, a surrogate pair taking four for its two units.
constexpr qsizetype kMaxBytesPerUnit = 3;

// Writes the character that begins at `p`, a unit of 0x80 or more, to `out`; moves `p` past
// its units (two for a surrogate pair, else one) and returns the end of what was written.
inline char *encodeNonAscii(char *out, const char16_t *&p, const char16_t *end)
{
    const char16_t u = *p++;
    if (u < 0x800) {
        *out++ = char(0xc0 | (u >> 6));
        *out++ = char(0x80 | (u & 0x3f));
        return out;
    }
    if (QChar::isSurrogate(u)) [[unlikely]] {
        if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            *out++ = char(0xf0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3f));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
            return out;
        }
        *out++ = '?';
        return out;
    }
    *out++ = char(0xe0 | (u >> 12));
    *out++ = char(0x80 | ((u >> 6) & 0x3f));
    *out++ = char(0x80 | (u & 0x3f));
    return out;
}

// Writes [p, end) to `out`, which has room for kMaxBytesPerUnit bytes per unit, and returns
// the end of what was written.
inline char *encode(char *out, const char16_t *p, const char16_t *end)
{
    while (p < end) {
        if (*p < 0x80)
            *out++ = char(*p++);
        else
            out = encodeNonAscii(out, p, end);
    }
    return out;
}

// Appends the UTF-8 form of `text` to `out`.
inline void append(std::string &out, QStringView text)
{
    const size_t start = out.size();
    out.resize(start + size_t(text.size()) * kMaxBytesPerUnit);
    const char16_t *const p = text.utf16();
    char *const end = encode(out.data() + start, p, p + text.size());
    out.resize(size_t(end - out.data()));
}

} // namespace Utf8
