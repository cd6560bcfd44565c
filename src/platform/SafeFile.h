#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

// Writes that never leave a torn file behind: the bytes go to a hidden temporary sibling named
// ".<name>.vorn-tmp-XXXXXXXX", are flushed to disk and only then renamed over the target. A
// failure leaves the previous file untouched and no temporary file behind; only a kill can leave
// one, which removeLeftovers clears. A new file is readable by its owner only; a replaced one
// keeps its mode.
namespace SafeFile
{

struct Result {
    bool ok = true;
    QString error;
    // The caller's progress function asked to stop.
    bool cancelled = false;
    explicit operator bool() const { return ok; }
    static Result failure(QString text, bool cancelled = false) { return { false, std::move(text), cancelled }; }
};

Result write(const QString &path, const QByteArray &bytes);

// Hands a writing function to `produce`, which calls it for each piece of the content in
// order and returns whether it completed; the same guarantees as above.
using Put = std::function<bool(QByteArrayView)>;
Result write(const QString &path, const std::function<bool(const Put &)> &produce);
// The same, `written` learning the path of the complete temporary file just before it replaces
// the target: what the file system tells of it then is what it tells of the target after, even
// when something else replaces the target a moment later.
Result write(const QString &path, const std::function<bool(const Put &)> &produce,
    const std::function<void(const QString &written)> &written);

// Copies a regular file's bytes (a symbolic link counts as its target) to the destination with
// the same guarantees; anything else (a folder, a FIFO, a device) is refused. `progress`, when
// given, learns the bytes copied so far and the total after each piece; returning false stops
// the copy, which then leaves nothing behind. It runs on the copying thread.
// With SourceLinks::refuse a link at the source's name is refused as well, and a link in the
// destination's place is replaced rather than written through: for files of a synced folder,
// where a link may lead to a private file of this machine.
using CopyProgress = std::function<bool(qint64 done, qint64 total)>;
enum class SourceLinks { follow, refuse };
Result copy(const QString &source, const QString &destination, const CopyProgress &progress = {},
    SourceLinks links = SourceLinks::follow);

// Reads a whole file; on failure returns false with an error text.
bool read(const QString &path, QByteArray *bytes, QString *error);
// The same from an open file (or other device), from where it stands to its end.
bool readRest(QIODevice &file, QByteArray *bytes, QString *error);
// Reads up to maxSize bytes; -1 on failure, a file's error included.
qint64 readSome(QIODevice &file, char *data, qint64 maxSize);
// "<reason> (<file name>)", as read and readRest word a failure.
QString readErrorText(const QIODevice &file);

// True for the name of a temporary sibling that an interrupted write of `fileName` left behind.
bool isLeftoverOf(const QString &fileName, const QString &candidate);

// Removes such leftovers of the file at `path` from its folder.
void removeLeftovers(const QString &path);
// Removes the leftovers of any file from the folder, and nothing else.
void removeLeftoversIn(const QString &folder);

// Flushes the folder's entries to disk so that a completed rename survives a power loss
// (a no-op where the platform has no such call).
void syncDirectory(const QString &folder);

} // namespace SafeFile
