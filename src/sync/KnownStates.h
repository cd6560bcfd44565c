#pragma once

#include "records/Records.h"

#include <QHash>

#include <optional>

// The last states of a collection a store wrote or took in from elsewhere, by revision (a null
// id for a state without one), oldest first: those another machine's version can have started
// from. Only the newest is held whole; each older one is held as what tells it from the next,
// usually a fiche or two, so that keeping many costs little more than keeping one.
class KnownStates
{
public:
    explicit KnownStates(qsizetype capacity)
        : m_capacity(capacity)
    {
    }

    // Adds a state as the newest, forgetting the oldest beyond the capacity. A revision already
    // known is not added again.
    void add(const QUuid &revision, const SavedData &state);
    void clear() { m_states.clear(); }
    qsizetype size() const { return m_states.size(); }

    // The state of the first of these revisions that is known (its fiches in no set order).
    std::optional<SavedData> find(const QList<QUuid> &revisions) const;
    // The states of the first `most` of these revisions that are known, in the order given.
    QList<SavedData> findEach(const QList<QUuid> &revisions, qsizetype most) const;

private:
    struct Known {
        QUuid revision;
        QStringList categories;
        std::optional<Timestamp> lastBackupDate;
        // The newest: its fiches. Any other: its versions of the fiches that differ from the
        // next newer state (nullopt: not in this one).
        QList<LinkItem> items;
        QHash<QUuid, std::optional<LinkItem>> changes;
    };

    // -1 when not known.
    qsizetype indexOf(const QUuid &revision) const;
    // The states at these indices, in that order, rebuilt in one walk from the newest.
    QList<SavedData> rebuild(const QList<qsizetype> &indices) const;

    qsizetype m_capacity;
    QList<Known> m_states;
};
