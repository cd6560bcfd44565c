#pragma once

#include "platform/SafeFile.h"
#include "records/Records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The folder a collection is kept in, and the file work on it: the data file, read at start and
// rewritten whole after every change, and the attachment copies. Its layout:
//   <root>/Vorn/VornData.json     the data file
//   <root>/Vorn/...               the other files of Vorn's own (the backups keep theirs there)
//   <root>/Vorn_Attachments/      the attachment copies, the only place Vorn deletes files from
class DataFolder
{
public:
    // What the file system tells of the data file, and the hash of its content when known.
    struct FileStamp {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        // Of the bytes last written or read; empty when not known.
        QByteArray hash;
        // Of the file as it is now; no hash.
        static FileStamp of(const QString &path);
        bool sameEntry(const FileStamp &other) const
        {
            return exists == other.exists && size == other.size && modified == other.modified;
        }
    };
    // The content hash of bytes, as FileStamp keeps it.
    static QByteArray contentHash(QByteArrayView bytes);

    explicit DataFolder(QString root);

    const QString &root() const { return m_root; }
    // Computing these creates the folders when needed; a failure shows in the read or the
    // write that follows.
    QString vornFolder() const;
    QString dataFilePath() const;
    QString attachmentsFolder() const;
    // The same without making it.
    QString attachmentsPath() const;

    struct Loaded {
        enum class Outcome { read, absent, unreadable };
        Outcome outcome = Outcome::absent;
        SavedData data;
        // Why the file could not be opened or decoded.
        QString error;
        // The file's text differs from what writing its state would give (values filled in).
        bool needsRewrite = false;
        // The entry read, for knownStamp() once adopted; unset when the file could not be opened.
        std::optional<FileStamp> stamp;
    };
    // Reads the data file, first removing what an interrupted save or copy left beside it. An
    // unreadable file stays untouched until the first save moves it aside.
    Loaded load();
    // The two halves of load(). read() does the file work and changes nothing of the folder
    // object, so it can run on a worker thread; adopt() then takes its outcome (and logs it) on
    // the thread that owns the folder.
    Loaded read() const;
    void adopt(const Loaded &loaded);
    // Writes the state whole, atomically.
    SafeFile::Result save(const SavedData &data);
    // Whether the data file there could not be read and has not been moved aside yet.
    bool holdsUnreadableFile() const { return m_unreadable; }
    // The data file as this folder last read or wrote it; a different stamp now means that
    // something else (a sync engine, another machine) wrote it.
    const FileStamp &knownStamp() const { return m_known; }
    // Takes the file as it is now as read, its content having these bytes (so a file that could
    // not be read at start is no longer held unreadable).
    void noteRead(const QByteArray &bytes);
    // Whether the data file now differs from knownStamp(): a different entry whose content is
    // not the one last written or read.
    bool changedOnDisk() const;

    // Whether a path names an entry directly inside the attachments folder.
    bool isInsideAttachmentsFolder(const QString &path) const;
    // Copies a file into `folder` under the first free name. Only regular files (or links to
    // one) are copied: a FIFO would block for good and a device such as /dev/zero never ends.
    // It touches nothing but the new file, so it can run on a worker thread.
    struct AttachmentCopy {
        SafeFile::Result result;
        QString copyPath;
    };
    static AttachmentCopy copyForAttachment(
        const QString &sourcePath, const QString &folder, const SafeFile::CopyProgress &progress = {});
    // Whether one of these fiches' attachments names this copy.
    static bool isCopyNamed(const QString &path, const QList<LinkItem> &items);
    // Deletes a copy of the attachments folder that none of `items` names. Records can come
    // from a hand-edited file or another machine's backup: nothing outside the folder goes.
    void deleteCopy(const QString &path, const QList<LinkItem> &items) const;
    // Files of the attachments folder that none of `items` names.
    QStringList unattachedCopies(const QList<LinkItem> &items) const;

private:
    bool setAsideUnreadableFile(QString *error);

    QString m_root;
    bool m_unreadable = false;
    FileStamp m_known;
};
