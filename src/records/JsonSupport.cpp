/*
 * Writes JSON text into a byte buffer and parses JSON bytes into a RapidJSON document, with French
 * words for the user when parsing fails. On the way out, a value first settles its comma in
 * beforeValue(), then takes room with reserve(), fills it and hands the new end to commit(). The
 * writer either appends to the caller's array or passes pieces to a sink. In both modes finish()
 * must come last: until then the array ends in spare bytes, or the sink lacks the tail. On the way
 * in, the reader delivers numbers as text and ExactNumbers converts them.
 */
#include "records/JsonSupport.h"

#include "platform/Utf8.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>

#include <rapidjson/internal/dtoa.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

// RapidJSON words its errors in English only; the user reads them when the data file is unreadable.
QString parseErrorWords(rapidjson::ParseErrorCode code)
{
    switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
        return QStringLiteral("le fichier est vide");
    case rapidjson::kParseErrorDocumentRootNotSingular:
        return QStringLiteral("du texte suit la fin des données");
    case rapidjson::kParseErrorValueInvalid:
        return QStringLiteral("valeur invalide");
    case rapidjson::kParseErrorObjectMissName:
        return QStringLiteral("nom de champ manquant");
    case rapidjson::kParseErrorObjectMissColon:
        return QStringLiteral("deux-points manquant après un nom de champ");
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        return QStringLiteral("virgule ou « } » manquante (le fichier est peut-être tronqué)");
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        return QStringLiteral("virgule ou « ] » manquante (le fichier est peut-être tronqué)");
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringEscapeInvalid:
        return QStringLiteral("séquence d’échappement invalide dans un texte");
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        return QStringLiteral("caractère Unicode invalide dans un texte");
    case rapidjson::kParseErrorStringMissQuotationMark:
        return QStringLiteral("guillemet fermant manquant (le fichier est peut-être tronqué)");
    case rapidjson::kParseErrorStringInvalidEncoding:
        return QStringLiteral("le texte n’est pas en UTF-8 valide");
    case rapidjson::kParseErrorNumberTooBig:
        return QStringLiteral("nombre trop grand pour être conservé");
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
        return QStringLiteral("nombre incomplet");
    default:
        return QStringLiteral("erreur de syntaxe");
    }
}

} // namespace

namespace
{

// Hexadecimal digit values, -1 for anything else.
constexpr auto kHexValue = [] {
    std::array<signed char, 256> table {};
    // Digit 0 is a valid value, so unknown characters need a negative one; parseUuid() relies on
    // its sign bit.
    table.fill(-1);
    for (int c = 0; c < 10; ++c)
        table[size_t('0' + c)] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
        table[size_t('a' + c)] = static_cast<signed char>(10 + c);
        table[size_t('A' + c)] = static_cast<signed char>(10 + c);
    }
    return table;
}();

} // namespace

