#pragma once

#include "platform/SafeFile.h"
#include "records/Records.h"

#include <QByteArray>
#include <QDateTime>
#include <QLatin1String>
#include <QString>

#include <optional>

// The names of a data folder's layout, spelled here only:
//   <root>/Vorn/VornData.json        the data file
//   <root>/Vorn/VornData.lock        the lock of the running Vorn
//   <root>/Vorn/BackupHistory.json   the history of backups
//   <root>/Vorn/AutoBackups/         the snapshots, and files a sync engine left that were set aside
//   <root>/Vorn/Vorn_Trash/<id>/     the copies of a deleted fiche, while its deletion can be undone
//                                    by another machine's version (see Stamps.h)
//   <root>/Vorn_Attachments/         the attachment copies, the only place Vorn deletes files from,
//                                    with the trash
namespace DataLayout
{
inline constexpr QLatin1String vornFolder("Vorn");
inline constexpr QLatin1String dataFileStem("VornData");
inline constexpr QLatin1String dataFile("VornData.json");
inline constexpr QLatin1String lockFile("VornData.lock");
inline constexpr QLatin1String backupHistoryFile("BackupHistory.json");
inline constexpr QLatin1String autoBackupsFolder("AutoBackups");
inline constexpr QLatin1String attachmentsFolder("Vorn_Attachments");
// Where this machine's running exports note their partial files (see BackupWork): always in the
// Vorn folder of the application-support directory, never in a moved, synced one.
inline constexpr QLatin1String pendingExportsFolder("PendingExports");
// The journal of a data-folder move under way (see DataFolderMove), in the same local folder.
inline constexpr QLatin1String pendingMoveFile("PendingMove.txt");
inline constexpr QLatin1String trashFolder("Vorn_Trash");
} // namespace DataLayout

// The folder a collection is kept in, and the file work on it: the data file, read at start and
// rewritten whole after every change, and the attachment copies (see DataLayout). Its paths are
// only computed: folders are made where something is written into them.
class DataFolder
{
public:
    // What the file system tells of the data file, and the hash of its content when known.
    struct FileStamp {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        // Which file it is (see Paths::fileIdentity): a file renamed into its place has another,
        // whatever its size and time.
        quint64 identity = 0;
        // Of the bytes last written or read; empty when not known.
        QByteArray hash;
        // Of the file as it is now; no hash.
        static FileStamp of(const QString &path);
        bool sameEntry(const FileStamp &other) const
        {
            return exists == other.exists && size == other.size && modified == other.modified
                && identity == other.identity;
        }
    };
    // The content hash of bytes, as FileStamp keeps it.
    static QByteArray contentHash(QByteArrayView bytes);

    explicit DataFolder(QString root);

    const QString &root() const { return m_root; }
    QString vornFolder() const;
    QString dataFilePath() const;
    QString attachmentsFolder() const;
    QString autoBackupsFolder() const;
    QString trashFolder() const;
    QString backupHistoryPath() const;
    QString lockFilePath() const;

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
        // The fiches read, once more, in a list of their own: for whoever keeps the file's state
        // beside the collection (see SaveGuard), so that the collection's first change copies
        // nothing. Set by LinkStore's loading only.
        QList<LinkItem> itemsAsRead;
    };
    // Reads the data file, first removing what an interrupted save or copy left beside it. An
    // unreadable file stays untouched until the first save moves it aside.
    Loaded load();
    // The two halves of load(). read() does the file work and changes nothing of the folder
    // object, so it can run on a worker thread; adopt() then takes its outcome (and logs it) on
    // the thread that owns the folder.
    Loaded read() const;
    void adopt(const Loaded &loaded);
    // Reads and decodes a file of the data file's form (the data file, a version a sync engine
    // left beside it, a snapshot): the one reader of that form. Touches nothing else, on any thread.
    // Only a regular file of at most kMaxFileSize bytes is read; a link is followed for the data
    // file alone (its user may have linked it on purpose), never for any other name.
    static Loaded readFile(const QString &path);
    // Reads the file's bytes under the same rules.
    static bool readBytes(const QString &path, QByteArray *bytes, QString *error);
    static constexpr qint64 kMaxFileSize = qint64(2) << 30;

    // One write of the data file, prepared on the folder's thread and run on any thread: it
    // touches nothing of the folder object. finish() then takes its outcome on the folder's thread.
    struct Write {
        QString path;
        SavedData state;
        // When set, the file is written only while it is still this one (see changedSince).
        std::optional<FileStamp> expected;
        // The file there could not be read at start: it is moved aside first, never overwritten.
        bool setAsideFirst = false;
    };
    struct Written {
        SafeFile::Result result;
        // The file was no longer the expected one: nothing was written.
        bool changedUnderneath = false;
        // Of the file written.
        FileStamp stamp;
    };
    Write prepareWrite(SavedData state, bool guarded) const;
    static Written write(const Write &write);
    void finish(const Written &written);

    // Whether the data file there could not be read and has not been moved aside yet.
    bool holdsUnreadableFile() const { return m_unreadable; }
    // The data file as this folder last read or wrote it; a different stamp now means that
    // something else (a sync engine, another machine) wrote it.
    const FileStamp &knownStamp() const { return m_known; }
    // Takes the file as read with this stamp (so a file that could not be read at start is no
    // longer held unreadable).
    void noteRead(const FileStamp &stamp);
    // Whether the file at `path` differs from `known`: a different entry whose content is not
    // the one last written or read. Touches nothing, on any thread.
    static bool changedSince(const QString &path, const FileStamp &known);

    // Whether a path names an entry directly inside the attachments folder.
    bool isInsideAttachmentsFolder(const QString &path) const;
    // Copies a file into `folder` (made when missing) under the first free name. Only regular
    // files (or links to one) are copied: a FIFO would block for good and a device such as
    // /dev/zero never ends. It touches nothing but the new file, so it can run on a worker thread.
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

    // The copies of a deleted fiche that none of `items` names move into the trash, under the
    // fiche's id; the sync engine carries them as any file.
    void moveToTrash(const QUuid &itemId, const QList<Attachment> &attachments, const QList<LinkItem> &items) const;
    // The copies in the trash that one of `items` names (a fiche kept by a merge, or brought
    // back, or a conflict copy of it): each goes back into the attachments folder under its name,
    // and the records are pointed at it. Returns how many went back.
    int restoreFromTrash(QList<LinkItem> &items) const;
    // Ids with copies in the trash.
    QStringList trashedIds() const;
    // A removed attachment's copy, kept for an undo in a folder of its own under its fiche's
    // (<id>/<attachment id>/, beside the copies a deletion keeps there by name), unless one of
    // `items` names it.
    void keepForUndo(const QUuid &itemId, const Attachment &attachment, const QList<LinkItem> &items) const;
    // The copies kept for an undo that these fiches' attachments are: each goes back into the
    // attachments folder (under a free name, if another copy took its own), and the records are
    // pointed at it. Returns how many went back.
    int putBackForUndo(QList<LinkItem> &items) const;
    // The copies kept for an undo, for good: those of these (fiche, attachment) ids, or all of
    // them (a new run has no history to undo).
    void discardUndoCopies(const QList<std::pair<QUuid, QUuid>> &copies) const;
    void discardAllUndoCopies() const;
    // The copies kept for a deletion, for good, unless one of `items` is that fiche.
    void discardTrash(const QUuid &itemId, const QList<LinkItem> &items) const;

private:
    static bool setAsideUnreadableFile(const QString &path, QString *error);

    QString m_root;
    bool m_unreadable = false;
    FileStamp m_known;
};
