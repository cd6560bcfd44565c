#include "backups/BackupService.h"

#include "backups/WorkFolder.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Workspace.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/SyncService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{

// Seconds since 1970 in the shortest form that reads back as the same double, always with a
// "." ("1797587467.0", "1797587467.25").
QString snapshotSeconds(double seconds)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

namespace
{

// Beside a snapshot, "<snapshot>.kept": the one taken before a loss received from elsewhere.
const QLatin1String kKeptMarker(".kept");

} // namespace

std::optional<Timestamp> autoBackupTime(const QString &fileName)
{
    // Exactly the form autoBackupFileName writes: a file the user put there under another
    // name is theirs, and the clean-up neither counts nor removes it.
    static const QLatin1String prefix("AutoBackup-");
    static const QLatin1String suffix(".vornbackup");
    if (!fileName.startsWith(prefix) || !fileName.endsWith(suffix))
        return std::nullopt;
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
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return Timestamp::fromReferenceSeconds(value - Timestamp::kReferenceOffset);
}

QString autoBackupFileName(Timestamp time)
{
    return QStringLiteral("AutoBackup-") + snapshotSeconds(time.unixSeconds()) + QStringLiteral(".vornbackup");
}

BackupService::BackupService(LinkStore &store, QObject *parent)
    : BackupService(store, Options {}, parent)
{
}

BackupService::BackupService(LinkStore &store, Options options, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_options(options)
{
    // Exports and restores that a kill interrupted leave their staging folders behind.
    WorkFolder::removeAbandoned();
    // And the partial archives they were writing, wherever they were.
    BackupWork::removeAbandonedExports(BackupWork::pendingExportsFolder());
    loadBackupHistory();
    restartAutoBackupTimer();
}

BackupService::~BackupService() = default;

Timestamp BackupService::now() const
{
    return Timestamp::fromTimePoint(m_options.clock->now());
}

QString BackupService::backupHistoryFilePath() const
{
    return m_store.folder().backupHistoryPath();
}

QString BackupService::autoBackupsFolder() const
{
    return m_store.folder().autoBackupsFolder();
}

// --- the timer ---------------------------------------------------------------------------

void BackupService::setAutoBackupEnabled(bool enabled)
{
    m_autoBackupEnabled = enabled;
    emit autoBackupEnabledChanged();
    restartAutoBackupTimer();
}

void BackupService::setAutoBackupIntervalOption(AutoBackupInterval interval)
{
    m_autoBackupIntervalOption = interval;
    emit autoBackupIntervalOptionChanged();
    restartAutoBackupTimer();
}

void BackupService::restartAutoBackupTimer()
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
    m_autoBackupTimer->setInterval(static_cast<int>(std::clamp(ms, 1.0, double(std::numeric_limits<int>::max()))));
    m_autoBackupTimer->setTimerType(Qt::CoarseTimer);
    connect(m_autoBackupTimer, &QTimer::timeout, this,
        [this] { QMetaObject::invokeMethod(this, &BackupService::performAutoBackup, Qt::QueuedConnection); });
    m_autoBackupTimer->start();
}

int BackupService::autoBackupTimerInterval() const
{
    return m_autoBackupTimer ? m_autoBackupTimer->interval() : -1;
}

// --- the history -------------------------------------------------------------------------

void BackupService::setBackupHistory(QList<BackupLog> history)
{
    m_backupHistory = std::move(history);
    emit backupHistoryChanged();
}

void BackupService::addBackupLog(const QString &path)
{
    const QFileInfo info(path);
    const qint64 size = info.exists() && info.isFile() ? info.size() : 0;
    QList<BackupLog> history = m_backupHistory;
    history.prepend(BackupLog { QUuid::createUuid(), now(), path, size });
    setBackupHistory(std::move(history));
    // The data folder is made by the first write into it.
    QString error;
    Paths::makePrivatePath(m_store.folder().vornFolder(), &error);
    const SafeFile::Result written
        = SafeFile::write(backupHistoryFilePath(), BackupHistoryCodec::encode(m_backupHistory));
    if (!written)
        Console::log(QStringLiteral("⚠️ Erreur historique :"), written.error);
}

void BackupService::loadBackupHistory()
{
    const QString path = backupHistoryFilePath();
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
    return !lastBackupDate || now.referenceSeconds() - lastBackupDate->referenceSeconds() > kThreeDays;
}

bool BackupService::isBackupOverdue() const
{
    return ::isBackupOverdue(m_store.lastBackupDate(), now());
}