std::optional<QUuid> JsonSupport::parseUuid(std::string_view s)
{
    // Only the 36-character form with dashes and no braces is accepted. The length is tested
    // first, which keeps the four dash lookups and every index in kPairAt inside the text.
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    // Hexadecimal digit pairs straight into the 16 bytes, without QUuid's own text parsing.
    static constexpr std::array<unsigned char, 16> kPairAt { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32,
        34 };
    uchar bytes[16];
    int bad = 0;
    for (size_t n = 0; n < 16; ++n) {
        const int high = kHexValue[uchar(s[kPairAt[n]])];
        const int low = kHexValue[uchar(s[kPairAt[n] + 1u])];
        // A single -1 makes the accumulated value negative for good, so one test after the loop
        // covers all 32 digits. For the pair "fg", 15 | -1 gives -1; for "1f", 1 | 15 stays
        // positive and the byte becomes 0x1f.
        bad |= high | low;
        bytes[n] = uchar(high << 4 | low);
    }
    if (bad < 0)
        return std::nullopt;
    // The bytes are in text order, most significant first, which is the RFC 4122 order.
    // FastWriter::uuid() writes the groups in the same order, so an id survives a round trip.
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

std::optional<QUuid> JsonSupport::parseUuid(const rapidjson::Value &value)
{
    if (!value.IsString())
        return std::nullopt;
    // The length is passed along because a JSON string may contain a NUL, where a plain C string
    // would end early.
    return parseUuid(std::string_view(value.GetString(), value.GetStringLength()));
}

// --- FastWriter ----------------------------------------------------------------------------

namespace
{

constexpr char kHex[] = "0123456789ABCDEF";

// The escapes of the RapidJSON writer: the short forms, \u00XX for other control characters,
// '"' and '\\'; '/' and DEL go through unchanged.
constexpr auto kEscape = [] {
    // Zero means the character is written as it is. The 128 entries suffice because writeEscaped()
    // sends units from 0x80 up elsewhere before it looks here.
    std::array<char, 128> table {};
    // Every control character first gets the long form; the short forms below then overwrite five
    // of them, so this loop has to come first.
    for (int c = 0; c < 0x20; ++c)
        table[size_t(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// Units per step, so that a huge string never asks for six times its size at once.
constexpr qsizetype kChunk = 4096;

char *writeEscaped(char *out, const char16_t *p, const char16_t *end)
{
    while (p < end) {
#if defined(__SSE2__)
        // Eight units at a time while they are printable ASCII other than '"' and '\\'.
        const __m128i space = _mm_set1_epi16(0x1f), del = _mm_set1_epi16(0x80);
        const __m128i quote = _mm_set1_epi16('"'), backslash = _mm_set1_epi16('\\');
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Signed comparisons: units from 0x8000 up are negative and fail the first test.
            const __m128i plain = _mm_and_si128(_mm_cmpgt_epi16(v, space), _mm_cmplt_epi16(v, del));
            const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash));
            // Two mask bits stand for each 16-bit unit, both set when the unit can be copied
            // unchanged.
            const unsigned mask = unsigned(_mm_movemask_epi8(_mm_andnot_si128(special, plain)));
            // All eight bytes are stored; only the plain ones before the first other unit count
            // (the caller reserved six bytes per unit, so the spare bytes stay inside the buffer).
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(v, v));
            if (mask == 0xffff) {
                out += 8;
                p += 8;
                continue;
            }
            // The run of set low bits, halved, is the number of plain units before the first other
            // one. With a quote as third unit and the rest plain, the mask is 0xffcf: four low
            // bits set, so two units are kept and the quote is left to the code below.
            const int plainCount = std::countr_one(mask) / 2;
            out += plainCount;
            p += plainCount;
            break;
        }
        // A text whose last block of eight was all plain ends here; without this test the next
        // line would read past the end.
        if (p == end)
            break;
#endif
        if (*p >= 0x80) {
            // The loop counts on this call to move p past the units it encodes.
            out = Utf8::encodeNonAscii(out, p, end);
            continue;
        }
        const char16_t u = *p++;
        const char e = kEscape[u];
        if (!e) {
            *out++ = char(u);
        } else {
            *out++ = '\\';
            *out++ = e;
            if (e == 'u') {
                *out++ = '0';
                *out++ = '0';
                *out++ = kHex[u >> 4];
                *out++ = kHex[u & 15];
            }
        }
    }
    return out;
}

char *writeHex(char *out, quint64 value, int digits)
{
    // Filled from the last digit backwards, so short values get leading zeros: 0x1A over 4 digits
    // gives 001A. Bits beyond the requested digits are dropped.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHex[value & 15];
        value >>= 4;
    }
    return out + digits;
}

} // namespace

JsonSupport::FastWriter::FastWriter(QByteArray &target)
    : m_target(target)
    , m_size(target.size())
{
    // New text goes after what the array already holds. The array is stretched over its whole
    // capacity so that bytes can be stored directly; m_size, not the array's size, tells how much
    // is real until finish() truncates it.
    m_target.resize(std::max(m_target.capacity(), m_size + 4096));
    m_base = m_target.data();
    m_capacity = m_target.size();
}

JsonSupport::FastWriter::FastWriter(QByteArray &buffer, Sink sink)
    : m_target(buffer)
    , m_size(0)
    , m_sink(std::move(sink))
{
    // Room for a nearly full piece plus one whole step of string() at six bytes per unit. The 64
    // spare bytes also cover the extra unit a step takes to keep a surrogate pair together.
    m_target.resize(kPiece + kChunk * 6 + 64);
    m_base = m_target.data();
    m_capacity = m_target.size();
}

void JsonSupport::FastWriter::flush()
{
    // After the sink has refused a piece it is not called again. Later text is dropped, and the
    // failure shows only in the result of finish().
    if (m_size > 0 && !m_sinkFailed)
        m_sinkFailed = !m_sink(QByteArrayView(m_base, m_size));
    // Reset even after a failure, so that the remaining writes reuse the buffer instead of making
    // it grow.
    m_size = 0;
}

void JsonSupport::FastWriter::grow(qsizetype bytes)
{
    // Emptying the buffer first may already give enough room, which keeps memory bounded when
    // there is a sink.
    if (m_sink && m_size >= kPiece)
        flush();
    if (m_capacity - m_size < bytes) {
        // At least doubling keeps the number of reallocations low over a long text. The resize may
        // move the bytes, so m_base is taken again and a pointer from an earlier reserve() must
        // not be used any more.
        m_target.resize(std::max(m_capacity * 2, m_size + bytes + 4096));
        m_base = m_target.data();
        m_capacity = m_target.size();
    }
}

