#include "records/LinkStore.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "records/CollectionMerge.h"
#include "records/Revisions.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <tuple>
#include <utility>

namespace
{

QEvent::Type decodeDoneType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Queued by the decode when it ends, for the store's thread.
struct DecodeDone final : QEvent {
    explicit DecodeDone(quint64 generation)
        : QEvent(decodeDoneType())
        , generation(generation)
    {
    }
    quint64 generation;
};

} // namespace

LinkStore::LinkStore(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
    connect(&m_collection, &Collection::itemsChanged, this, &LinkStore::itemsChanged);
    connect(&m_collection, &Collection::categoriesChanged, this, &LinkStore::categoriesChanged);
    connect(&m_collection, &Collection::lastBackupDateChanged, this, &LinkStore::lastBackupDateChanged);
}

LinkStore::~LinkStore()
{
    // Before the members the decode could still be reading.
    m_loadJob.reset();
}

QString LinkStore::loadingRefusal()
{
    return QStringLiteral("Les fiches sont encore en cours de chargement : réessayez dans un instant.");
}

bool LinkStore::refusesChanges() const
{
    return m_loading;
}

void LinkStore::setLastBackupDate(std::optional<Timestamp> date)
{
    if (refusesChanges())
        return;
    m_collection.setLastBackupDate(date);
    save();
}

// --- load and save -----------------------------------------------------------------------

void LinkStore::load()
{
    startLoading();
    finishLoading();
}

void LinkStore::startLoading(std::function<void()> beforeRead)
{
    if (m_loading)
        return;
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    // Only the folder's root is read there, which nothing changes meanwhile.
    m_loadJob = WorkerPool::start([this, generation, beforeRead = std::move(beforeRead)] {
        if (beforeRead)
            beforeRead();
        DataFolder::Loaded loaded = m_folder.read();
        QCoreApplication::postEvent(this, new DecodeDone(generation), Qt::LowEventPriority);
        return loaded;
    });
    emit loadingChanged();
}

bool LinkStore::event(QEvent *event)
{
    if (event->type() != decodeDoneType())
        return QObject::event(event);
    // After the window system's events that came meanwhile (a zero timer runs after them): a
    // window shown meanwhile is painted first, and the list fills after.
    const quint64 generation = static_cast<DecodeDone *>(event)->generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (m_loading && generation == m_loadGeneration)
            finishLoading();
    });
    return true;
}

void LinkStore::finishLoading()
{
    if (!m_loading)
        return;
    DataFolder::Loaded loaded = m_loadJob.take();
    m_loading = false;
    take(std::move(loaded));
    // A kill between a copy and its save leaves a copy no item names. It is the user's file:
    // kept, and named here, until the user decides.
    const QStringList unattached = unattachedCopies();
    if (!unattached.isEmpty())
        Console::log(
            QStringLiteral("⚠️ Copies non rattachées conservées :"), unattached.join(QStringLiteral(", ")));
    emit loadingChanged();
}

void LinkStore::take(DataFolder::Loaded loaded)
{
    m_folder.adopt(loaded);
    const bool hadReadError = !m_dataFileReadError.isEmpty();
    m_dataFileReadError.clear();
    if (loaded.outcome == DataFolder::Loaded::Outcome::unreadable) {
        m_dataFileReadError = loaded.error;
        emit dataFileReadErrorChanged();
        return;
    }
    if (hadReadError)
        emit dataFileReadErrorChanged();
    if (loaded.outcome == DataFolder::Loaded::Outcome::absent)
        return;
    m_revision = std::exchange(loaded.data.revision, std::nullopt);
    m_absorbed.clear();
    m_base = loaded.data;
    m_known.clear();
    remember(m_revision, loaded.data);
    QStringList sorted = loaded.data.categories;
    Collection::sortLocale(sorted);
    // The file usually holds this very state already; writing it again would only cost the
    // start-up a full write and flush. A file whose missing values were filled in is rewritten,
    // its categories in the order it had them.
    if (loaded.needsRewrite) {
        m_collection.setItems(std::move(loaded.data.items));
        m_collection.setCategories(std::move(loaded.data.categories));
        setLastBackupDate(loaded.data.lastBackupDate);
        m_collection.setCategories(std::move(sorted));
        adoptLocalCopies();
        return;
    }
    // One change: the windows refresh once, with the categories already in.
    loaded.data.categories = std::move(sorted);
    m_collection.replaceAll(std::move(loaded.data));
    adoptLocalCopies();
}

