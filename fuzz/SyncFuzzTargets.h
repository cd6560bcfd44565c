#pragma once

// The bodies of the fuzz harnesses of what a sync engine carries in: the sync bookkeeping a
// data file carries and the conflict copies an engine leaves beside it. Shared with the regression test
// that replays their corpus and every input that once made one of them fail. A harness returns
// normally for any input the program handles safely and aborts where the program is wrong.

#include "platform/Clock.h"
#include "records/DataFileCodec.h"
#include "records/DataFolder.h"
#include "records/Stamps.h"
#include "sync/CollectionMerge.h"
#include "sync/SyncService.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>

#include <cstdio>
#include <cstdlib>

namespace SyncFuzzTargets
{

[[noreturn]] inline void fault(const char *what)
{
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

// The size of the pieces the file reader cuts an input into, from its first byte: the piecewise
// reader is then tried on boundaries anywhere in the text.
inline qsizetype chunkFor(const QByteArray &bytes)
{
    return bytes.isEmpty() ? 1 : 1 + qsizetype(static_cast<unsigned char>(bytes.front()) % 97);
}

// Whether two reads of the same text give the same state. A fiche the text gives no id or no
// creation date gets a fresh id and the present moment on each read: those alone may differ.
inline bool sameAsRead(const SavedData &a, const SavedData &b, const QByteArray &text)
{
    if (a.items.size() != b.items.size())
        return false;
    const double now = Timestamp::fromTimePoint(Clock::system().now()).referenceSeconds();
    const auto recent = [now](const Timestamp &t) { return std::abs(t.referenceSeconds() - now) < 600; };
    SavedData left = a;
    SavedData right = b;
    for (qsizetype i = 0; i < left.items.size(); ++i) {
        LinkItem &x = left.items[i];
        LinkItem &y = right.items[i];
        if (x.id != y.id && !text.contains(x.id.toString(QUuid::WithoutBraces).toUtf8())
            && !text.toUpper().contains(x.id.toString(QUuid::WithoutBraces).toUpper().toUtf8()))
            y.id = x.id;
        if (x.createdAt != y.createdAt && recent(x.createdAt) && recent(y.createdAt))
            y.createdAt = x.createdAt;
    }
    return left == right;
}

// Reading a file piece by piece and decoding its text whole agree: on taking it, and on what it holds.
inline std::optional<SavedData> readBothWays(const QByteArray &bytes, qsizetype chunk)
{
    QString wholeError;
    const std::optional<SavedData> whole = DataFileCodec::decode(bytes, &wholeError);
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        fault("cannot open the buffer");
    QString pieceError;
    DataFileCodec::FileReading reading;
    const std::optional<SavedData> pieces = DataFileCodec::decode(buffer, &pieceError, &reading, chunk);
    if (whole.has_value() != pieces.has_value())
        fault("the piecewise reader and the whole decoder disagree on taking a file");
    if (whole && !sameAsRead(*whole, *pieces, bytes))
        fault("the piecewise reader and the whole decoder read different states");
    if (!whole && (wholeError.isEmpty() || pieceError.isEmpty()))
        fault("a refused file gives no reason");
    return whole;
}

// The reader of the sync bookkeeping a data file carries (the fiches' version stamps, the
// tombstones, the stamping marker and the last restore): what is read writes back as itself,
// and merging a state with itself changes nothing and makes no conflict.
inline void bookkeeping(const QByteArray &bytes)
{
    const std::optional<SavedData> data = readBothWays(bytes, chunkFor(bytes));
    if (!data)
        return;
    const std::optional<SavedData> back = DataFileCodec::decode(DataFileCodec::encode(*data), nullptr);
    if (!back)
        fault("a state read does not read back once written");
    if (back->deleted != data->deleted || back->restore != data->restore)
        fault("the tombstones or the restore mark change when written back");
    if (back->items.size() != data->items.size())
        fault("fiches change in number when written back");
    for (qsizetype i = 0; i < data->items.size(); ++i) {
        if (back->items.at(i).stamp != data->items.at(i).stamp)
            fault("a version stamp changes when written back");
    }
    for (const LinkItem &item : data->items) {
        if (!Stamps::covers(item.stamp, item.stamp))
            fault("a stamp does not cover itself");
    }
    // Merges go by id: a file that gives two fiches one id is not one a store writes.
    QSet<QUuid> ids;
    for (const LinkItem &item : data->items)
        ids.insert(item.id);
    if (ids.size() != data->items.size())
        return;
    const CollectionMerge::Result same = CollectionMerge::merge(*data, *data, data->categories);
    if (same.conflicts != 0 || CollectionMerge::changedItems(*data, same.data) != 0)
        fault("a state merged with itself changes");
}

// The conflict-copy reader: a copy as a sync engine leaves it beside the data file is read as
// the sync service reads it, from the file, and merged with a collection by the stamps: nothing
// of either side goes but what a deletion saw, and the result writes back as itself.
inline void conflictCopy(const QByteArray &bytes)
{
    static QTemporaryDir work;
    if (!work.isValid())
        fault("no temporary folder");
    QDir().mkpath(work.path());
    const QString name = QStringLiteral("VornData.sync-conflict-20261219-031500-ABCDEFG.json");
    if (!SyncService::isConflictCopyName(name))
        fault("a Syncthing conflict copy is not recognised");
    const QString path = QDir(work.path()).filePath(name);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            fault("cannot write the input");
    }
    const DataFolder::Loaded loaded = DataFolder::readFile(path);
    QString error;
    const std::optional<SavedData> whole = DataFileCodec::decode(bytes, &error);
    if ((loaded.outcome == DataFolder::Loaded::Outcome::read) != whole.has_value())
        fault("the file reader and the whole decoder disagree on a conflict copy");
    if (loaded.outcome != DataFolder::Loaded::Outcome::read) {
        if (loaded.error.isEmpty())
            fault("an unreadable conflict copy gives no reason");
        return;
    }
    if (!sameAsRead(loaded.data, *whole, bytes))
        fault("the file reader and the whole decoder read different copies");
    readBothWays(bytes, chunkFor(bytes));

    // Ours: a small collection, one fiche of which the copy may hold under its own id.
    static const SavedData ours = [] {
        SavedData data;
        data.categories = { fallbackCategory(), QStringLiteral("Travail") };
        for (int i = 0; i < 3; ++i) {
            LinkItem item;
            item.id = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-00000000000%1}").arg(i));
            item.title = QStringLiteral("fiche %1").arg(i);
            item.path = QStringLiteral("https://example.org/%1").arg(i);
            item.kind = LinkKind::url;
            item.category = fallbackCategory();
            data.items.append(item);
        }
        return data;
    }();
    // Its deletions are deletions (a tombstone takes the fiche it saw): this checks the rest.
    SavedData theirs = loaded.data;
    theirs.deleted.clear();
    theirs.restore.reset();
    const CollectionMerge::Result merged = CollectionMerge::merge(ours, theirs, ours.categories);
    QSet<QUuid> kept;
    for (const LinkItem &item : merged.data.items)
        kept.insert(item.id);
    if (kept.size() != merged.data.items.size())
        fault("a merge holds two fiches of one id");
    for (const SavedData *side : { &ours, static_cast<const SavedData *>(&theirs) }) {
        for (const LinkItem &item : side->items) {
            if (!kept.contains(item.id))
                fault("a merge with a conflict copy lost a fiche");
        }
    }
    if (CollectionMerge::changedItems(
            merged.data, CollectionMerge::merge(merged.data, theirs, merged.data.categories).data)
        != 0)
        fault("merging the same copy twice changes the collection again");
    const std::optional<SavedData> back = DataFileCodec::decode(DataFileCodec::encode(merged.data), &error);
    if (!back || !CollectionMerge::sameState(*back, merged.data))
        fault("a merged collection changes when written back");
}

} // namespace SyncFuzzTargets
