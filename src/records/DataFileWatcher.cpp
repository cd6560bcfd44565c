#include "records/DataFileWatcher.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

constexpr int kDefaultDelay = 2000;

const QString kDataFileStem = QStringLiteral("VornData");

// A version of the collection in a file; nullopt with `error` set when it does not read or
// decode (half written, say).
std::optional<SavedData> readVersion(const QString &path, QByteArray *bytes, QString *error)
{
    if (!SafeFile::read(path, bytes, error))
        return std::nullopt;
    return DataFileCodec::decode(*bytes, error);
}

QString autoBackupsFolder(const DataFolder &folder)
{
    return QDir(folder.vornFolder()).filePath(QStringLiteral("AutoBackups"));
}

} // namespace

DataFileWatcher::DataFileWatcher(LinkStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    m_check.setSingleShot(true);
    m_check.setInterval(kDefaultDelay);
    connect(&m_check, &QTimer::timeout, this, &DataFileWatcher::checkNow);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &DataFileWatcher::scheduleCheck);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DataFileWatcher::scheduleCheck);
    connect(&m_store, &LinkStore::folderSwitched, this, &DataFileWatcher::watchFolder);
    // What changed while the store was loading (a sync engine writing meanwhile, say) is
    // looked at once the fiches are in.
    connect(&m_store, &LinkStore::loadingChanged, this, [this] {
        if (!m_store.isLoading())
            scheduleCheck();
    });
    m_store.setTracksRevisions(true);
    m_store.setBeforeSave([this] {
        if (checkDataFile())
            return true;
        scheduleRetry();
        return false;
    });
    watchFolder();
    if (m_store.folder().holdsUnreadableFile())
        scheduleCheck();
}

DataFileWatcher::~DataFileWatcher()
{
    m_store.setBeforeSave({});
    m_store.setTracksRevisions(false);
}

void DataFileWatcher::setDelay(int milliseconds)
{
    m_check.setInterval(milliseconds);
}

void DataFileWatcher::watchFolder()
{
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    const DataFolder &folder = m_store.folder();
    m_watcher.addPath(folder.vornFolder());
    // Made by the first attachment or brought by the sync engine: watched once it is there.
    if (QFileInfo(folder.attachmentsPath()).isDir())
        m_watcher.addPath(folder.attachmentsPath());
    // A file replaced by a rename (as every safe write, ours and the engines', does) drops out
    // of the watch; the folder's change puts it back in.
    if (QFileInfo::exists(folder.dataFilePath()))
        m_watcher.addPath(folder.dataFilePath());
    m_attempts.clear();
}

bool DataFileWatcher::isConflictCopyName(const QString &name)
{
    return name.startsWith(kDataFileStem) && name.endsWith(QStringLiteral(".json"))
        && name.contains(QStringLiteral("conflict"), Qt::CaseInsensitive)
        && name != kDataFileStem + QStringLiteral(".json");
}

void DataFileWatcher::scheduleCheck()
{
    if (!m_check.isActive())
        m_check.start();
}

void DataFileWatcher::scheduleRetry()
{
    m_check.start();
    emit retryScheduled();
}

bool DataFileWatcher::attemptLeft(const QString &path)
{
    return ++m_attempts[path] < kMaxAttempts;
}

void DataFileWatcher::keepAside(const QString &path, const QString &reason)
{
    const QString folder = autoBackupsFolder(m_store.folder());
    Paths::makePrivatePath(folder);
    QString target = QDir(folder).filePath(Paths::firstFreeName(folder, QFileInfo(path).fileName()));
    if (!QFile::rename(path, target)) {
        const SafeFile::Result copied = SafeFile::copy(path, target);
        if (!copied) {
            Console::log(
                QStringLiteral("❌ Impossible de mettre de côté :"), path + QStringLiteral(" : ") + copied.error);
            return;
        }
        QFile::remove(path);
    }
    SafeFile::syncDirectory(folder);
    Console::log(reason, target);
}

bool DataFileWatcher::checkDataFile()
{
    DataFolder &folder = m_store.folder();
    const QString path = folder.dataFilePath();
    // A file that did not decode at start may have been in transit: it is read again, and the
    // saves wait meanwhile, so that an empty state never replaces it on every machine.
    const bool unreadable = folder.holdsUnreadableFile();
    if (!unreadable && !folder.changedOnDisk()) {
        m_attempts.remove(path);
        return true;
    }
    QByteArray bytes;
    QString error;
    if (!QFileInfo::exists(path)) {
        // Gone (deleted elsewhere, or in the middle of an engine's replace): the next save
        // writes the state again, nothing is taken as deleted.
        m_attempts.remove(path);
        return true;
    }
    std::optional<SavedData> theirs = readVersion(path, &bytes, &error);
    if (!theirs) {
        if (attemptLeft(path)) {
            Console::log(QStringLiteral("⚠️ Fichier de données illisible pour l’instant :"), error);
            return false;
        }
        // Still unreadable since the start: the store's own handling (the file is moved aside
        // at the first save) takes over; the count stays spent.
        if (unreadable)
            return true;
        // Not a file in transit: kept, and the store's state is written in its place.
        keepAside(path, QStringLiteral("⚠️ Fichier de données illisible conservé sous :"));
        m_attempts.remove(path);
        return true;
    }
    m_attempts.remove(path);
    folder.noteRead(bytes);
    m_store.takeMerged(std::move(*theirs), true);
    if (unreadable)
        m_store.dismissDataFileReadError();
    return true;
}

void DataFileWatcher::checkConflictCopies()
{
    const QDir folder(m_store.folder().vornFolder());
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (!isConflictCopyName(name))
            continue;
        const QString path = folder.filePath(name);
        QByteArray bytes;
        QString error;
        std::optional<SavedData> theirs = readVersion(path, &bytes, &error);
        if (!theirs) {
            if (attemptLeft(path)) {
                scheduleRetry();
                continue;
            }
            keepAside(path, QStringLiteral("⚠️ Copie de conflit illisible conservée sous :"));
            m_attempts.remove(path);
            continue;
        }
        m_attempts.remove(path);
        m_store.takeMerged(std::move(*theirs), false);
        // Only once the merged state is in the data file: a failed save keeps the copy here, to
        // be merged again.
        if (!m_store.hasUnsavedChanges() && !m_store.savePending())
            keepAside(path, QStringLiteral("🔄 Copie de conflit fusionnée, conservée sous :"));
    }
}

void DataFileWatcher::checkNow()
{
    m_check.stop();
    // Until the store holds what the data file held, there is nothing to merge with: the end
    // of the loading checks again.
    if (m_store.isLoading())
        return;
    const DataFolder &folder = m_store.folder();
    if (!m_watcher.files().contains(folder.dataFilePath()) && QFileInfo::exists(folder.dataFilePath()))
        m_watcher.addPath(folder.dataFilePath());
    const QString attachments = folder.attachmentsPath();
    if (!m_watcher.directories().contains(attachments) && QFileInfo(attachments).isDir())
        m_watcher.addPath(attachments);
    if (!checkDataFile()) {
        scheduleRetry();
        return;
    }
    checkConflictCopies();
    if (m_store.adoptLocalCopies() > 0)
        Console::log(QStringLiteral("📎 Pièces jointes retrouvées dans le dossier local"));
    if (m_store.savePending())
        m_store.save();
}
