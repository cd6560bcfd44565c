/*
 * Turns backup intervals into seconds and French labels, and the backup history into JSON and
 * back. The seconds function is the single source for the reverse lookup, which tries each listed
 * interval against it. Encoding and decoding share the same four keys and the same time base, so a
 * change to one side must be made to the other. Decoding is all or nothing: one bad entry refuses
 * the whole list.
 */
#include "backups/BackupLog.h"

#include "records/JsonSupport.h"
#include "records/Records.h"

using namespace JsonSupport;

double autoBackupIntervalSeconds(AutoBackupInterval interval)
{
    switch (interval) {
    case AutoBackupInterval::fiveMinutes:
        return 300;
    case AutoBackupInterval::fifteenMinutes:
        return 900;
    case AutoBackupInterval::oneHour:
        return 3600;
    case AutoBackupInterval::oneDay:
        return 86400;
    }
    // Reached only by a value outside the enumeration, which then counts as fifteen minutes.
    return 900;
}

std::optional<AutoBackupInterval> autoBackupIntervalFromSeconds(double seconds)
{
    for (AutoBackupInterval interval : kAllAutoBackupIntervals) {
        // The match is exact: 300 gives fiveMinutes, 301 gives nothing. A new interval is found
        // only once it is also in kAllAutoBackupIntervals.
        if (autoBackupIntervalSeconds(interval) == seconds)
            return interval;
    }
    return std::nullopt;
}

QString autoBackupIntervalLabel(AutoBackupInterval interval)
{
    switch (interval) {
    case AutoBackupInterval::fiveMinutes:
        return QStringLiteral("5 minutes");
    case AutoBackupInterval::fifteenMinutes:
        return QStringLiteral("15 minutes");
    case AutoBackupInterval::oneHour:
        return QStringLiteral("1 heure");
    case AutoBackupInterval::oneDay:
        return QStringLiteral("1 jour");
    }
    return {};
}

QByteArray BackupHistoryCodec::encode(const QList<BackupLog> &history)
{
    QByteArray out;
    // An estimate to spare reallocations, not a limit: three entries reserve 544 bytes.
    out.reserve(64 + history.size() * 160);
    ByteArrayStream stream(out);
    Writer w(stream);
    w.StartArray();
    for (const BackupLog &log : history) {
        w.StartObject();
        writeKey(w, "id");
        writeString(w, uuidText(log.id));
        writeKey(w, "date");
        // Seconds from Timestamp's reference date, not from 1970 as in snapshot names; decode
        // relies on it.
        w.Double(log.date.referenceSeconds());
        writeKey(w, "filePath");
        writeString(w, log.filePath);
        writeKey(w, "fileSize");
        w.Int64(log.fileSize);
        w.EndObject();
    }
    w.EndArray();
    return out;
}

// The caller must pass a valid error pointer, as it is written to without a null check.
std::optional<QList<BackupLog>> BackupHistoryCodec::decode(const QByteArray &json, QString *error)
{
    rapidjson::Document document;
    if (!JsonSupport::parseDocument(json, &document, error))
        return std::nullopt;
    if (!document.IsArray()) {
        *error = QStringLiteral("racine : tableau attendu");
        return std::nullopt;
    }
    QList<BackupLog> history;
    history.reserve(document.Size());
    for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
        const rapidjson::Value &entry = document[i];
        const QString where = QStringLiteral("[%1]").arg(i);
        if (!entry.IsObject()) {
            *error = where + QStringLiteral(" : objet attendu");
            return std::nullopt;
        }
        const rapidjson::Value *id = member(entry, "id");
        const rapidjson::Value *date = member(entry, "date");
        const rapidjson::Value *path = member(entry, "filePath");
        const rapidjson::Value *size = member(entry, "fileSize");
        const auto uuid = id ? parseUuid(*id) : std::nullopt;
        // The date may be written as an integer or a decimal, but the size must be an integer: 12
        // is taken, 12.0 is refused.
        if (!uuid || !date || !date->IsNumber() || !path || !path->IsString() || !size || !size->IsInt64()) {
            *error = where + QStringLiteral(" : entrée incomplète ou mal typée");
            return std::nullopt;
        }
        history.append(
            BackupLog { *uuid, Timestamp::fromReferenceSeconds(date->GetDouble()), stringOf(*path), size->GetInt64() });
    }
    return history;
}