void LinkStore::setSaveError(const QString &error)
{
    if (m_saveError == error)
        return;
    m_saveError = error;
    emit saveStateChanged();
}

void LinkStore::dismissDataFileReadError()
{
    if (refusesChanges())
        return;
    if (m_dataFileReadError.isEmpty())
        return;
    m_dataFileReadError.clear();
    emit dataFileReadErrorChanged();
}

bool LinkStore::save()
{
    if (refusesChanges())
        return false;
    if (m_saving)
        return false;
    m_saving = true;
    const bool proceed = !m_beforeSave || m_beforeSave();
    m_saving = false;
    if (!proceed) {
        m_savePending = true;
        return false;
    }
    m_savePending = false;
    SavedData state = m_collection.saved();
    QList<Revision> parents;
    if (m_revision)
        parents.append(*m_revision);
    parents.append(m_absorbed);
    if (m_tracksRevisions)
        state.revision = Revisions::following(parents, m_nextRevisionId);
    const SafeFile::Result result = m_folder.save(state);
    if (!result) {
        Console::log(QStringLiteral("❌ Erreur save:"), result.error);
        setSaveError(result.error);
        emit saveFailed(result.error);
        return false;
    }
    m_revision = std::exchange(state.revision, std::nullopt);
    m_absorbed.clear();
    remember(m_revision, state);
    m_base = std::move(state);
    setSaveError({});
    return true;
}