bool JsonSupport::FastWriter::finish()
{
    // With a sink, the last piece has yet to be sent; without one, the spare bytes after the text
    // are cut off.
    if (m_sink)
        flush();
    else
        m_target.truncate(m_size);
    return !m_sinkFailed;
}

void JsonSupport::FastWriter::beforeValue()
{
    // A value right after its key takes no comma: key() already wrote the one before the pair.
    // Array elements and the root take the other branch.
    if (m_afterKey) {
        m_afterKey = false;
    } else if (m_needComma) {
        char *out = reserve(1);
        *out++ = ',';
        commit(out);
    }
}

void JsonSupport::FastWriter::open(char c)
{
    beforeValue();
    // The saved value is what close() puts back in m_needComma: once closed, the object or array
    // counts as a written value of its parent, so whatever follows needs a comma.
    m_stack.append(true);
    char *out = reserve(1);
    *out++ = c;
    commit(out);
    m_needComma = false;
}

void JsonSupport::FastWriter::close(char c)
{
    char *out = reserve(1);
    *out++ = c;
    commit(out);
    // Each close() must match an earlier open(), as taking from an empty stack is not allowed.
    m_needComma = m_stack.takeLast();
}

void JsonSupport::FastWriter::key(std::string_view key)
{
    // The four extra bytes are the comma, two quotes and the colon. The key is copied without
    // escaping, so it must hold nothing that JSON requires to be escaped.
    char *out = reserve(qsizetype(key.size()) + 4);
    if (m_needComma)
        *out++ = ',';
    *out++ = '"';
    std::memcpy(out, key.data(), key.size());
    out += key.size();
    *out++ = '"';
    *out++ = ':';
    commit(out);
    m_afterKey = true;
}

void JsonSupport::FastWriter::string(QStringView text)
{
    beforeValue();
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    char *out = reserve(1);
    *out++ = '"';
    commit(out);
    while (p < end) {
        // A text of 10000 units goes out in steps of 4096, 4096 and 1808, each with its own
        // reservation, so a sink can take pieces in the middle of a string.
        const char16_t *stop = end - p > kChunk ? p + kChunk : end;
        // Never split a surrogate pair between two steps.
        if (stop < end && QChar::isHighSurrogate(stop[-1]))
            ++stop;
        out = writeEscaped(reserve((stop - p) * 6), p, stop);
        commit(out);
        p = stop;
    }
    out = reserve(1);
    *out++ = '"';
    commit(out);
    m_needComma = true;
}

void JsonSupport::FastWriter::latin1(std::string_view text)
{
    // The bytes are copied unescaped and unconverted between the quotes: the text must be plain
    // ASCII without quotes, backslashes or control characters.
    beforeValue();
    char *out = reserve(qsizetype(text.size()) + 2);
    *out++ = '"';
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    *out++ = '"';
    commit(out);
    m_needComma = true;
}

void JsonSupport::FastWriter::uuid(const QUuid &id)
{
    beforeValue();
    // 32 digits, 4 dashes and 2 quotes.
    char *out = reserve(38);
    *out++ = '"';
    out = writeHex(out, id.data1, 8);
    *out++ = '-';
    out = writeHex(out, id.data2, 4);
    *out++ = '-';
    out = writeHex(out, id.data3, 4);
    *out++ = '-';
    out = writeHex(out, quint64(id.data4[0]) << 8 | id.data4[1], 4);
    *out++ = '-';
    // The last group is the remaining six bytes, joined into one 48-bit number to be written as 12
    // digits.
    quint64 node = 0;
    for (int i = 2; i < 8; ++i)
        node = node << 8 | id.data4[i];
    out = writeHex(out, node, 12);
    *out++ = '"';
    commit(out);
    m_needComma = true;
}

void JsonSupport::FastWriter::number(double value)
{
    if (!std::isfinite(value)) {
        // JSON has no form for infinities or NaN. raw() settles the comma itself, so this branch
        // must leave before the beforeValue() below.
        raw("null");
        return;
    }
    beforeValue();
    char *out = reserve(32);
    // The last argument limits the decimal places; 324 reaches down to the smallest double, so
    // small values are not cut to zero.
    out = rapidjson::internal::dtoa(value, out, 324);
    commit(out);
    m_needComma = true;
}

void JsonSupport::FastWriter::boolean(bool value)
{
    raw(value ? std::string_view("true") : std::string_view("false"));
}

void JsonSupport::FastWriter::raw(std::string_view json)
{
    // The text is inserted unchecked and must be exactly one complete JSON value.
    beforeValue();
    char *out = reserve(qsizetype(json.size()));
    std::memcpy(out, json.data(), json.size());
    commit(out + json.size());
    m_needComma = true;
}

