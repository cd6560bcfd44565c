#pragma once

#include "records/Records.h"

#include <QHash>
#include <QList>
#include <QUuid>

// What the versions taken in from other machines changed here, summed since the user last
// dismissed it: each fiche once, as it stands now against what this machine held before the
// first of them (a fiche added then changed is added, added then deleted is nothing).
class ReceivedChanges
{
public:
    enum class Kind { added, changed, deleted, conflict };
    struct Fiche {
        QUuid id;
        // As it is now; a deleted fiche's as it was.
        QString title;
        Kind kind = Kind::changed;
    };

    // Sums what putting `after` in place of `before` changed.
    void add(const SavedData &before, const SavedData &after);
    // The version taken in replaced everything on the machine it came from (a restore there).
    void markRestore() { m_restore = true; }
    void clear();

    bool isEmpty() const { return m_fiches.isEmpty() && !m_restore; }
    bool restore() const { return m_restore; }
    qsizetype count(Kind kind) const;
    // Conflicts first, then added, changed and deleted fiches, each in the order they came.
    QList<Fiche> fiches() const;

    // The fiches `after` lacks of `before`.
    static QList<LinkItem> deletedBetween(const SavedData &before, const SavedData &after);
    // Whether losing `deleted` of `held` fiches at once is out of the ordinary: more than a tenth
    // of them, or more than 50.
    static bool unusualLoss(qsizetype deleted, qsizetype held);

private:
    void note(const QUuid &id, const QString &title, Kind kind);

    QHash<QUuid, qsizetype> m_index;
    QList<Fiche> m_fiches;
    bool m_restore = false;
};
