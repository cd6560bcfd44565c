#pragma once

#include "platform/Prompter.h"
#include "records/Records.h"

#include <QSet>
#include <QStringList>

#include <functional>

// The file work of an export and of a restore, apart from the store: it reads only what it is
// given and touches only the destination (with its partial file), a restore's staging folder
// and new copies in the attachments folder, so it can run on a worker thread while the window
// stays live. The store takes the result on the main thread.
namespace BackupWork
{

// Learns the bytes done and the total, with the file at hand; returning false cancels.
using Progress = std::function<bool(qint64 done, qint64 total, const QString &name)>;

// The save panel that asks where a backup goes.
Prompter::FilePanel destinationPanel();

struct ExportRequest {
    QString destination;
    // Where the export notes its partial file before writing it (pendingExportsFolder()).
    QString pendingFolder;
    SavedData data;
    QString attachmentsFolder;
    // The data file and the history: no archive may replace them.
    QStringList ownFiles;
};

struct ExportResult {
    bool ok = false;
    bool cancelled = false;
    QString error;
    // Attachments whose copy lies outside the attachments folder, left out of the archive.
    QStringList leftOut;
};

// Writes the archive beside the destination, each copy read from the attachments folder as its
// entry is written (a copy changed since it was looked at fails the export), and renames it
// into place only once it is whole: a failure or a cancel leaves the previous file there
// untouched and no partial file.
ExportResult writeArchive(const ExportRequest &request, const Progress &progress = {});

// "<application support>/Vorn/PendingExports": each export running on this machine keeps a note
// there, "<id>.path" holding the absolute path of its partial file, and holds "<id>.lock" while
// it writes. The folder is local to the machine, whichever data folder is in use.
QString pendingExportsFolder();

// Removes the partial files that killed exports noted in the folder, each exactly the noted
// file (and libzip's own temporary file of it), and the notes; a note whose lock a running Vorn
// holds is left alone. Returns how many partial files went.
int removeAbandonedExports(const QString &pendingFolder);

struct RestoreResult {
    enum class Outcome { restored, noDataFile, failed, cancelled };
    Outcome outcome = Outcome::failed;
    SavedData data;
    QString error;
};

// Reads the archive's data file and places the copies its records name into the attachments
// folder, pointing the records at them. Anything but `restored` leaves the attachments folder
// as it was.
// `namedNow` holds the names of the copies in the attachments folder that the store's
// attachments name before the restore (namedCopies): a record whose copy the archive does not
// hold is pointed at a file of its name there only when no attachment, now or restored, names it.
RestoreResult readArchive(const QString &archivePath, const QString &attachmentsFolder, const Progress &progress = {},
    const QSet<QString> &namedNow = {});

// The names of the files directly inside the attachments folder that these attachments name.
QSet<QString> namedCopies(const QList<LinkItem> &items, const QString &attachmentsFolder);

} // namespace BackupWork
