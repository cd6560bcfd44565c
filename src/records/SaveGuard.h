#pragma once

#include "records/Records.h"

#include <optional>

// What a store asks before it writes its data file, when something else (a sync engine) writes
// into the same folder: LinkStore::setGuard. Every call but written() comes on the store's
// thread, outside any save; none of them may call back into the store's changes or saves, but
// for LinkStore::takeIn and LinkStore::resumeSaving once the call has returned. The store runs
// one save at a time, and asks clearToSave() before each: a guard that holds the saves while it
// merges has its merge state to itself whenever a save is not running.
class SaveGuard
{
public:
    virtual ~SaveGuard() = default;

    // The store read this state from its data file (at start, or when it is given the guard).
    virtual void fileRead(const SavedData &state) = 0;
    // Whether a save may go to the writer now. False holds it: the guard then takes in what it
    // waits for and calls LinkStore::resumeSaving().
    virtual bool clearToSave() = 0;
    // The state about to be written, for the guard's own bookkeeping in it (the last restore
    // known, which every save carries).
    virtual void prepare(SavedData &state) = 0;
    // The data file now holds this state. Called on the writer's thread,
    // right after the write, so that what the guard keeps of the state is copied there: while
    // the guard holds nothing the collection's lists are shared with, a change in the window
    // copies none of them.
    virtual void written(const SavedData &state) = 0;
    // The writer found the data file changed since the store last read or wrote it, and wrote
    // nothing. The save waits for the guard to take in the file.
    virtual void changedUnderneath() = 0;
    // Brings what the guard waits for to an end here and now, for LinkStore::flush(), and takes
    // in a data file changed since the store last read or wrote it; returns whether it did
    // anything.
    virtual bool settle() = 0;
};
