// Undo and redo: each step is recorded by the commit path, and taken back as a change committed
// like any other (LinkStore.cpp).
#include "records/LinkStore.h"

#include "platform/Console.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <utility>

void LinkStore::recordStep()
{
    const Recording recording = std::exchange(m_recording, Recording::change);
    QString label = std::exchange(m_stepLabel, {});
    std::optional<QList<QUuid>> order = std::exchange(m_stepOrder, std::nullopt);
    QStringList unattached = std::exchange(m_stepUnattached, {});
    const QSet<QUuid> fromTrash = std::exchange(m_stepFromTrash, {});
    QList<LinkItem> versions = std::exchange(m_stepVersions, {});
    UndoStep step = UndoHistory::stepOf(std::move(label), m_collection);
    if (UndoHistory::isEmpty(step))
        return;
    if (step.label.isEmpty())
        step.label = UndoHistory::labelOf(step);
    step.orderBefore = std::move(order);
    step.unattachedBefore = std::move(unattached);
    step.removalReason = m_collection.removalReason();
    step.versionsIn = std::move(versions);
    for (UndoStep::Fiche &fiche : step.fiches) {
        if (!fiche.before && fromTrash.contains(fiche.id))
            fiche.backToTrash = true;
    }
    if (m_goingBackFrom) {
        step.backReason = m_goingBackFrom->removalReason;
        step.versionsIn = m_goingBackFrom->versionsOut;
        step.versionsOut = m_goingBackFrom->versionsIn;
        step.unattachedBefore = m_goingBackFrom->unattachedAfter;
        step.unattachedAfter = m_goingBackFrom->unattachedBefore;
        // A fiche an undo brings back leaves again on redo the way it first left.
        QHash<QUuid, bool> toTrash;
        for (const UndoStep::Fiche &fiche : m_goingBackFrom->fiches) {
            if (!fiche.after)
                toTrash.insert(fiche.id, fiche.removedToTrash);
        }
        for (UndoStep::Fiche &fiche : step.fiches) {
            if (!fiche.before)
                fiche.backToTrash = toTrash.value(fiche.id, false);
        }
    }
    switch (recording) {
    case Recording::change:
        m_history.add(std::move(step));
        break;
    case Recording::undo:
        m_history.pushRedo(std::move(step));
        break;
    case Recording::redo:
        m_history.pushUndo(std::move(step));
        break;
    }
    emit undoStateChanged();
}

QString LinkStore::undoText() const
{
    return canUndo() ? QStringLiteral("Annuler ") + m_history.nextUndo().label : QStringLiteral("Annuler");
}

QString LinkStore::redoText() const
{
    return canRedo() ? QStringLiteral("Rétablir ") + m_history.nextRedo().label : QStringLiteral("Rétablir");
}

int LinkStore::undo()
{
    return goBack(true);
}

int LinkStore::redo()
{
    return goBack(false);
}

