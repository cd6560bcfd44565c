#pragma once

// RapidJSON helpers shared by the file codecs (data file, backup history). Private to the core.

#include "records/Timestamp.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/writer.h>

#include <functional>
#include <optional>
#include <string_view>

namespace JsonSupport
{

// Full precision so that dates round-trip bit for bit; iterative so that deep nesting in a
// hostile file cannot exhaust the stack; encoding validated so that bad UTF-8 is refused.
constexpr unsigned kParseFlags
    = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// A RapidJSON output stream appending to a QByteArray.
class ByteArrayStream
{
public:
    using Ch = char;
    explicit ByteArrayStream(QByteArray &target)
        : m_target(target)
    {
    }
    void Put(char c) { m_target.append(c); }
    void Flush() { }

private:
    QByteArray &m_target;
};

using Writer = rapidjson::Writer<ByteArrayStream>;

inline void writeString(Writer &writer, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    writer.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
}

inline void writeKey(Writer &writer, const char *key)
{
    writer.Key(key);
}

// Parses the whole text into the document with kParseFlags. Numbers are converted by
// std::from_chars, exactly: RapidJSON 1.1.0's full-precision path turns a zero written with
// many decimals ("0.0000000000000000000000000") into a random value.
bool parseDocument(const QByteArray &json, rapidjson::Document *document, QString *error);

// 8-4-4-4-12 hexadecimal digits, either case.
std::optional<QUuid> parseUuid(const rapidjson::Value &value);
std::optional<QUuid> parseUuid(std::string_view text);

inline QString stringOf(const rapidjson::Value &value)
{
    return QString::fromUtf8(value.GetString(), static_cast<qsizetype>(value.GetStringLength()));
}

// Looks a key up; returns nullptr when missing or null.
inline const rapidjson::Value *member(const rapidjson::Value &object, const char *key)
{
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || it->value.IsNull())
        return nullptr;
    return &it->value;
}

// A compact JSON writer that appends straight to a QByteArray: strings go from UTF-16 to
// escaped UTF-8 in one pass, without a temporary per string. Its output is byte for byte what
// the RapidJSON writer above gives for the same calls.
class FastWriter
{
public:
    // Receives the text written so far, piece by piece; returns false to stop the writing.
    using Sink = std::function<bool(QByteArrayView)>;

    explicit FastWriter(QByteArray &target);
    // Hands the text to `sink` in pieces of about a megabyte instead of keeping it all, so a
    // big file is written from a small buffer that stays in the cache.
    FastWriter(QByteArray &buffer, Sink sink);
    ~FastWriter() { finish(); }
    Q_DISABLE_COPY_MOVE(FastWriter)

    void startObject() { open('{'); }
    void endObject() { close('}'); }
    void startArray() { open('['); }
    void endArray() { close(']'); }
    // `key` is plain ASCII needing no escape, like every key of Vorn's files.
    void key(std::string_view key);
    void string(QStringView text);
    void latin1(std::string_view text); // ASCII needing no escape, written as a string
    void uuid(const QUuid &id); // upper case, 36 characters
    // Shortest round-trip form; a value JSON cannot hold (NaN, infinity) is written as null.
    void number(double value);
    void boolean(bool value);
    // Already encoded JSON of one value, written as the next value.
    void raw(std::string_view json);

    // Continues after values that were written elsewhere (another writer's piece of the
    // same array): the next value gets its comma.
    void continueAfterValue() { m_needComma = true; }
    // Hands what is written so far to the sink now; false when the sink refused it.
    bool flushNow()
    {
        flush();
        return !m_sinkFailed;
    }

    // Trims the buffer to what was written, or hands the rest to the sink; called by the
    // destructor too. Returns false when the sink refused a piece.
    bool finish();

private:
    void open(char c);
    void close(char c);
    void beforeValue();
    // Room for `bytes` more at the end of the text; the pointer stays valid until the next call.
    char *reserve(qsizetype bytes)
    {
        if (m_capacity - m_size < bytes || (m_sink && m_size >= kPiece)) [[unlikely]]
            grow(bytes);
        return m_base + m_size;
    }
    void grow(qsizetype bytes);
    void commit(char *end) { m_size = end - m_base; }

    static constexpr qsizetype kPiece = 1 << 20;

    void flush();

    QByteArray &m_target;
    // The target's bytes while writing, detached once, so that writing never checks sharing.
    char *m_base = nullptr;
    qsizetype m_capacity = 0;
    qsizetype m_size;
    Sink m_sink;
    bool m_sinkFailed = false;
    // Whether the current container already holds a value (a comma is due), and whether the
    // next value follows a key.
    bool m_needComma = false;
    bool m_afterKey = false;
    // The comma state of the enclosing containers.
    QList<bool> m_stack;
};

} // namespace JsonSupport
