#pragma once

#include "records/Records.h"

#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <optional>

// The JSON form of the data file "VornData.json": compact UTF-8, strict on reading (a wrong
// type, a missing required key or an unknown kind fails the whole file), lenient on what the
// format leaves open (key order, escaped "/", integer or fractional dates, extra keys).
//
// The encoder is DataFileEncoder.cpp. The decoder of a whole text is DataFileDecoder.cpp, over
// the parser adapters of DataFileTrees.h; the piecewise reader is DataFilePieces.cpp, which
// cuts the text, with DataFilePieceBuilder.cpp, which builds the pieces' fiches. What the
// encoder and the piecewise reader share is in DataFileWriting.h.
namespace DataFileCodec
{

QByteArray encode(const SavedData &data);

// The same text handed to `put` piece by piece, for writing a big file without holding it
// whole. Returns false as soon as `put` does.
bool encode(const SavedData &data, const std::function<bool(QByteArrayView)> &put);

// The whole file or nothing; on failure `error` describes the first problem.
std::optional<SavedData> decode(const QByteArray &json, QString *error);
// The same, letting go of the text as soon as it is parsed, which lowers the peak memory of
// reading a big file.
std::optional<SavedData> decode(QByteArray &&json, QString *error);
// How `decode` below read a file.
struct FileReading {
    // The text had to be read and decoded whole (an unusual layout, or a file that does not
    // decode) instead of piece by piece.
    bool readWhole = false;
    // The file holds exactly the text `encode` writes for what was read: writing it again
    // would change nothing.
    bool asEncoded = false;
};

// The same from an open file (or any device that can seek), read from where it stands piece
// by piece: a big file is never held whole in memory beside the records built from it.
// `chunkBytes` is both the size of each read and about the size of each piece parsed.
std::optional<SavedData> decode(
    QIODevice &file, QString *error, FileReading *reading = nullptr, qsizetype chunkBytes = 256 << 10);

// A bare JSON array of fiche objects, the older form a restore accepts.
std::optional<QList<LinkItem>> decodeItemArray(const QByteArray &json, QString *error);

// The kind of a fiche written without one: web links by their "http" prefix, then whatever
// the file system finds at the path.
LinkKind inferKind(const QString &path);

} // namespace DataFileCodec