int LinkStore::takeMerged(SavedData theirs, bool fromDataFile)
{
    if (refusesChanges())
        return 0;
    std::optional<Revision> theirRevision = std::exchange(theirs.revision, std::nullopt);
    bool misnamed = false;
    if (theirRevision) {
        // A revision is not believed for other content than the one this store knows it by: a
        // file changed by hand, or by a program that kept the key, is taken as one without.
        // Such a data file is written again, so that no machine reads it under that revision.
        const std::optional<SavedData> claimed = m_known.find({ theirRevision->mark.id });
        if (claimed && !CollectionMerge::sameState(*claimed, theirs)) {
            theirRevision.reset();
            misnamed = true;
        }
    }
    const SavedData ours = m_collection.saved();
    SavedData merged;
    const auto taken = [this](const QUuid &id) {
        return (m_revision && Revisions::includes(*m_revision, id))
            || std::any_of(m_absorbed.cbegin(), m_absorbed.cend(),
                [&](const Revision &absorbed) { return Revisions::includes(absorbed, id); });
    };
    const bool alreadyIn = theirRevision && taken(theirRevision->mark.id);
    const bool beside
        = theirRevision && m_revision && !alreadyIn && !Revisions::includes(*theirRevision, m_revision->mark.id);
    // The revision of the merged state when it is the same on both machines.
    std::optional<QUuid> sharedResult;
    if (alreadyIn) {
        // This very save or one already taken in: nothing new. A data file holding it while
        // this store went further (a sync engine brought an older version back) is written
        // again with what this store holds.
        merged = ours;
    } else if (beside) {
        // Made beside this store's last save: merged from the newest saves both grew from, the
        // same states on both machines. Several, since each side may have taken in the other's
        // versions meanwhile: a fiche one of them added and the other never held is then no new
        // fiche. When this store no longer holds any, nothing is taken as deleted: every fiche
        // of either side stays.
        QList<SavedData> start = m_known.findEach(Revisions::shared(*theirRevision, *m_revision), kSharedStates);
        if (start.isEmpty())
            start.append(SavedData {});
        // Without changes here since the last save, both machines merge the same two versions
        // the same way: they also save the result under the same revision, so that neither takes
        // the other's save for one made beside it.
        const bool unchangedHere = m_absorbed.isEmpty() && CollectionMerge::sameState(ours, m_base);
        if (fromDataFile) {
            // The sync engine put this version in place of our last save, which it keeps as a
            // conflict copy: the two machines see the same two versions, the file's and the
            // copy's, and keep the file's as the main one of a fiche changed on both, so that
            // both reach the same state. What this store changed since its last save, on no
            // other machine yet, then comes on top, ours on a conflict.
            merged = CollectionMerge::merge(start, theirs, m_base).data;
            if (!CollectionMerge::sameState(ours, m_base))
                merged = CollectionMerge::merge(m_base, ours, merged).data;
            if (unchangedHere)
                sharedResult = QUuid::createUuidV5(theirRevision->mark.id, m_revision->mark.id.toRfc4122());
        } else {
            merged = CollectionMerge::merge(start, ours, theirs).data;
            if (unchangedHere)
                sharedResult = QUuid::createUuidV5(m_revision->mark.id, theirRevision->mark.id.toRfc4122());
        }
    } else {
        // Built on our last save (it lists it): from that state. A version without revision
        // (written by an older Vorn, or by hand): the data file from the state last read or
        // written, as if built on it; a conflict copy, whose start is not known, as a union.
        const SavedData start = fromDataFile || (theirRevision && m_revision) ? m_base : SavedData {};
        merged = CollectionMerge::merge(start, ours, theirs).data;
    }
    const int changedItems = int(CollectionMerge::changedItems(ours, merged));
    const bool changed = !CollectionMerge::sameState(merged, ours);
    if (theirRevision && !alreadyIn)
        m_absorbed.append(*theirRevision);
    // A file made beside our last save is written again even when it holds the merged state: its
    // revision does not list ours, which the merge took in.
    const bool fileHoldsIt = fromDataFile && !misnamed && !beside && CollectionMerge::sameState(merged, theirs);
    if (fileHoldsIt && alreadyIn) {
        // The content is ours already; the revision stays this store's newer one.
    } else if (fileHoldsIt) {
        // Nothing to write: the file's revision is ours from now on (a file without one leaves
        // ours, the history this store's next save grows from). Versions taken in that it does
        // not list stay for the next save to list.
        if (theirRevision) {
            m_revision = theirRevision;
            m_absorbed.removeIf(
                [&](const Revision &absorbed) { return Revisions::includes(*theirRevision, absorbed.mark.id); });
        }
        m_base = theirs;
        remember(theirRevision, theirs);
    } else if (theirRevision) {
        remember(theirRevision, theirs);
    } else if (fromDataFile) {
        remember(std::nullopt, theirs);
    }
    if (changed) {
        Collection::sortLocale(merged.categories);
        m_collection.replaceAll(std::move(merged));
        adoptLocalCopies();
    }
    if (changedItems > 0) {
        Console::log(QStringLiteral("🔄 Modifications reçues :"), QString::number(changedItems));
        emit changesReceived(changedItems);
    }
    // A conflict copy that adds nothing is not worth a write: every write is one more chance of
    // two machines writing at once.
    if (!m_saving && (fromDataFile ? !fileHoldsIt : changed)) {
        m_nextRevisionId = sharedResult;
        save();
        m_nextRevisionId.reset();
    }
    return changedItems;
}

void LinkStore::remember(const std::optional<Revision> &revision, const SavedData &state)
{
    m_known.add(revision ? revision->mark.id : QUuid(), state);
}

