#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class LinkStore;
class SyncService;

// Moves a store's data to another root folder, such as a synchronised one, keeping the names and
// the layout of the default: <root>/Vorn/ (the data file, the backup history, the snapshots) and
// <root>/Vorn_Attachments/. The steps:
//   1. copy every file to the new place, never over a file already there;
//   2. verify each copy (size and content hash) against its original;
//   3. switch the store to the new place and save its state there, attachments recorded at
//      their new paths;
//   4. keep the choice, then remove the originals that were copied.
// A failure before the switch removes what it copied and leaves the old place in use. A new
// place that holds Vorn's data already (another machine's, carried there by a sync engine) is
// joined: its data file is kept, this store's fiches are merged into it as a union (see
// CollectionMerge), the old data file is kept in the new place's AutoBackups/, and an attachment
// whose name is taken there by other content is copied under a free name.
namespace DataFolderMove
{

struct Outcome {
    bool ok = false;
    // Why nothing moved, in French; empty on success.
    QString error;
    // The files that could not be removed from the old place (copied and in use at the new).
    QStringList leftBehind;
    // The new place held Vorn's data, which the store joined.
    bool joined = false;
    // Joined: where the old place's data file went, merged into the one there and kept among
    // the new place's snapshots ("AutoBackups/VornData.avant-fusion-<date>.json").
    QString keptDataFile;
};

// `record` runs once the state is saved at the new place and before the originals go: it keeps
// the choice (for the next start) and returns whether it could; false moves back. `sync` merges
// the data a new place holds already.
Outcome move(LinkStore &store, SyncService &sync, const QString &newRoot, const std::function<bool()> &record);

// A move keeps a journal while it works, in this machine's own Vorn folder of the
// application-support directory (journalPath): the two roots, then each copy before it is made.
// A kill leaves it behind, and the next start, before it reads the data, ends the move the way
// the choice kept says: at `currentRoot` the new place, the originals copied go; at the old,
// the copies made go. Either way no file of the move is left over, and the journal goes.
// Returns whether there was a journal.
bool finishInterrupted(const QString &currentRoot);
QString journalPath();

} // namespace DataFolderMove
