#pragma once

#include "platform/WorkerPool.h"
#include "records/Collection.h"
#include "records/DataFolder.h"
#include "records/KnownStates.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

// The collection as the windows change it: every change goes to the in-memory collection and
// then whole into the data file of its folder. Attachment copies go only once the data file
// no longer names them.
//
// At start the data file is read and decoded on a worker thread while the windows are built
// (startLoading). Until the records are in (finishLoading) the store is loading: it holds
// nothing of the file yet, so every operation that changes data is refused, and no save can
// write the empty state over the file.
class LinkStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkStore)

public:
    // The collection kept in `folder` (see DataFolder), empty until load() reads it.
    explicit LinkStore(const QString &folder, QObject *parent = nullptr);
    ~LinkStore() override;

    const Collection &collection() const { return m_collection; }
    const QList<LinkItem> &items() const { return m_collection.items(); }
    const QStringList &categories() const { return m_collection.categories(); }
    std::optional<Timestamp> lastBackupDate() const { return m_collection.lastBackupDate(); }
    // The fiche with this id, or nullptr.
    const LinkItem *item(const QUuid &id) const { return m_collection.item(id); }
    // Every assignment saves the data file, also of the same value.
    void setLastBackupDate(std::optional<Timestamp> date);

    DataFolder &folder() { return m_folder; }
    const DataFolder &folder() const { return m_folder; }

    // Reads the data file, first removing what interrupted saves and copies left, and names the
    // copies no item names. At once: startLoading() then finishLoading().
    void load();
    // Starts that reading on a worker thread and puts the store in the loading state. The
    // records are taken on the store's thread once the decode is done, through its event loop
    // (which may start later: the work only queues its end). `beforeRead`, when given, runs on
    // the worker first; tests hold the decode there.
    void startLoading(std::function<void()> beforeRead = {});
    // Takes what the decode gave in one change and ends the loading state, waiting for the
    // decode when it is still running. Nothing when not loading.
    void finishLoading();
    bool isLoading() const { return m_loading; }
    // What an operation refused while loading answers, where it answers with a text.
    static QString loadingRefusal();

    // Returns whether the data file now holds the state; failures are logged. Refused (false,
    // with nothing to report) while loading. The hook set with setBeforeSave runs first; when
    // it returns false the save waits (savePending()) for whoever set it to call save() again.
    bool save();
    void setBeforeSave(std::function<bool()> hook) { m_beforeSave = std::move(hook); }
    bool savePending() const { return m_savePending; }

    // The state the data file held when this store last read or wrote it: what a version from
    // elsewhere built on it is merged against.
    const SavedData &base() const { return m_base; }
    // Whether saves write a revision into the data file (see Revisions.h), which a folder that
    // something else writes too needs (DataFileWatcher turns it on). Off, the file holds the
    // collection alone.
    void setTracksRevisions(bool on) { m_tracksRevisions = on; }
    // The revision of that state; none before the first save of a file that had none.
    const std::optional<Revision> &revision() const { return m_revision; }
    // Takes in a version of the collection written elsewhere (see CollectionMerge): the data
    // file as another machine or a sync engine left it, or a sync engine's conflict copy
    // (`fromDataFile` false). Its revision tells what it started from:
    //   - built on this store's last save: merged against base(), ours kept on a conflict;
    //   - made beside it: merged against the newest save both grew from (as a union, nothing
    //     deleted, when this store no longer holds that one). A data file then keeps its own
    //     versions on a conflict: the sync engine set our save aside as a conflict copy, and
    //     both machines, merging the same two versions the same way, reach the same state;
    //   - this very save or an earlier one: nothing to take;
    //   - no revision (an older Vorn's file): a data file as if built on base(), a conflict
    //     copy as a union.
    // The merged state is saved unless the data file holds it already (its revision is then
    // this store's) or a save is running, which writes it; a conflict copy that changes
    // nothing is not written. changesReceived tells of the fiches it changed. Returns the
    // number of those fiches.
    int takeMerged(SavedData theirs, bool fromDataFile);
    // Attachments whose recorded copy does not exist while a file of the same name is in this
    // folder's attachments folder (another machine recorded its own path) are pointed there.
    // Only in memory: the next save writes it. Returns how many were pointed there.
    int adoptLocalCopies();
    // Keeps the collection from now on in the folder at `root`, which holds the same files
    // (see DataFolderMove); nothing is written.
    void switchFolder(const QString &root);
    // Records the attachment copies at the paths the map gives for their current ones (absolute),
    // then saves; returns whether the save went through.
    bool relocateAttachments(const QHash<QString, QString> &paths);
    // Why the last save failed; empty once the data file holds every change.
    const QString &saveError() const { return m_saveError; }
    bool hasUnsavedChanges() const { return !m_saveError.isEmpty(); }

    // Why the data file that exists could not be read at start; empty when it was read, or
    // once the user chose what to do about it. The file itself is left untouched until the
    // first save moves it aside.
    const QString &dataFileReadError() const { return m_dataFileReadError; }
    // Whether the state is empty only because the data file could not be read.
    bool holdsUnreadableDataFile() const { return m_folder.holdsUnreadableFile(); }
    // The user goes on with the collection as it stands (empty), keeping the unreadable file.
    void dismissDataFileReadError();

    // Fiches and categories.
    void addCategory(const QString &name);
    void addSubCategory(const QString &parent, const QString &name);
    void renameCategory(const QString &oldName, const QString &newName);
    void deleteCategory(const QString &name);
    void toggleFavorite(const QUuid &id);
    void deleteItem(const LinkItem &item);
    void addItem(const LinkItem &item);
    // Adds the fiches and the categories they need (those already there are left alone) in
    // one change and one save. All or nothing: when the save fails, the collection and the
    // data file stay exactly as they were, and the result tells why.
    SafeFile::Result addItems(const QList<LinkItem> &items, const QStringList &categories);
    void updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
        const std::optional<QString> &notes, LinkKind kind);

    // Attachments. Copies the file into the attachments folder and attaches the copy; returns
    // why nothing was attached, empty on success.
    QString attachFile(const QUuid &itemId, const QString &sourcePath);
    // The second step of an attachment whose copy (DataFolder::copyForAttachment) ran on a
    // worker thread; a copy whose fiche went meanwhile is removed again.
    void attachCopy(const QUuid &itemId, const QString &copyPath);
    // Files of the attachments folder that no fiche names, such as a copy a kill interrupted
    // before it was attached. They are kept, never deleted on a guess.
    QStringList unattachedCopies() const { return m_folder.unattachedCopies(items()); }
    void removeAttachment(const QUuid &itemId, const QUuid &attachmentId, const QString &filePath);

    // Upkeep of the collection.
    // Keeps `keepId`, gives it the attachments and the notes of `otherId` and deletes
    // `otherId`, in one save; returns whether anything changed.
    bool mergeItems(const QUuid &keepId, const QUuid &otherId);
    // Attaches a file of the attachments folder that no fiche names to the fiche, as it is;
    // false (nothing changed, the file untouched) for any other file or a fiche that is gone.
    bool attachUnattachedCopy(const QUuid &itemId, const QString &copyPath);
    // Deletes a file of the attachments folder that no fiche names; false, touching nothing,
    // for any other path.
    bool deleteUnattachedCopy(const QString &copyPath);

    // Replaces the whole state, as a restore does, then saves.
    void replaceAll(QList<LinkItem> items, QStringList categories, std::optional<Timestamp> lastBackupDate);

