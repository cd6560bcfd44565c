#pragma once

#include "records/Timestamp.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

// One entry of the backup history.
struct BackupLog {
    QUuid id;
    Timestamp date;
    QString filePath;
    qint64 fileSize = 0;

    friend bool operator==(const BackupLog &, const BackupLog &) = default;
};

// The automatic-backup intervals; the raw value is a number of seconds.
enum class AutoBackupInterval { fiveMinutes, fifteenMinutes, oneHour, oneDay };

inline constexpr std::array kAllAutoBackupIntervals { AutoBackupInterval::fiveMinutes,
    AutoBackupInterval::fifteenMinutes, AutoBackupInterval::oneHour, AutoBackupInterval::oneDay };

double autoBackupIntervalSeconds(AutoBackupInterval interval);
std::optional<AutoBackupInterval> autoBackupIntervalFromSeconds(double seconds);
QString autoBackupIntervalLabel(AutoBackupInterval interval);

// Whether the last backup is more than three days old (elapsed time); never backed up counts
// as overdue, a date in the future does not.
bool isBackupOverdue(std::optional<Timestamp> lastBackupDate, Timestamp now);

// The history file "BackupHistory.json": a compact JSON array, newest first.
namespace BackupHistoryCodec
{
QByteArray encode(const QList<BackupLog> &history);
std::optional<QList<BackupLog>> decode(const QByteArray &json, QString *error);
} // namespace BackupHistoryCodec