// --- exports and restores ----------------------------------------------------------------

BackupWork::ExportRequest BackupService::exportRequest(const QString &destination) const
{
    const DataFolder &folder = m_store.folder();
    return { destination, BackupWork::pendingExportsFolder(),
        SavedData { m_store.items(), m_store.categories(), now() }, folder.attachmentsFolder(),
        { folder.dataFilePath(), backupHistoryFilePath() } };
}

BackupOutcome BackupService::exportBackupTo(const QString &destination)
{
    // An archive of the store while it loads would hold no fiche.
    if (m_store.isLoading())
        return { false, LinkStore::loadingRefusal(), false, {} };
    return finishExport(destination, BackupWork::writeArchive(exportRequest(destination)));
}

BackupOutcome BackupService::finishExport(const QString &destination, const BackupWork::ExportResult &result)
{
    if (m_store.isLoading())
        return { false, LinkStore::loadingRefusal(), false, {} };
    if (result.cancelled)
        return { false, result.error, true, {} };
    if (!result.ok) {
        Console::log(QStringLiteral("❌ Erreur export :"), result.error);
        return { false, result.error, false, {} };
    }
    m_store.setLastBackupDate(now());
    addBackupLog(QFileInfo(destination).absoluteFilePath());
    return { true, {}, false, result.leftOut };
}

RestoreOutcome BackupService::restoreBackup(const QString &archivePath)
{
    // Before the archive's attachments are put in the folder.
    if (m_store.isLoading())
        return { BackupWork::RestoreResult::Outcome::failed, LinkStore::loadingRefusal() };
    const QString folder = m_store.folder().attachmentsFolder();
    return applyRestore(
        BackupWork::readArchive(archivePath, folder, {}, BackupWork::namedCopies(m_store.items(), folder)));
}

RestoreOutcome BackupService::applyRestore(BackupWork::RestoreResult result)
{
    if (result.outcome != BackupWork::RestoreResult::Outcome::restored)
        return { result.outcome, result.error };
    if (m_store.isLoading())
        return { BackupWork::RestoreResult::Outcome::failed, LinkStore::loadingRefusal() };
    m_store.dismissDataFileReadError();
    // A restore keeps the archive's categories in code-point order.
    Collection::sortCodePoint(result.data.categories);
    m_store.replaceAll(std::move(result.data.items), std::move(result.data.categories), result.data.lastBackupDate);
    return { result.outcome, {} };
}

// --- snapshots ---------------------------------------------------------------------------

void BackupService::performAutoBackup()
{
    if (writeSnapshot().isEmpty())
        return;
    m_store.setLastBackupDate(now());
    cleanOldAutoBackups();
}

QString BackupService::snapshotBeforeLoss()
{
    // The store is about to take in another version: nothing of it may change here, not even
    // the date of the last backup, which would be a save of its own.
    const QString path = writeSnapshot();
    if (!path.isEmpty()) {
        Console::log(QStringLiteral("📸 Instantané pris avant une perte reçue :"), path);
        // The last good state before the loss: kept beside the ten the timer turns over, on
        // every machine that shares the folder, until the next loss takes its place.
        const QDir folder(autoBackupsFolder());
        for (const QString &marker :
            folder.entryList({ QStringLiteral("*") + kKeptMarker }, QDir::Files | QDir::Hidden)) {
            if (autoBackupTime(marker.chopped(kKeptMarker.size())))
                QFile::remove(folder.filePath(marker));
        }
        if (!SafeFile::write(path + kKeptMarker, QByteArray()))
            Console::log(QStringLiteral("❌ Auto-backup error:"), path + kKeptMarker);
        cleanOldAutoBackups();
    }
    return path;
}

void BackupService::watchForLosses(SyncService &sync)
{
    connect(&sync, &SyncService::lossAhead, this, &BackupService::snapshotBeforeLoss, Qt::DirectConnection);
}

