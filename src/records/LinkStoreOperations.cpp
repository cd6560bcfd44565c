// The operations that change fiches, categories and attachments: each changes the collection,
// then commits (LinkStore.cpp).
#include "records/LinkStore.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "records/UndoHistory.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace
{

// Whether a fiche a restore gives back differs from the one there only by the names its copies
// were placed under (a restore of one's own backup): nothing of it would be lost.
bool sameButForCopyNames(const LinkItem &a, const LinkItem &b)
{
    if (a.title != b.title || a.path != b.path || a.category != b.category || a.notes != b.notes
        || !(a.createdAt == b.createdAt) || a.isFavorite != b.isFavorite || a.kind != b.kind
        || a.attachments.size() != b.attachments.size())
        return false;
    for (qsizetype i = 0; i < a.attachments.size(); ++i) {
        if (a.attachments[i].id != b.attachments[i].id)
            return false;
    }
    return true;
}

QString attachmentAddedLabel(const QString &name)
{
    return QStringLiteral("l’ajout de la pièce jointe ") + quotedName(name);
}

} // namespace

// --- categories and fiches ---------------------------------------------------------------

void LinkStore::addCategory(const QString &name)
{
    if (refusesChanges())
        return;
    if (m_collection.addCategory(name)) {
        m_stepLabel = QStringLiteral("l’ajout de la catégorie ") + quotedName(Collection::trimmedName(name));
        commit();
    }
}

void LinkStore::addSubCategory(const QString &parent, const QString &name)
{
    if (refusesChanges())
        return;
    if (m_collection.addSubCategory(parent, name)) {
        m_stepLabel = QStringLiteral("l’ajout de la catégorie ")
            + quotedName(parent + QStringLiteral(" / ") + Collection::trimmedName(name));
        commit();
    }
}

void LinkStore::renameCategory(const QString &oldName, const QString &newName)
{
    if (refusesChanges())
        return;
    if (m_collection.renameCategory(oldName, newName)) {
        m_stepLabel = QStringLiteral("le renommage de la catégorie ") + quotedName(oldName);
        commit();
    }
}

void LinkStore::deleteCategory(const QString &name)
{
    if (refusesChanges())
        return;
    if (m_collection.deleteCategory(name)) {
        m_stepLabel = QStringLiteral("la suppression de la catégorie ") + quotedName(name);
        commit();
    }
}

void LinkStore::toggleFavorite(const QUuid &given)
{
    if (refusesChanges())
        return;
    // A copy: a caller's reference into the items would change under it as the window takes the
    // changed list.
    const QUuid id = given;
    if (m_collection.toggleFavorite(id)) {
        const LinkItem *toggled = item(id);
        m_stepLabel = toggled->isFavorite
            ? QStringLiteral("l’ajout de %1 aux favoris").arg(quotedName(toggled->title))
            : QStringLiteral("le retrait de %1 des favoris").arg(quotedName(toggled->title));
        commit();
    }
}

void LinkStore::deleteItem(const LinkItem &given)
{
    if (refusesChanges())
        return;
    const std::optional<LinkItem> removed = m_collection.removeItem(given.id);
    // Saved also when the fiche was not there, as always.
    if (!removed) {
        commit();
        return;
    }
    m_stepLabel = QStringLiteral("la suppression de ") + quotedName(removed->title);
    // The copies go only once the data file no longer names them: a crash or a failed save
    // in between must not leave records pointing at deleted files. They go into the trash, as
    // long as the deletion's tombstone: a version of the fiche changed on another machine
    // meanwhile brings them back.
    commit([this, id = removed->id, attachments = removed->attachments] {
        m_folder.moveToTrash(id, attachments, items());
    });
}

void LinkStore::addItem(const LinkItem &item)
{
    if (refusesChanges())
        return;
    m_collection.addItem(item);
    m_stepLabel = QStringLiteral("l’ajout de ") + quotedName(item.title);
    commit();
}

bool LinkStore::propose(SavedData &state) const
{
    QSet<QString> known(state.categories.cbegin(), state.categories.cend());
    bool added = false;
    for (const QString &name : m_proposal->categories) {
        const QString trimmed = Collection::trimmedName(name);
        if (!trimmed.isEmpty() && !known.contains(trimmed)) {
            known.insert(trimmed);
            state.categories.append(trimmed);
            added = true;
        }
    }
    if (added)
        Collection::sortLocale(state.categories);
    state.items.append(m_proposal->items);
    return added || !m_proposal->items.isEmpty();
}

