#pragma once

#include "records/Records.h"

#include <QByteArray>

#include <functional>
#include <optional>

// The JSON form of the data file "VornData.json": compact UTF-8, strict on reading (a wrong
// type, a missing required key or an unknown kind fails the whole file), lenient on what the
// format leaves open (key order, escaped "/", integer or fractional dates, extra keys).
namespace DataFileCodec {

QByteArray encode(const SavedData &data);

// The same text handed to `put` piece by piece, for writing a big file without holding it
// whole. Returns false as soon as `put` does.
bool encode(const SavedData &data, const std::function<bool(QByteArrayView)> &put);

// The whole file or nothing; on failure `error` describes the first problem.
std::optional<SavedData> decode(const QByteArray &json, QString *error);
// The same, letting go of the text as soon as it is parsed, which lowers the peak memory of
// reading a big file.
std::optional<SavedData> decode(QByteArray &&json, QString *error);

// A bare JSON array of fiche objects, the older form a restore accepts.
std::optional<QList<LinkItem>> decodeItemArray(const QByteArray &json, QString *error);

// The kind of a fiche written without one: web links by their "http" prefix, then whatever
// the file system finds at the path.
LinkKind inferKind(const QString &path);

} // namespace DataFileCodec
