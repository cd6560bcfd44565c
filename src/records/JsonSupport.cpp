#include "records/JsonSupport.h"

QString JsonSupport::parseErrorText(const rapidjson::Document &document)
{
    return QStringLiteral("JSON invalide à l’octet %1 : %2")
        .arg(document.GetErrorOffset())
        .arg(QString::fromUtf8(rapidjson::GetParseError_En(document.GetParseError())));
}

std::optional<QUuid> JsonSupport::parseUuid(const rapidjson::Value &value)
{
    if (!value.IsString() || value.GetStringLength() != 36)
        return std::nullopt;
    const char *s = value.GetString();
    for (int i = 0; i < 36; ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(QLatin1StringView(s, 36));
}
