#include "records/LinkStore.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>
#include <QTimer>

#include <tuple>
#include <utility>

namespace
{

QEvent::Type decodeDoneType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type saveDoneType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Queued by the decode or the writer when it ends, for the store's thread.
struct WorkDone final : QEvent {
    WorkDone(QEvent::Type type, quint64 generation)
        : QEvent(type)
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
    m_collection.setMachineName(QSysInfo::machineHostName());
    connect(&m_collection, &Collection::itemsChanged, this, &LinkStore::itemsChanged);
    connect(&m_collection, &Collection::categoriesChanged, this, &LinkStore::categoriesChanged);
    connect(&m_collection, &Collection::lastBackupDateChanged, this, &LinkStore::lastBackupDateChanged);
}

LinkStore::~LinkStore()
{
    // Before the members the decode could still be reading.
    m_loadJob.reset();
    // A change made just before the end must not be lost with the store.
    flush();
    // The copies kept for an undo go with the history, unless a fiche names them again (a
    // version from elsewhere).
    m_folder.discardUndoCopies(m_undoCopies);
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
    commit();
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
        if (loaded.outcome == DataFolder::Loaded::Outcome::read)
            loaded.itemsAsRead = QList<LinkItem>(loaded.data.items.cbegin(), loaded.data.items.cend());
        QCoreApplication::postEvent(this, new WorkDone(decodeDoneType(), generation), Qt::LowEventPriority);
        return loaded;
    });
    emit loadingChanged();
}

