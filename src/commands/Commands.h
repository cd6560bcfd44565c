#pragma once

#include "commands/CommandLine.h"
#include "records/Records.h"

#include <QString>

#include <functional>

class BackupService;
class LinkStore;
struct BackupOutcome;

// What a command answers: its exit status and what it prints on each stream.
struct CommandReply {
    int exitCode = CommandLine::done;
    QString out;
    QString err;

    static CommandReply failure(const QString &message) { return { CommandLine::failed, {}, message }; }
    friend bool operator==(const CommandReply &, const CommandReply &) = default;
};

// Sends a command's reply back to whoever asked for it.
using CommandAnswer = std::function<void(const CommandReply &reply)>;

// The work of each command on a collection. The same code serves the running Vorn, which is
// handed add and backup, and a command that runs alone under the lock.
namespace Commands
{

// search: the fiches of the data file under `dataRoot` that the window's search for
// command.text finds, in the order the window lists them (`sortOrder`: the stored preference).
// Reads the file as it stands; takes no lock and writes nothing.
CommandReply search(const Command &command, const QString &dataRoot, const QString &sortOrder);
// The lines or the JSON array search prints for these fiches.
QString searchOutput(const QList<LinkItem> &items, bool json);

// The fiche an add makes: a web link, or a file or folder fiche for a path.
LinkItem newItem(const Command &command);
// add, on a store that holds its fiches; waits for the data file to hold the new fiche.
CommandReply add(const Command &command, LinkStore &store);

// backup's answer for an export's outcome.
CommandReply backupReply(const Command &command, const BackupOutcome &outcome);
// Why neither add nor backup may run on this store now; empty when they may.
QString refusal(const LinkStore &store);

} // namespace Commands