QString BackupService::writeSnapshot()
{
    // While the data file could not be read, the state is empty by accident: snapshots of it
    // would push the last good ones out of the ten kept. While the store loads it is empty too.
    if (m_store.holdsUnreadableDataFile() || m_store.isLoading())
        return {};
    const QString folder = autoBackupsFolder();
    QString error;
    if (!Paths::makePrivatePath(folder, &error)) {
        Console::log(QStringLiteral("❌ Auto-backup error:"), error);
        return {};
    }
    Timestamp takenAt = now();
    // Two in one instant (a loss just after the timer's) keep apart.
    while (QFileInfo::exists(QDir(folder).filePath(autoBackupFileName(takenAt))))
        takenAt = Timestamp::fromReferenceSeconds(takenAt.referenceSeconds() + 0.001);
    const QString path = QDir(folder).filePath(autoBackupFileName(takenAt));
    const SavedData snapshot { m_store.items(), m_store.categories(), takenAt };
    const SafeFile::Result written = SafeFile::write(path, DataFileCodec::encode(snapshot));
    if (!written) {
        Console::log(QStringLiteral("❌ Auto-backup error:"), written.error);
        return {};
    }
    addBackupLog(path);
    return path;
}

void BackupService::cleanOldAutoBackups()
{
    const QDir folder(autoBackupsFolder());
    if (!folder.exists())
        return;
    SafeFile::removeLeftoversIn(folder.path());
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    struct Snapshot {
        QFileInfo info;
        qint64 created; // ms since 1970; lowest when unknown
        Timestamp named; // the time in its name
    };
    std::vector<Snapshot> snapshots;
    for (const QFileInfo &info : entries) {
        // A marker whose snapshot went goes too.
        if (info.fileName().endsWith(kKeptMarker) && autoBackupTime(info.fileName().chopped(kKeptMarker.size()))
            && info.isFile() && !QFileInfo::exists(info.absoluteFilePath().chopped(kKeptMarker.size())))
            QFile::remove(info.absoluteFilePath());
    }
    for (const QFileInfo &info : entries) {
        const std::optional<Timestamp> named = autoBackupTime(info.fileName());
        if (!info.isFile() || info.isSymLink() || !named)
            continue;
        // The snapshot taken before a loss is neither counted nor removed.
        if (QFileInfo::exists(info.absoluteFilePath() + kKeptMarker))
            continue;
        // Where the file system keeps no creation time, the last change stands in for it, so
        // that the newest snapshots are still the ones kept.
        QDateTime created = info.birthTime();
        if (!created.isValid())
            created = info.lastModified();
        snapshots.push_back(
            { info, created.isValid() ? created.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), *named });
    }
    // Files made within one tick of the file system's clock share a creation time; the time
    // they were named for then tells which is newer, rather than the folder's listing order.
    std::stable_sort(snapshots.begin(), snapshots.end(), [](const Snapshot &a, const Snapshot &b) {
        return a.created != b.created ? a.created > b.created : a.named > b.named;
    });
    constexpr size_t kKept = 10;
    for (size_t i = kKept; i < snapshots.size(); ++i)
        QFile::remove(snapshots[i].info.absoluteFilePath());
}

void BackupService::openAutoBackupsFolder(Workspace &workspace)
{
    if (m_store.folder().root().isEmpty()) {
        Console::log(QStringLiteral("⚠️ Impossible de trouver Application Support"));
        return;
    }
    const QString folder = autoBackupsFolder();
    QString error;
    if (!Paths::makePrivatePath(folder, &error))
        Console::log(QStringLiteral("❌ Impossible de créer le dossier AutoBackups :"), error);
    workspace.reveal(folder);
}

std::optional<SnapshotInfo> BackupService::newestReadableSnapshot() const
{
    // Newest first, so that only snapshots newer than the first that decodes are read.
    const QDir folder(autoBackupsFolder());
    std::vector<std::pair<Timestamp, QString>> dated;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (const std::optional<Timestamp> date = autoBackupTime(name))
            dated.emplace_back(*date, name);
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[date, name] : dated) {
        const DataFolder::Loaded snapshot = DataFolder::readFile(folder.filePath(name));
        if (snapshot.outcome == DataFolder::Loaded::Outcome::read)
            return SnapshotInfo { folder.filePath(name), date, snapshot.data.items.size() };
    }
    return std::nullopt;
}

bool BackupService::restoreSnapshot(const QString &path, QString *error)
{
    if (m_store.isLoading()) {
        *error = LinkStore::loadingRefusal();
        return false;
    }
    DataFolder::Loaded snapshot = DataFolder::readFile(path);
    if (snapshot.outcome != DataFolder::Loaded::Outcome::read) {
        *error = snapshot.error;
        return false;
    }
    SavedData &data = snapshot.data;
    Collection::sortLocale(data.categories);
    m_store.dismissDataFileReadError();
    m_store.replaceAll(std::move(data.items), std::move(data.categories), data.lastBackupDate);
    return true;
}