bool LinkStore::event(QEvent *event)
{
    if (event->type() == saveDoneType()) {
        // Unless flush() took that save already.
        if (m_saveJob.isValid() && static_cast<WorkDone *>(event)->generation == m_saveToken)
            finishSave();
        return true;
    }
    if (event->type() != decodeDoneType())
        return QObject::event(event);
    // After the window system's events that came meanwhile (a zero timer runs after them): a
    // window shown meanwhile is painted first, and the list fills after.
    const quint64 generation = static_cast<WorkDone *>(event)->generation;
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
    // The copies a run kept for its undo (one a kill ended) have no history to go back to.
    m_folder.discardAllUndoCopies();
    // A kill between a copy and its save leaves a copy no item names. It is the user's file:
    // kept, and named here, until the user decides.
    const QStringList unattached = unattachedCopies();
    if (!unattached.isEmpty())
        Console::log(
            QStringLiteral("⚠️ Copies non rattachées conservées :"), unattached.join(QStringLiteral(", ")));
    emit loadingChanged();
    // The fiches that stayed in the trash past their time while Vorn was not running go now.
    if (m_dataFileReadError.isEmpty())
        expireTrash();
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
    m_fileRestore = std::exchange(loaded.data.restore, std::nullopt);
    if (m_guard) {
        SavedData read { std::move(loaded.itemsAsRead), loaded.data.categories, loaded.data.lastBackupDate,
            loaded.data.deleted, loaded.data.stamped };
        read.restore = m_fileRestore;
        m_guard->fileRead(read);
    }
    loaded.itemsAsRead.clear();
    QStringList sorted = loaded.data.categories;
    Collection::sortLocale(sorted);
    // The file usually holds this very state already; writing it again would only cost the
    // start-up a full write and flush. A file whose missing values were filled in is rewritten,
    // its categories in the order it had them.
    advanceStampClock(Stamps::highestCount(loaded.data.items, loaded.data.deleted));
    m_checkOwnChanges = true;
    if (loaded.needsRewrite) {
        m_collection.replaceAll(std::move(loaded.data));
        m_collection.forgetChanges();
        commit();
        m_collection.setCategories(std::move(sorted));
        adoptLocalCopies();
        return;
    }
    // One change: the windows refresh once, with the categories already in.
    loaded.data.categories = std::move(sorted);
    m_collection.replaceAll(std::move(loaded.data));
    m_collection.forgetChanges();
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

// --- the commit path ----------------------------------------------------------------------

const QString &LinkStore::machineId() const
{
    if (m_machineId.isEmpty()) {
        QSettings settings = Settings::store();
        m_machineId = settings.value(QLatin1StringView(Settings::kMachineId)).toString();
        if (m_machineId.isEmpty()) {
            m_machineId = Stamps::newMachineId();
            settings.setValue(QLatin1StringView(Settings::kMachineId), m_machineId);
        }
    }
    return m_machineId;
}

QString LinkStore::stampClockKey() const
{
    return QStringLiteral("stampClock/") + machineId();
}

qint64 LinkStore::stampClock() const
{
    if (!m_stampClock) {
        const qint64 kept = Settings::store().value(stampClockKey(), 0).toLongLong();
        m_stampClock = std::max(kept, Stamps::highestCount(m_collection.items(), m_collection.deleted()));
    }
    return *m_stampClock;
}

void LinkStore::advanceStampClock(qint64 count)
{
    if (count <= stampClock())
        return;
    m_stampClock = count;
    if (!m_settings)
        m_settings = std::make_unique<QSettings>(QStringLiteral("Vorn"), QStringLiteral("Vorn"));
    m_settings->setValue(stampClockKey(), count);
}

int LinkStore::trashDays() const
{
    if (m_trashDays)
        return *m_trashDays;
    bool ok = false;
    const int days = Settings::store().value(QLatin1StringView(Settings::kTrashDays)).toInt(&ok);
    return ok && Settings::trashDayChoices().contains(days) ? days : Settings::kDefaultTrashDays;
}

QList<QUuid> LinkStore::takeExpiredTrash()
{
    QList<QUuid> expired;
    const int days = trashDays();
    if (days <= 0 || m_collection.deleted().isEmpty())
        return expired;
    const Timestamp oldest = Timestamp::fromTimePoint(m_clock->now()).addSeconds(-double(days) * 24 * 3600);
    m_collection.expireTrash(oldest, &expired);
    return expired;
}

QString LinkStore::stampGivenKey() const
{
    return QStringLiteral("stampGiven/") + machineId();
}

void LinkStore::takeNewIdIfChangesForgotten()
{
    m_checkOwnChanges = false;
    const QString &id = machineId();
    const qint64 given = Settings::store().value(stampGivenKey(), 0).toLongLong();
    if (given == 0)
        return;
    qint64 held = 0;
    for (const LinkItem &item : m_collection.items())
        held = std::max(held, item.stamp.value(id, 0));
    for (const Tombstone &t : m_collection.deleted())
        held = std::max(held, t.stamp.value(id, 0));
    if (held >= given)
        return;
    const qint64 clock = stampClock();
    m_machineId = Stamps::newMachineId();
    QSettings settings = Settings::store();
    settings.setValue(QLatin1StringView(Settings::kMachineId), m_machineId);
    m_stampClock.reset();
    m_stampClock = std::max(clock, stampClock());
    settings.setValue(stampClockKey(), *m_stampClock);
    Console::log(
        QStringLiteral("🔢 Le fichier de données ne tient pas toutes les modifications faites ici (%1 sur %2) : "
                       "les suivantes sont comptées sous un nouvel identifiant, %3")
            .arg(held)
            .arg(given)
            .arg(m_machineId));
}

void LinkStore::commit(std::function<void()> afterWrite)
{
    recordStep();
    QList<QUuid> expired = takeExpiredTrash();
    if (m_checkOwnChanges && m_collection.hasChangesToStamp())
        takeNewIdIfChangesForgotten();
    qint64 clock = stampClock();
    const qint64 before = clock;
    m_collection.stampChanges(machineId(), &clock, Timestamp::fromTimePoint(m_clock->now()), &expired);
    advanceStampClock(clock);
    if (clock > before) {
        if (!m_settings)
            m_settings = std::make_unique<QSettings>(QStringLiteral("Vorn"), QStringLiteral("Vorn"));
        m_settings->setValue(stampGivenKey(), clock);
    }
    // The copies kept for a deletion go with its tombstone: no version can bring the fiche back.
    if (!expired.isEmpty()) {
        afterWrite = [this, expired, then = std::move(afterWrite)] {
            for (const QUuid &id : expired)
                m_folder.discardTrash(id, items());
            if (then)
                then();
        };
    }
    ++m_changes;
    if (afterWrite)
        m_afterWrite.append({ m_changes, std::move(afterWrite) });
    startSave();
}

void LinkStore::startSave()
{
    const bool proposed = m_proposal && !m_proposal->outcome;
    if (m_changingGuard || m_loading || m_saveJob.isValid()
        || (!proposed && (m_changes == m_written || m_failedAt == m_changes)))
        return;
    if (m_guard && !m_guard->clearToSave())
        return;
    SavedData state = m_collection.saved();
    m_writingProposal = proposed;
    if (proposed)
        propose(state);
    if (m_guard)
        m_guard->prepare(state);
    m_writing = m_changes;
    const quint64 token = ++m_saveToken;
    // The worker shares the collection's lists until it is done with them (a change meanwhile
    // copies them), and lets go of them as soon as the file is written.
    m_saveJob = WorkerPool::start(
        [this, token, guard = m_guard, write = m_folder.prepareWrite(std::move(state), m_guard != nullptr)]() mutable {
            DataFolder::Written written = DataFolder::write(write);
            if (guard && written.result && !written.changedUnderneath)
                guard->written(write.state);
            // Nothing of the state stays with the worker: the collection's lists are its own again.
            write.state = {};
            QCoreApplication::postEvent(this, new WorkDone(saveDoneType(), token));
            return written;
        });
}

void LinkStore::finishSave()
{
    const DataFolder::Written written = m_saveJob.take();
    m_folder.finish(written);
    if (written.changedUnderneath) {
        // The proposal, if it was in it, goes with the next save.
        m_writingProposal = false;
        // Another machine's version came in meanwhile: the guard takes it in, then the save goes on.
        if (m_guard)
            m_guard->changedUnderneath();
        emit saveFinished();
        return;
    }
    if (!written.result) {
        Console::log(QStringLiteral("❌ Erreur save:"), written.result.error);
        if (std::exchange(m_writingProposal, false)) {
            // Nothing of it reached the collection; the caller tells why. Other changes that
            // were in the same save are told of as any failed save.
            m_proposal->outcome = written.result;
            if (m_changes == m_written) {
                emit saveFinished();
                return;
            }
        }
        m_failedAt = m_changes;
        setSaveError(written.result.error);
        emit saveFailed(written.result.error);
        emit saveFinished();
        return;
    }
    m_written = m_writing;
    m_failedAt.reset();
    if (std::exchange(m_writingProposal, false)) {
        // The data file holds it: the collection takes it, in one change, stamped as written.
        SavedData taken = m_collection.saved();
        const QStringList before = taken.categories;
        propose(taken);
        m_collection.setItems(std::move(taken.items));
        if (taken.categories != before)
            m_collection.setCategories(taken.categories);
        m_stepLabel = m_proposal->label;
        recordStep();
        m_collection.forgetChanges();
        m_proposal->outcome = written.result;
        // A change the data file holds already.
        ++m_changes;
        if (m_written + 1 == m_changes)
            m_written = m_changes;
    }
    setSaveError({});
    runAfterWrite();
    emit saveFinished();
    startSave();
}

bool LinkStore::flush()
{
    // A version of the data file that arrived unnoticed is taken in first, so that the file
    // left written holds this machine's changes whoever wrote it last (an engine that writes in
    // place keeps no conflict copy of what it wrote over).
    if (m_guard && !m_loading && !m_saveJob.isValid())
        m_guard->settle();
    // A save that failed before this call is tried once more; one failing meanwhile is not.
    bool retried = !(m_failedAt == m_changes && !m_saveJob.isValid());
    for (int round = 0; round < kFlushRounds; ++round) {
        if (m_saveJob.isValid()) {
            finishSave();
            continue;
        }
        if (m_loading || !hasUnsavedChanges())
            return !hasUnsavedChanges();
        if (m_failedAt == m_changes) {
            // One more try: the full disk or the locked folder may have been dealt with since.
            if (retried)
                return false;
            retried = true;
            m_failedAt.reset();
        }
        startSave();
        if (!m_saveJob.isValid() && !(m_guard && m_guard->settle()))
            return false;
    }
    return !hasUnsavedChanges();
}

void LinkStore::waitForWriter()
{
    if (m_saveJob.isValid())
        finishSave();
}

void LinkStore::retrySave()
{
    if (refusesChanges())
        return;
    m_failedAt.reset();
    startSave();
}

void LinkStore::setGuard(SaveGuard *guard)
{
    // The save under way ends first, telling the guard it had of what it wrote; none starts
    // meanwhile, with the guard that goes.
    m_changingGuard = true;
    if (m_saveJob.isValid())
        finishSave();
    m_changingGuard = false;
    m_guard = guard;
    if (m_guard && !m_loading) {
        SavedData state = m_collection.saved();
        state.restore = m_fileRestore;
        m_guard->fileRead(state);
    }
    // What waited meanwhile.
    startSave();
}

void LinkStore::resumeSaving()
{
    startSave();
}

void LinkStore::noteDataFileRead(const DataFolder::FileStamp &stamp)
{
    m_folder.noteRead(stamp);
}

void LinkStore::takeIn(std::optional<SavedData> merged, bool save, int changedItems)
{
    if (refusesChanges())
        return;
    if (merged) {
        Collection::sortLocale(merged->categories);
        // The merge stamped what it took: nothing of it is this machine's change.
        advanceStampClock(Stamps::highestCount(merged->items, merged->deleted));
        m_collection.replaceAll(std::move(*merged));
        m_collection.forgetChanges();
        adoptLocalCopies();
    }
    if (changedItems > 0) {
        Console::log(QStringLiteral("🔄 Modifications reçues :"), QString::number(changedItems));
        emit changesReceived(changedItems);
    }
    if (save) {
        commit();
        return;
    }
    // The data file holds this state already: what was waiting is written, unless a save runs,
    // whose state the file no longer holds.
    if (!m_saveJob.isValid() && m_failedAt != m_changes) {
        m_written = m_changes;
        runAfterWrite();
    }
}

void LinkStore::runAfterWrite()
{
    // The data file no longer names what these remove.
    while (!m_afterWrite.isEmpty() && m_afterWrite.first().first <= m_written)
        m_afterWrite.takeFirst().second();
}

int LinkStore::adoptLocalCopies()
{
    if (refusesChanges())
        return 0;
    // Nothing is made, nothing asked of the file system and nothing copied for copies recorded
    // in this folder's attachments folder, the case of every fiche made on this machine.
    if (m_folder.root().isEmpty())
        return 0;
    // The copies of a fiche deleted here and kept elsewhere, or brought back, leave the trash.
    if (!m_folder.trashedIds().isEmpty()) {
        QList<LinkItem> items = m_collection.items();
        if (m_folder.restoreFromTrash(items) > 0) {
            Console::log(QStringLiteral("📎 Pièces jointes remises d’une fiche gardée"));
            m_collection.setItems(std::move(items));
        }
    }
    const QString folder = m_folder.attachmentsFolder();
    if (!QFileInfo(folder).isDir())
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
    // The files are the same, or the one there was merged in (DataFolderMove): what is known of
    // the data file carries over.
    QByteArray bytes;
    QString error;
    DataFolder::FileStamp stamp = DataFolder::FileStamp::of(m_folder.dataFilePath());
    if (DataFolder::readBytes(m_folder.dataFilePath(), &bytes, &error))
        stamp.hash = DataFolder::contentHash(bytes);
    m_folder.noteRead(stamp);
    emit folderSwitched();
}

void LinkStore::relocateAttachments(const QHash<QString, QString> &paths)
{
    if (refusesChanges())
        return;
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
    commit();
}