SafeFile::Result LinkStore::addItems(const QList<LinkItem> &items, const QStringList &categories)
{
    if (refusesChanges())
        return SafeFile::Result::failure(loadingRefusal());
    // Stamped here: the collection takes them once the data file holds them, as written.
    QList<LinkItem> stamped = items;
    qint64 clock = stampClock();
    for (LinkItem &item : stamped)
        item.stamp = Stamps::bumped(item.stamp, machineId(), &clock);
    advanceStampClock(clock);
    const QString label = items.size() == 1 ? QStringLiteral("l’importation d’une fiche")
        : items.isEmpty()                   ? QStringLiteral("l’importation des catégories")
                                            : QStringLiteral("l’importation de %1 fiches").arg(items.size());
    m_proposal = Proposal { std::move(stamped), categories, label, std::nullopt };
    SavedData check { {}, m_collection.categories(), {} };
    if (!propose(check)) {
        m_proposal.reset();
        return {};
    }
    // Written before the collection changes, so that a failure leaves nothing to undo; the
    // saves of earlier changes go with it.
    for (int round = 0; round < kFlushRounds && !m_proposal->outcome; ++round) {
        if (m_saveJob.isValid()) {
            finishSave();
            continue;
        }
        m_failedAt.reset();
        startSave();
        if (!m_saveJob.isValid() && !(m_guard && m_guard->settle()))
            break;
    }
    const SafeFile::Result outcome = m_proposal->outcome.value_or(
        SafeFile::Result::failure(QStringLiteral("le dossier de données change sans cesse")));
    m_proposal.reset();
    return outcome;
}

void LinkStore::updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
    const std::optional<QString> &notes, LinkKind kind)
{
    if (refusesChanges())
        return;
    if (m_collection.updateItem(id, title, path, category, notes, kind)) {
        m_stepLabel = QStringLiteral("la modification de ") + quotedName(title);
        commit();
    }
}

int LinkStore::bringBack(const QList<LinkItem> &items, const QStringList &categories)
{
    if (refusesChanges())
        return 0;
    QSet<QUuid> held;
    held.reserve(m_collection.items().size());
    for (const LinkItem &item : m_collection.items())
        held.insert(item.id);
    QList<LinkItem> back;
    for (const LinkItem &item : items) {
        if (!held.contains(item.id)) {
            held.insert(item.id);
            back.append(item);
        }
    }
    QStringList known = m_collection.categories();
    bool categoriesAdded = false;
    for (const QString &name : categories) {
        if (!known.contains(name)) {
            known.append(name);
            categoriesAdded = true;
        }
    }
    if (back.isEmpty() && !categoriesAdded)
        return 0;
    if (categoriesAdded) {
        Collection::sortLocale(known);
        m_collection.setCategories(std::move(known));
    }
    if (!back.isEmpty()) {
        QList<LinkItem> all = m_collection.items();
        all.append(back);
        // Their copies, where the loss left them in the trash folder.
        m_folder.restoreFromTrash(all);
        m_collection.setItems(std::move(all));
    }
    m_stepLabel = back.size() == 1 ? QStringLiteral("la remise d’une fiche")
                                   : QStringLiteral("la remise de %1 fiches").arg(back.size());
    commit();
    return int(back.size());
}

QString LinkStore::replacedByRestore(const QDate &day)
{
    return QStringLiteral("Remplacées par la restauration du %1").arg(day.toString(QStringLiteral("dd/MM/yyyy")));
}