protected:
    bool event(QEvent *event) override;

signals:
    void itemsChanged();
    void categoriesChanged();
    void lastBackupDateChanged();
    // A save did not reach the disk; the error is the logged description.
    void saveFailed(const QString &error);
    // saveError() changed: a save failed, or one succeeded after a failure.
    void saveStateChanged();
    void dataFileReadErrorChanged();
    // isLoading() changed.
    void loadingChanged();
    // switchFolder() changed the folder.
    void folderSwitched();
    // A version from elsewhere changed this many fiches.
    void changesReceived(int changedItems);

private:
    // Whether data-changing operations are refused now; each of them asks first.
    bool refusesChanges() const;
    void take(DataFolder::Loaded loaded);
    // Adds a state to the known ones, forgetting the oldest beyond kKnownStates.
    void remember(const std::optional<Revision> &revision, const SavedData &state);
    void setSaveError(const QString &error);

    Collection m_collection;
    DataFolder m_folder;
    QString m_dataFileReadError;
    QString m_saveError;
    bool m_loading = false;
    // Tells a decode's queued end from that of an earlier one already taken.
    quint64 m_loadGeneration = 0;
    WorkerPool::Job<DataFolder::Loaded> m_loadJob;
    SavedData m_base;
    bool m_tracksRevisions = false;
    std::optional<Revision> m_revision;
    // Revisions taken in since the last save: the next one lists them among its parents.
    QList<Revision> m_absorbed;
    // The id of the next save's revision, when a merge decides it rather than chance.
    std::optional<QUuid> m_nextRevisionId;
    // The last states this store wrote or took in from elsewhere.
    KnownStates m_known { 16 };
    // How many of the newest saves both sides grew from a merge starts from.
    static constexpr qsizetype kSharedStates = 16;
    std::function<bool()> m_beforeSave;
    bool m_saving = false;
    bool m_savePending = false;
};