int LinkStore::adoptLocalCopies()
{
    if (refusesChanges())
        return 0;
    // Nothing is made, nothing asked of the file system and nothing copied for copies recorded
    // in this folder's attachments folder, the case of every fiche made on this machine.
    const QString folder = m_folder.attachmentsPath();
    if (m_folder.root().isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    const QString prefix = folder + QLatin1Char('/');
    std::optional<QSet<QString>> present;
    // (fiche, attachment, local copy)
    QList<std::tuple<qsizetype, qsizetype, QString>> found;
    const QList<LinkItem> &items = m_collection.items();
    for (qsizetype i = 0; i < items.size(); ++i) {
        for (qsizetype a = 0; a < items[i].attachments.size(); ++a) {
            const Attachment &attachment = items[i].attachments[a];
            if (attachment.filePath.isEmpty() || attachment.filePath.startsWith(prefix))
                continue;
            if (!present) {
                const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
                present = QSet<QString>(names.cbegin(), names.cend());
            }
            // The copy's own name first, the name shown second: both are the same for every copy
            // Vorn made.
            QString local;
            for (const QString &name : { Paths::lastPathComponent(attachment.filePath), attachment.fileName }) {
                if (present->contains(name)) {
                    local = QDir(folder).filePath(name);
                    break;
                }
            }
            if (!local.isEmpty() && !QFileInfo::exists(attachment.filePath))
                found.append({ i, a, local });
        }
    }
    if (found.isEmpty())
        return 0;
    QList<LinkItem> changed = items;
    for (const auto &[i, a, local] : std::as_const(found))
        changed[i].attachments[a].filePath = local;
    m_collection.setItems(std::move(changed));
    return int(found.size());
}

void LinkStore::switchFolder(const QString &root)
{
    if (refusesChanges())
        return;
    m_folder = DataFolder(root);
    // The files are the same: what is known of the data file carries over.
    m_folder.noteRead([&] {
        QByteArray bytes;
        QString error;
        SafeFile::read(m_folder.dataFilePath(), &bytes, &error);
        return bytes;
    }());
    emit folderSwitched();
}

bool LinkStore::relocateAttachments(const QHash<QString, QString> &paths)
{
    if (refusesChanges())
        return false;
    QList<LinkItem> items = m_collection.items();
    bool changed = false;
    for (LinkItem &item : items) {
        for (Attachment &attachment : item.attachments) {
            const auto found = paths.constFind(QFileInfo(attachment.filePath).absoluteFilePath());
            if (found != paths.cend() && *found != attachment.filePath) {
                attachment.filePath = *found;
                changed = true;
            }
        }
    }
    if (changed)
        m_collection.setItems(std::move(items));
    return save();
}

// --- categories and fiches ---------------------------------------------------------------

void LinkStore::addCategory(const QString &name)
{
    if (refusesChanges())
        return;
    if (m_collection.addCategory(name))
        save();
}

void LinkStore::addSubCategory(const QString &parent, const QString &name)
{
    if (refusesChanges())
        return;
    if (m_collection.addSubCategory(parent, name))
        save();
}

void LinkStore::renameCategory(const QString &oldName, const QString &newName)
{
    if (refusesChanges())
        return;
    if (m_collection.renameCategory(oldName, newName))
        save();
}

void LinkStore::deleteCategory(const QString &name)
{
    if (refusesChanges())
        return;
    if (m_collection.deleteCategory(name))
        save();
}

void LinkStore::toggleFavorite(const QUuid &id)
{
    if (refusesChanges())
        return;
    if (m_collection.toggleFavorite(id))
        save();
}

void LinkStore::deleteItem(const LinkItem &given)
{
    if (refusesChanges())
        return;
    const std::optional<LinkItem> removed = m_collection.removeItem(given.id);
    // The copies go only once the data file no longer names them: a crash or a failed save
    // in between must not leave records pointing at deleted files.
    if (save() && removed) {
        for (const Attachment &attachment : removed->attachments)
            m_folder.deleteCopy(attachment.filePath, items());
    }
}

void LinkStore::addItem(const LinkItem &item)
{
    if (refusesChanges())
        return;
    m_collection.addItem(item);
    save();
}

SafeFile::Result LinkStore::addItems(const QList<LinkItem> &items, const QStringList &categories)
{
    if (refusesChanges())
        return SafeFile::Result::failure(loadingRefusal());
    SavedData data = m_collection.saved();
    QSet<QString> known(data.categories.cbegin(), data.categories.cend());
    QStringList added;
    for (const QString &name : categories) {
        const QString trimmed = Collection::trimmedName(name);
        if (!trimmed.isEmpty() && !known.contains(trimmed)) {
            known.insert(trimmed);
            added.append(trimmed);
        }
    }
    if (items.isEmpty() && added.isEmpty())
        return {};
    data.items.append(items);
    data.categories.append(added);
    Collection::sortLocale(data.categories);
    // Saved before the collection changes, so that a failure leaves nothing to undo.
    const SafeFile::Result result = m_folder.save(data);
    if (!result) {
        Console::log(QStringLiteral("❌ Erreur save:"), result.error);
        return result;
    }
    m_collection.setItems(std::move(data.items));
    if (!added.isEmpty())
        m_collection.setCategories(std::move(data.categories));
    setSaveError({});
    return result;
}

void LinkStore::updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
    const std::optional<QString> &notes, LinkKind kind)
{
    if (refusesChanges())
        return;
    if (m_collection.updateItem(id, title, path, category, notes, kind))
        save();
}

