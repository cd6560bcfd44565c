#pragma once

#include "records/Records.h"
#include "records/Stamps.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

class Collection;

// One change the store committed, as "Édition › Annuler" takes it back: each fiche it touched
// before and after it, with its place in the list, and the categories before and after.
struct UndoStep {
    struct Fiche {
        QUuid id;
        // None where the change added the fiche (before) or took it out (after).
        std::optional<LinkItem> before;
        qsizetype beforeAt = -1;
        std::optional<LinkItem> after;
        qsizetype afterAt = -1;
        // A fiche the change took out went into the trash, rather than away for good.
        bool removedToTrash = true;
        // Going back takes out a fiche the change brought in: whether it goes into the trash (a
        // deletion being done again) or away for good (an addition undone).
        bool backToTrash = false;
    };
    // What the change did, to follow "Annuler " or "Rétablir ": "la suppression de « Facture »".
    QString label;
    QList<Fiche> fiches;
    // Versions of fiches the change put into the trash under ids of their own (those a restore
    // replaced), and took out of it: going back takes the first out and puts the others in.
    QList<LinkItem> versionsIn;
    QList<LinkItem> versionsOut;
    // Why the fiches the change took out went (Tombstone::reason), and why those that going back
    // takes out go: a restore done again sends what it replaces to the trash as one entry again.
    QString removalReason;
    QString backReason;
    // Set when the change changed the categories.
    std::optional<QStringList> categoriesBefore;
    std::optional<QStringList> categoriesAfter;
    // Every fiche's id in the order before the change, for a change that put them in another
    // order (a restore).
    std::optional<QList<QUuid>> orderBefore;
    // Copies in the attachments folder that no fiche named before the change (one it attached as
    // it was), and after it: going back leaves these where they are.
    QStringList unattachedBefore;
    QStringList unattachedAfter;
};

// The steps that can be undone and redone, for as long as Vorn runs (never written anywhere).
// A new change drops the steps undone before it.
class UndoHistory
{
public:
    // The oldest steps go beyond this.
    static constexpr qsizetype kMaxSteps = 200;

    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    const UndoStep &nextUndo() const { return m_undo.last(); }
    const UndoStep &nextRedo() const { return m_redo.last(); }
    qsizetype undoCount() const { return m_undo.size(); }
    qsizetype redoCount() const { return m_redo.size(); }

    // A new change: the redo list goes.
    void add(UndoStep step);
    UndoStep takeUndo() { return m_undo.takeLast(); }
    UndoStep takeRedo() { return m_redo.takeLast(); }
    // What an undo committed, to redo it; what a redo committed, to undo it again.
    void pushRedo(UndoStep step);
    void pushUndo(UndoStep step);
    void clear()
    {
        m_undo.clear();
        m_redo.clear();
    }

    // The step of the change the collection holds: what its changes noted (Collection::changes,
    // read before they are stamped) and the state after it. A fiche whose content did not change
    // is left out; an empty step (no fiche, no categories) has nothing to undo.
    static UndoStep stepOf(QString label, const Collection &collection);
    static bool isEmpty(const UndoStep &step) { return step.fiches.isEmpty() && !step.categoriesBefore; }
    // What the step did, for a step made without a label of its operation.
    static QString labelOf(const UndoStep &step);

    // The state `step` came from, on top of `items` and `categories` as they are now. A fiche
    // that changed since the step by something it does not know (a version received from
    // another machine) is left as it is, and named in `left`.
    struct Back {
        QList<LinkItem> items;
        QStringList categories;
        // The fiches it takes out that leave for good rather than into the trash.
        QList<QUuid> forGood;
        // For each fiche that goes back, the attachments it has now and loses.
        QList<std::pair<QUuid, QList<Attachment>>> leaving;
        QList<QUuid> left;
        // Each fiche that goes back as it is now (none when it is not there), for the collection
        // to note (Collection::takeBack).
        QList<std::pair<QUuid, Stamps::Before>> touched;
        // Whether anything changes.
        bool changed = false;
    };
    static Back goBack(const UndoStep &step, const QList<LinkItem> &items, const QStringList &categories);

private:
    QList<UndoStep> m_undo;
    QList<UndoStep> m_redo;
};

// A name inside a French text: « name », one ordinary space inside each guillemet.
QString quotedName(const QString &name);
