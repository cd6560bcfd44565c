#include "sync/DataFileWatcher.h"

#include <QFileInfo>

namespace
{

constexpr int kDefaultDelay = 2000;

} // namespace

DataFileWatcher::DataFileWatcher(QObject *parent)
    : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kDefaultDelay);
    connect(&m_quiet, &QTimer::timeout, this, &DataFileWatcher::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &DataFileWatcher::schedule);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DataFileWatcher::schedule);
}

void DataFileWatcher::setDelay(int milliseconds)
{
    m_quiet.setInterval(milliseconds);
}

void DataFileWatcher::watch(const QString &dataFile, const QString &dataFolder, const QString &attachmentsFolder)
{
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_dataFile = dataFile;
    m_dataFolder = dataFolder;
    m_attachmentsFolder = attachmentsFolder;
    rewatch();
}

void DataFileWatcher::rewatch()
{
    // A file replaced by a rename (as every safe write, ours and the engines', does) drops out
    // of the watch; the folder's change puts it back in. The attachments folder is made by the
    // first attachment or brought by the sync engine.
    for (const QString &folder : { m_dataFolder, m_attachmentsFolder }) {
        if (!folder.isEmpty() && !m_watcher.directories().contains(folder) && QFileInfo(folder).isDir())
            m_watcher.addPath(folder);
    }
    if (!m_dataFile.isEmpty() && !m_watcher.files().contains(m_dataFile) && QFileInfo::exists(m_dataFile))
        m_watcher.addPath(m_dataFile);
}

void DataFileWatcher::schedule()
{
    if (!m_quiet.isActive())
        m_quiet.start();
}

void DataFileWatcher::scheduleAgain()
{
    m_quiet.start();
}
