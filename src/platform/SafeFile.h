#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

// Writes that never leave a torn file behind: the bytes go to a temporary sibling, are flushed
// to disk and only then renamed over the target. A failure leaves the previous file untouched
// and no temporary file behind.
namespace SafeFile {

struct Result {
    bool ok = true;
    QString error;
    explicit operator bool() const { return ok; }
    static Result failure(QString text) { return {false, std::move(text)}; }
};

Result write(const QString &path, const QByteArray &bytes);

// Hands a writing function to `produce`, which calls it for each piece of the content in
// order and returns whether it completed; the same guarantees as above.
using Put = std::function<bool(QByteArrayView)>;
Result write(const QString &path, const std::function<bool(const Put &)> &produce);

// Copies a file's bytes to the destination with the same guarantees.
Result copy(const QString &source, const QString &destination);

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

// Flushes the folder's entries to disk so that a completed rename survives a power loss
// (a no-op where the platform has no such call).
void syncDirectory(const QString &folder);

} // namespace SafeFile