int LinkStore::goBack(bool undo)
{
    if (refusesChanges() || !(undo ? canUndo() : canRedo()))
        return 0;
    const UndoStep step = undo ? m_history.takeUndo() : m_history.takeRedo();
    UndoHistory::Back back = UndoHistory::goBack(step, items(), categories());
    const int left = int(back.left.size());
    if (left > 0) {
        Console::log(QStringLiteral("↩️ Fiches laissées telles quelles, changées ailleurs depuis :"),
            QString::number(left));
        emit undoLeftItems(left);
    }
    if (!back.changed) {
        emit undoStateChanged();
        return left;
    }
    putBackCopies(back.items);
    m_recording = undo ? Recording::undo : Recording::redo;
    m_stepLabel = step.label;
    m_goingBackFrom = &step;
    if (step.orderBefore) {
        QList<QUuid> order;
        order.reserve(items().size());
        for (const LinkItem &item : items())
            order.append(item.id);
        m_stepOrder = std::move(order);
    }
    if (back.categories != categories())
        m_collection.setCategories(std::move(back.categories));
    m_collection.takeBack(std::move(back.items), back.touched);
    m_collection.setRemovalReason(step.backReason);
    // The versions the step put into the trash leave it; those it took out come back, under the
    // same ids.
    QList<QUuid> versionsIn;
    for (const LinkItem &version : step.versionsIn)
        versionsIn.append(version.id);
    m_collection.takeOutOfTrash(versionsIn);
    keepVersionsInTrash(step.versionsOut);
    m_collection.leaveForGood(back.forGood);
    std::function<void()> afterWrite;
    // The copies the fiches no longer name wait in the trash, as a removed attachment's do, for
    // the step to be done again.
    if (!back.leaving.isEmpty()) {
        // A copy that a version put back into the trash names waits there, with it.
        QHash<QString, QUuid> versionCopies;
        for (const LinkItem &version : step.versionsOut) {
            for (const Attachment &attachment : version.attachments)
                versionCopies.insert(Paths::lastPathComponent(attachment.filePath), version.id);
        }
        afterWrite = [this, leaving = std::move(back.leaving), versionCopies = std::move(versionCopies)] {
            QSet<QUuid> inTrash;
            for (const Tombstone &tombstone : m_collection.deleted()) {
                if (tombstone.item)
                    inTrash.insert(tombstone.id);
            }
            // By name, looked up once: a copy whose name a fiche names stays, whatever the path.
            QSet<QString> named;
            for (const LinkItem &item : items()) {
                for (const Attachment &attachment : item.attachments)
                    named.insert(Paths::lastPathComponent(attachment.filePath));
            }
            for (const auto &[id, attachments] : leaving) {
                QList<Attachment> away;
                for (const Attachment &attachment : attachments) {
                    if (!named.contains(Paths::lastPathComponent(attachment.filePath))
                        && QFileInfo(attachment.filePath).isFile())
                        away.append(attachment);
                }
                away.removeIf([&](const Attachment &attachment) {
                    const auto version = versionCopies.constFind(Paths::lastPathComponent(attachment.filePath));
                    if (version == versionCopies.cend())
                        return false;
                    m_folder.moveToTrash(*version, { attachment }, items());
                    return true;
                });
                if (away.isEmpty())
                    continue;
                // A fiche that went into the trash keeps its copies there, for as long as it
                // stays: "Restaurer" finds them, also after a restart.
                if (inTrash.contains(id)) {
                    m_folder.moveToTrash(id, away, items());
                    continue;
                }
                for (const Attachment &attachment : std::as_const(away)) {
                    m_folder.keepForUndo(id, attachment, {});
                    m_undoCopies.append({ id, attachment.id });
                }
            }
        };
    }
    commit(std::move(afterWrite));
    m_goingBackFrom = nullptr;
    emit undoStateChanged();
    return left;
}

void LinkStore::putBackCopies(QList<LinkItem> &items)
{
    if (m_folder.root().isEmpty() || m_folder.trashedIds().isEmpty())
        return;
    // A removed attachment's copy first, by its own id; then those a deletion kept, by name.
    m_folder.putBackForUndo(items);
    // Only the fiches that name a copy waiting in the trash are looked at.
    QSet<QString> waiting;
    const QDir trash(m_folder.trashFolder());
    for (const QString &id : m_folder.trashedIds()) {
        const QDir folder(trash.filePath(id));
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
            waiting.insert(name);
    }
    QList<LinkItem> naming;
    QList<qsizetype> where;
    for (qsizetype i = 0; i < items.size(); ++i) {
        for (const Attachment &attachment : items[i].attachments) {
            if (waiting.contains(Paths::lastPathComponent(attachment.filePath))) {
                naming.append(items[i]);
                where.append(i);
                break;
            }
        }
    }
    if (naming.isEmpty() || m_folder.restoreFromTrash(naming) == 0)
        return;
    for (qsizetype n = 0; n < naming.size(); ++n)
        items[where[n]] = std::move(naming[n]);
}