void LinkStore::replaceAll(QList<LinkItem> items, QStringList categories, std::optional<Timestamp> lastBackupDate)
{
    if (refusesChanges())
        return;
    // The fiches it drops go to the trash together, with their copies once the data file no
    // longer names them: one "Restaurer" brings them all back.
    // A fiche it gives another version of under the same id leaves its own there too, as a fiche
    // of its own: a tombstone of its id cannot stand beside it.
    QHash<QUuid, qsizetype> kept;
    kept.reserve(items.size());
    for (qsizetype i = items.size() - 1; i >= 0; --i)
        kept.insert(items.at(i).id, i);
    QList<std::pair<QUuid, QList<Attachment>>> dropped;
    QList<LinkItem> versions;
    for (const LinkItem &item : m_collection.items()) {
        const qsizetype at = kept.value(item.id, -1);
        if (at >= 0 && !sameButForCopyNames(item, items.at(at))) {
            LinkItem version = item;
            version.id = QUuid::createUuid();
            version.stamp = {};
            versions.append(version);
            if (!version.attachments.isEmpty())
                dropped.append({ version.id, version.attachments });
        } else if (at < 0 && !item.attachments.isEmpty()) {
            dropped.append({ item.id, item.attachments });
        }
    }
    const QDate today = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now().time_since_epoch()).count())
                            .date();
    // Undone, it puts back the fiches in their order then.
    QList<QUuid> order;
    order.reserve(m_collection.items().size());
    for (const LinkItem &item : m_collection.items())
        order.append(item.id);
    // The tombstones stay: those of the fiches it drops join them.
    m_collection.replaceAll({ std::move(items), std::move(categories), lastBackupDate, m_collection.deleted() });
    m_collection.setRemovalReason(replacedByRestore(today));
    keepVersionsInTrash(versions);
    emit replacingAll();
    m_stepVersions = std::move(versions);
    m_stepLabel = QStringLiteral("la restauration");
    m_stepOrder = std::move(order);
    commit([this, dropped = std::move(dropped)] {
        for (const auto &[id, attachments] : dropped)
            m_folder.moveToTrash(id, attachments, this->items());
    });
    adoptLocalCopies();
}

// --- the trash ---------------------------------------------------------------------------

void LinkStore::keepVersionsInTrash(const QList<LinkItem> &versions)
{
    if (versions.isEmpty())
        return;
    qint64 clock = stampClock();
    m_collection.keepInTrash(versions, machineId(), &clock, Timestamp::fromTimePoint(m_clock->now()));
    advanceStampClock(clock);
}

int LinkStore::restoreFromTrash(const QList<QUuid> &ids)
{
    if (refusesChanges())
        return 0;
    const QList<LinkItem> back = m_collection.restoreFromTrash(ids);
    if (back.isEmpty())
        return 0;
    // The copies come back before the save: a crash in between leaves them in the attachments
    // folder, where the fiche in the trash still names them (see Health), never lost.
    QList<LinkItem> all = m_collection.items();
    if (m_folder.restoreFromTrash(all) > 0)
        m_collection.setItems(std::move(all));
    m_stepLabel = back.size() == 1
        ? QStringLiteral("la restauration de ") + quotedName(back.first().title)
            + QStringLiteral(" depuis la corbeille")
        : QStringLiteral("la restauration de %1 fiches depuis la corbeille").arg(back.size());
    for (const LinkItem &item : back)
        m_stepFromTrash.insert(item.id);
    commit();
    Console::log(QStringLiteral("♻️ Fiches remises de la corbeille :"), QString::number(back.size()));
    return int(back.size());
}

int LinkStore::deleteFromTrash(const QList<QUuid> &ids)
{
    if (refusesChanges())
        return 0;
    const QList<QUuid> gone = m_collection.deleteFromTrash(ids);
    if (gone.isEmpty())
        return 0;
    // As at a deletion: the copies go once the data file no longer holds the fiches.
    commit([this, gone] {
        for (const QUuid &id : gone)
            m_folder.discardTrash(id, items());
    });
    return int(gone.size());
}

int LinkStore::emptyTrash()
{
    QList<QUuid> ids;
    for (const Tombstone &tombstone : m_collection.deleted()) {
        if (tombstone.item)
            ids.append(tombstone.id);
    }
    return deleteFromTrash(ids);
}

int LinkStore::expireTrash()
{
    if (refusesChanges() || trashDays() <= 0)
        return 0;
    const Timestamp oldest = Timestamp::fromTimePoint(m_clock->now()).addSeconds(-double(trashDays()) * 24 * 3600);
    const bool due = std::any_of(m_collection.deleted().cbegin(), m_collection.deleted().cend(),
        [&](const Tombstone &t) { return t.item && t.at < oldest; });
    if (!due)
        return 0;
    const qsizetype before = std::count_if(m_collection.deleted().cbegin(), m_collection.deleted().cend(),
        [](const Tombstone &t) { return bool(t.item); });
    commit();
    const qsizetype after = std::count_if(m_collection.deleted().cbegin(), m_collection.deleted().cend(),
        [](const Tombstone &t) { return bool(t.item); });
    return int(before - after);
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
            itemId, Attachment { QUuid::createUuid(), QFileInfo(copy.copyPath).fileName(), copy.copyPath })) {
        m_stepLabel = attachmentAddedLabel(QFileInfo(copy.copyPath).fileName());
        commit();
    }
    return {};
}

