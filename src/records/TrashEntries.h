#pragma once

#include "records/Records.h"

#include <QList>
#include <QString>
#include <QUuid>

// What "Corbeille" lists: the fiches in the trash (the tombstones that still hold their fiche),
// one entry for each fiche deleted on its own, one for all the fiches that went together for one
// reason at one moment (a restore's). Newest first.
struct TrashEntry {
    QList<QUuid> ids;
    // The fiche's title, or the reason of a group.
    QString title;
    Timestamp at;
    // The host name of the machine it was deleted on; empty when not known.
    QString machine;
    bool isGroup() const { return !reason.isEmpty(); }
    QString reason;
};

QList<TrashEntry> trashEntries(const QList<Tombstone> &deleted);