void LinkStore::replaceAll(QList<LinkItem> items, QStringList categories, std::optional<Timestamp> lastBackupDate)
{
    if (refusesChanges())
        return;
    m_collection.replaceAll({ std::move(items), std::move(categories), lastBackupDate });
    save();
}

// --- attachments -------------------------------------------------------------------------

QString LinkStore::attachFile(const QUuid &itemId, const QString &sourcePath)
{
    if (refusesChanges())
        return loadingRefusal();
    const DataFolder::AttachmentCopy copy = DataFolder::copyForAttachment(sourcePath, m_folder.attachmentsFolder());
    if (!copy.result) {
        Console::log(QStringLiteral("Erreur copie fichier :"), copy.result.error);
        return copy.result.error;
    }
    if (m_collection.addAttachment(
            itemId, Attachment { QUuid::createUuid(), QFileInfo(copy.copyPath).fileName(), copy.copyPath }))
        save();
    return {};
}

void LinkStore::attachCopy(const QUuid &itemId, const QString &copyPath)
{
    if (refusesChanges())
        return;
    if (m_collection.addAttachment(
            itemId, Attachment { QUuid::createUuid(), QFileInfo(copyPath).fileName(), copyPath })) {
        save();
        return;
    }
    // Made for this fiche alone a moment ago; nothing else can name it.
    if (m_folder.isInsideAttachmentsFolder(copyPath) && !DataFolder::isCopyNamed(copyPath, items()))
        QFile::remove(copyPath);
}

void LinkStore::removeAttachment(const QUuid &itemId, const QUuid &attachmentId, const QString &filePath)
{
    if (refusesChanges())
        return;
    if (!m_collection.removeAttachment(itemId, attachmentId)) {
        m_folder.deleteCopy(filePath, items());
        return;
    }
    // As in deleteItem: the copy goes after the data file has stopped naming it.
    if (save())
        m_folder.deleteCopy(filePath, items());
}

// --- upkeep ------------------------------------------------------------------------------

bool LinkStore::mergeItems(const QUuid &keepId, const QUuid &otherId)
{
    if (refusesChanges())
        return false;
    if (!m_collection.mergeItems(keepId, otherId))
        return false;
    // The other fiche's copies now belong to the one kept: nothing to delete.
    save();
    return true;
}

bool LinkStore::attachUnattachedCopy(const QUuid &itemId, const QString &copyPath)
{
    if (refusesChanges())
        return false;
    const QFileInfo info(copyPath);
    if (!info.isFile() || !m_folder.isInsideAttachmentsFolder(copyPath) || DataFolder::isCopyNamed(copyPath, items())
        || !item(itemId))
        return false;
    m_collection.addAttachment(itemId, Attachment { QUuid::createUuid(), info.fileName(), info.absoluteFilePath() });
    save();
    return true;
}

bool LinkStore::deleteUnattachedCopy(const QString &copyPath)
{
    if (refusesChanges())
        return false;
    const QFileInfo info(copyPath);
    if (!(info.exists() || info.isSymLink()) || !m_folder.isInsideAttachmentsFolder(copyPath)
        || DataFolder::isCopyNamed(copyPath, items()))
        return false;
    m_folder.deleteCopy(copyPath, items());
    const QFileInfo after(copyPath);
    return !(after.exists() || after.isSymLink());
}