void LinkStore::attachCopy(const QUuid &itemId, const QString &copyPath)
{
    if (refusesChanges())
        return;
    if (m_collection.addAttachment(
            itemId, Attachment { QUuid::createUuid(), QFileInfo(copyPath).fileName(), copyPath })) {
        m_stepLabel = attachmentAddedLabel(QFileInfo(copyPath).fileName());
        commit();
        return;
    }
    // Made for this fiche alone a moment ago; nothing else can name it.
    if (m_folder.isInsideAttachmentsFolder(copyPath) && !DataFolder::isCopyNamed(copyPath, items()))
        QFile::remove(copyPath);
}

void LinkStore::removeAttachment(const QUuid &givenItem, const QUuid &givenAttachment, const QString &givenPath)
{
    if (refusesChanges())
        return;
    // Copies, as in toggleFavorite: they are used once the collection has changed.
    const QUuid itemId = givenItem;
    const QUuid attachmentId = givenAttachment;
    const QString filePath = givenPath;
    QString name = QFileInfo(filePath).fileName();
    if (const LinkItem *owner = item(itemId)) {
        for (const Attachment &attachment : owner->attachments) {
            if (attachment.id == attachmentId)
                name = attachment.fileName;
        }
    }
    if (!m_collection.removeAttachment(itemId, attachmentId)) {
        m_folder.deleteCopy(filePath, items());
        return;
    }
    m_stepLabel = QStringLiteral("la suppression de la pièce jointe ") + quotedName(name);
    // As in deleteItem: the copy goes after the data file has stopped naming it, into the trash
    // under its fiche, where an undo finds it.
    commit([this, itemId, attachment = Attachment { attachmentId, name, filePath }] {
        m_folder.keepForUndo(itemId, attachment, items());
        m_undoCopies.append({ itemId, attachment.id });
    });
}

// --- upkeep ------------------------------------------------------------------------------

bool LinkStore::mergeItems(const QUuid &keepId, const QUuid &otherId)
{
    if (refusesChanges())
        return false;
    const QString keptTitle = item(keepId) ? item(keepId)->title : QString();
    const QString otherTitle = item(otherId) ? item(otherId)->title : QString();
    if (!m_collection.mergeItems(keepId, otherId))
        return false;
    m_stepLabel = QStringLiteral("la fusion de %1 et %2").arg(quotedName(keptTitle), quotedName(otherTitle));
    // The other fiche's copies now belong to the one kept: nothing to delete.
    commit();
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
    m_stepLabel = attachmentAddedLabel(info.fileName());
    m_stepUnattached = { info.fileName() };
    commit();
    return true;
}

QSet<QString> LinkStore::trashedCopyNames() const
{
    QSet<QString> names;
    for (const Tombstone &tombstone : m_collection.deleted()) {
        if (!tombstone.item)
            continue;
        for (const Attachment &attachment : tombstone.item->attachments)
            names.insert(Paths::lastPathComponent(attachment.filePath));
    }
    return names;
}

QStringList LinkStore::unattachedCopies() const
{
    QStringList copies = m_folder.unattachedCopies(items());
    if (!copies.isEmpty()) {
        const QSet<QString> trashed = trashedCopyNames();
        copies.removeIf([&](const QString &path) { return trashed.contains(Paths::lastPathComponent(path)); });
    }
    return copies;
}

bool LinkStore::deleteUnattachedCopy(const QString &copyPath)
{
    if (refusesChanges())
        return false;
    const QFileInfo info(copyPath);
    if (!info.isFile() || info.isSymLink() || !m_folder.isInsideAttachmentsFolder(copyPath)
        || DataFolder::isCopyNamed(copyPath, items()) || trashedCopyNames().contains(info.fileName()))
        return false;
    m_folder.deleteCopy(copyPath, items());
    const QFileInfo after(copyPath);
    return !(after.exists() || after.isSymLink());
}
