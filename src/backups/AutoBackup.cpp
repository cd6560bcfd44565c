// Automatic snapshots, the backup history and the last backup date.
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Workspace.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace
{

// Seconds since 1970 in the shortest form that reads back as the same double, always with a
// "." ("1797587467.0", "1797587467.25").
QString snapshotSeconds(double seconds)
{
    char buffer[64];
    // The fixed format rules out an exponent such as "1.5e+09", which autoBackupTime would refuse.
    // No terminating zero is written, so the text's length comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // A whole second comes out as "1797587467"; without the added ".0" autoBackupTime would find
    // no dot and the clean-up would pass over the program's own snapshot.
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

std::optional<Timestamp> autoBackupTime(const QString &fileName)
{
    // Exactly the form autoBackupFileName writes: a file the user put there under another
    // name is theirs, and the clean-up neither counts nor removes it.
    static const QLatin1String prefix("AutoBackup-");
    static const QLatin1String suffix(".vornbackup");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return std::nullopt;
    // What stands between prefix and suffix: "1797587467.25" for
    // "AutoBackup-1797587467.25.vornbackup". The two cannot overlap, since the prefix holds no
    // dot; with nothing between them the view is empty and is refused below for want of a dot.
    const QStringView seconds
        = QStringView(fileName).mid(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    const qsizetype dot = seconds.indexOf(QLatin1Char('.'));
    const auto digits = [](QStringView part) {
        return !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    };
    if (dot < 0 || !digits(seconds.left(dot)) || !digits(seconds.mid(dot + 1)))
        return std::nullopt;
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    // Digits alone do not ensure a usable number: a long enough run of them overflows a double.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // The name counts from 1970 and Timestamp from its own reference date, hence the offset.
    return Timestamp::fromReferenceSeconds(value - Timestamp::kReferenceOffset);
}

QString autoBackupFileName(Timestamp time)
{
    // unixSeconds here and the offset subtracted in autoBackupTime must stay inverse to each
    // other, or the names written would read back as other dates.
    return QStringLiteral("AutoBackup-") + snapshotSeconds(time.unixSeconds()) + QStringLiteral(".vornbackup");
}

// Builds a new timer on each call, so the wait starts again from the full interval. With backups
// disabled the pointer stays null, which autoBackupTimerInterval reports as -1.
void LinkStore::restartAutoBackupTimer()
{
    if (m_autoBackupTimer) {
        m_autoBackupTimer->stop();
        delete m_autoBackupTimer;
        m_autoBackupTimer = nullptr;
    }
    if (!m_autoBackupEnabled)
        return;
    m_autoBackupTimer = new QTimer(this);
    const double ms = autoBackupIntervalSeconds(m_autoBackupIntervalOption) * 1000.0 * m_options.timerScale;
    // One hour at scale 1 gives 3,600,000 ms. The clamp keeps a tiny scale from giving 0, which
    // would fire without pause, and a large one from overflowing the cast to int.
    m_autoBackupTimer->setInterval(static_cast<int>(std::clamp(ms, 1.0, double(std::numeric_limits<int>::max()))));
    m_autoBackupTimer->setTimerType(Qt::CoarseTimer);
    // The queued call starts the backup once the timeout signal has been delivered, so nothing the
    // backup sets off can delete the timer from inside its own signal.
    connect(m_autoBackupTimer, &QTimer::timeout, this,
        [this] { QMetaObject::invokeMethod(this, &LinkStore::performAutoBackup, Qt::QueuedConnection); });
    m_autoBackupTimer->start();
}

int LinkStore::autoBackupTimerInterval() const
{
    return m_autoBackupTimer ? m_autoBackupTimer->interval() : -1;
}

// The file is written first; the date, the history and the clean-up follow only if that succeeded.
// A failed backup therefore neither counts as the last one nor costs an older snapshot.
void LinkStore::performAutoBackup()
{
    // While the data file could not be read, the state is empty by accident: snapshots of it
    // would push the last good ones out of the ten kept.
    if (m_dataFileUnreadable)
        return;
    const QString folder = autoBackupsFolderURL();
    QString error;
    if (!Paths::makePrivatePath(folder, &error)) {
        Console::log(QStringLiteral("❌ Auto-backup error:"), error);
        return;
    }
    // One clock reading serves both the file name and the snapshot's content, so the two agree.
    const Timestamp now = Timestamp::now();
    const QString path = QDir(folder).filePath(autoBackupFileName(now));
    const SavedData snapshot { m_items, m_categories, now };
    const SafeFile::Result written = SafeFile::write(path, DataFileCodec::encode(snapshot));
    if (!written) {
        Console::log(QStringLiteral("❌ Auto-backup error:"), written.error);
        return;
    }
    setLastBackupDate(Timestamp::now());
    addBackupLog(path);
    cleanOldAutoBackups();
}

void LinkStore::cleanOldAutoBackups()
{
    const QDir folder(autoBackupsFolderURL());
    if (!folder.exists())
        return;
    SafeFile::removeLeftoversIn(folder.path());
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    struct Snapshot {
        QFileInfo info;
        qint64 created; // ms since 1970; lowest when unknown
    };
    std::vector<Snapshot> snapshots;
    for (const QFileInfo &info : entries) {
        // Folders, links and files under other names are left alone, and do not use up any of the
        // ten places.
        if (!info.isFile() || info.isSymLink() || !autoBackupTime(info.fileName()))
            continue;
        // Where the file system keeps no creation time, the last change stands in for it, so
        // that the newest snapshots are still the ones kept.
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        // With no date at all the lowest value sorts the file last, so it is among the first to be
        // removed.
        snapshots.push_back(
            { info, created.isValid() ? created.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min() });
    }
    std::stable_sort(
        snapshots.begin(), snapshots.end(), [](const Snapshot &a, const Snapshot &b) { return a.created > b.created; });
    constexpr size_t kKept = 10;
    // Sorted newest first, twelve snapshots lose those at indexes 10 and 11; with ten or fewer the
    // loop does not run. The history entries of removed files stay.
    for (size_t i = kKept; i < snapshots.size(); ++i)
        QFile::remove(snapshots[i].info.absoluteFilePath());
}

void LinkStore::addBackupLog(const QString &path)
{
    const QFileInfo info(path);
    // A path that is missing or not a regular file is still logged, with size 0.
    const qint64 size = info.exists() && info.isFile() ? info.size() : 0;
    QList<BackupLog> history = m_backupHistory;
    history.prepend(BackupLog { QUuid::createUuid(), Timestamp::now(), path, size });
    // Must come before the write below, which encodes m_backupHistory. If that write fails, the
    // new entry stays in memory and the error is only logged.
    setBackupHistory(std::move(history));
    const SafeFile::Result written
        = SafeFile::write(backupHistoryFileURL(), BackupHistoryCodec::encode(m_backupHistory));
    if (!written)
        Console::log(QStringLiteral("⚠️ Erreur historique :"), written.error);
}

// A file that cannot be read or decoded leaves the history in memory as it was, without a message.
void LinkStore::loadBackupHistory()
{
    const QString path = backupHistoryFileURL();
    SafeFile::removeLeftovers(path);
    QByteArray bytes;
    QString error;
    if (!SafeFile::read(path, &bytes, &error))
        return;
    if (auto history = BackupHistoryCodec::decode(bytes, &error))
        setBackupHistory(std::move(*history));
}

bool isBackupOverdue(std::optional<Timestamp> lastBackupDate, Timestamp now)
{
    constexpr double kThreeDays = 3 * 86400.0;
    // The comparison is strict: exactly 259,200 seconds is not overdue yet, one second more is.
    return !lastBackupDate || now.referenceSeconds() - lastBackupDate->referenceSeconds() > kThreeDays;
}

bool LinkStore::isBackupOverdue() const
{
    // The leading :: picks the free function; the bare name would find this member, which takes no
    // arguments.
    return ::isBackupOverdue(m_lastBackupDate, Timestamp::now());
}

void LinkStore::openAutoBackupsFolder()
{
    if (Paths::applicationSupportDirectory().isEmpty()) {
        Console::log(QStringLiteral("⚠️ Impossible de trouver Application Support"));
        return;
    }
    const QString folder = autoBackupsFolderURL();
    QString error;
    // A failure here is only logged, and the folder is still passed to reveal when there is a
    // workspace.
    if (!Paths::makePrivatePath(folder, &error))
        Console::log(QStringLiteral("❌ Impossible de créer le dossier AutoBackups :"), error);
    if (m_workspace)
        m_workspace->reveal(folder);
}