namespace
{

// Whether an out-of-range number text is too small (rather than too large) for a double.
bool underflows(const char *text, size_t length)
{
    const char *end = text + length;
    const char *p = text;
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    long magnitude = 0; // position of the first significant digit relative to the point
    bool seenPoint = false;
    bool significant = false;
    long beforePoint = 0;
    long leadingZeros = 0;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            seenPoint = true;
        } else if (!significant && *p == '0') {
            if (seenPoint)
                ++leadingZeros;
        } else {
            significant = true;
            if (!seenPoint)
                ++beforePoint;
        }
    }
    // Only zeros before the exponent: the value is zero whatever the exponent says.
    if (!significant)
        return true;
    // For 123.4 this is 3, for 0.001 it is -2. Added to the exponent it gives the overall scale:
    // 1e-400 yields 1 - 400 = -399, too small, while 1e400 yields 401, too large.
    magnitude = beforePoint > 0 ? beforePoint : -leadingZeros;
    long exponent = 0;
    if (p < end) {
        // std::from_chars accepts a minus sign but not a plus, so a plus is stepped over.
        std::from_chars(p + 1 + (p + 1 < end && p[1] == '+' ? 1 : 0), end, exponent);
    }
    return magnitude + exponent < 0;
}

// Passes every event on to the document, turning the number texts into exact values.
struct ExactNumbers {
    rapidjson::Document &document;
    // Tells parseDocument() why the parse was stopped, since the reader itself only learns that
    // the handler returned false.
    bool numberTooBig = false;

    bool Null() { return document.Null(); }
    bool Bool(bool b) { return document.Bool(b); }
    // With numbers delivered as text the reader calls RawNumber() instead of these numeric events,
    // but its template still needs them to compile.
    bool Int(int i) { return document.Int(i); }
    bool Uint(unsigned i) { return document.Uint(i); }
    bool Int64(int64_t i) { return document.Int64(i); }
    bool Uint64(uint64_t i) { return document.Uint64(i); }
    bool Double(double d) { return document.Double(d); }
    bool String(const char *s, rapidjson::SizeType n, bool copy) { return document.String(s, n, copy); }
    bool StartObject() { return document.StartObject(); }
    bool Key(const char *s, rapidjson::SizeType n, bool copy) { return document.Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType n) { return document.EndObject(n); }
    bool StartArray() { return document.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return document.EndArray(n); }

    bool RawNumber(const char *text, rapidjson::SizeType length, bool)
    {
        const char *end = text + length;
        // Without a point or exponent the text is tried as a 64-bit integer, which keeps digits a
        // double would lose: 9007199254740993 stays exact. An integer beyond 64 bits, such as
        // 18446744073709551616, falls through and becomes a double.
        if (!std::memchr(text, '.', length) && !std::memchr(text, 'e', length) && !std::memchr(text, 'E', length)) {
            if (text[0] == '-') {
                int64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc())
                    return document.Int64(value);
            } else {
                uint64_t value = 0;
                if (std::from_chars(text, end, value).ec == std::errc())
                    return document.Uint64(value);
            }
        }
        double value = 0;
        const auto result = std::from_chars(text, end, value);
        if (result.ec == std::errc::result_out_of_range) {
            if (!underflows(text, length)) {
                numberTooBig = true;
                return false;
            }
            // Too close to zero for a double: it is kept as zero with its sign rather than
            // refused.
            value = text[0] == '-' ? -0.0 : 0.0;
        } else if (result.ec != std::errc() || result.ptr != end) {
            return false;
        }
        return document.Double(value);
    }
};

} // namespace

bool JsonSupport::parseDocument(const QByteArray &json, rapidjson::Document *document, QString *error)
{
    rapidjson::ParseResult result;
    bool numberTooBig = false;
    auto generator = [&](rapidjson::Document &target) {
        ExactNumbers handler { target };
        rapidjson::MemoryStream bytes(json.constData(), static_cast<size_t>(json.size()));
        // This stream skips a UTF-8 byte order mark at the start, which the parser would otherwise
        // reject as an invalid value.
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
        rapidjson::Reader reader;
        result = reader.Parse<kParseFlags | rapidjson::kParseNumbersAsStringsFlag>(input, handler);
        numberTooBig = handler.numberTooBig;
        return !result.IsError();
    };
    // Populate() runs the generator at once and takes over the parsed root only if it returns
    // true. The result and the flag live outside the lambda because they are read afterwards.
    document->Populate(generator);
    if (!result.IsError())
        return true;
    // A handler that returns false is reported by the reader as a mere termination, which
    // parseErrorWords() would call a syntax error; the flag restores the real cause.
    const rapidjson::ParseErrorCode code = numberTooBig ? rapidjson::kParseErrorNumberTooBig : result.Code();
    *error = QStringLiteral("JSON invalide à l’octet %1 : %2").arg(result.Offset()).arg(parseErrorWords(code));
    return false;
}
