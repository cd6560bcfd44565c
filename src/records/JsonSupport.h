#pragma once

// RapidJSON helpers shared by the file codecs (data file, backup history). Private to the core.

#include "records/Timestamp.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/writer.h>

#include <optional>

namespace JsonSupport {

// Full precision so that dates round-trip bit for bit; iterative so that deep nesting in a
// hostile file cannot exhaust the stack; encoding validated so that bad UTF-8 is refused.
constexpr unsigned kParseFlags =
    rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// A RapidJSON output stream appending to a QByteArray.
class ByteArrayStream
{
public:
    using Ch = char;
    explicit ByteArrayStream(QByteArray &target) : m_target(target) {}
    void Put(char c) { m_target.append(c); }
    void Flush() {}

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

QString parseErrorText(const rapidjson::Document &document);

// 8-4-4-4-12 hexadecimal digits, either case.
std::optional<QUuid> parseUuid(const rapidjson::Value &value);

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

} // namespace JsonSupport
