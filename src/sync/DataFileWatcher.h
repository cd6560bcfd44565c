#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Notices changes in a data folder that something else writes too, such as a sync engine
// carrying it between machines: the data file, the folder it is in (conflict copies, a file
// replaced by a rename) and the attachments folder. It reads nothing and writes nothing; it
// tells, once things have been quiet for a while (setDelay), that the folder changed.
class DataFileWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DataFileWatcher)

public:
    explicit DataFileWatcher(QObject *parent = nullptr);

    // The wait between a change the file system reports and changed().
    void setDelay(int milliseconds);
    int delay() const { return m_quiet.interval(); }
    // Watches these; an empty path is left out, one that does not exist yet is watched once
    // it does (call watch() again after changed()).
    void watch(const QString &dataFile, const QString &dataFolder, const QString &attachmentsFolder);
    // Watches again what appeared since watch() (a file replaced by a rename drops out of the
    // watch; a folder made since was not watched).
    void rewatch();
    // Tells changed() after the delay, as if the file system had reported a change.
    void schedule();
    // The same, after the delay even when one is pending.
    void scheduleAgain();

signals:
    void changed();

private:
    QFileSystemWatcher m_watcher;
    QTimer m_quiet;
    QString m_dataFile;
    QString m_dataFolder;
    QString m_attachmentsFolder;
};
