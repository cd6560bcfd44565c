// Writing the data file: compact UTF-8, big files encoded in blocks on several cores.
#include "records/DataFileCodec.h"
#include "records/DataFileWriting.h"

#include "platform/WorkerPool.h"

#include <algorithm>
#include <deque>
#include <string_view>

using namespace JsonSupport;
using namespace DataFileWriting;
using namespace std::string_view_literals;

void DataFileWriting::writeItem(FastWriter &w, const LinkItem &item)
{
    w.startObject();
    w.key("id"sv);
    w.uuid(item.id);
    w.key("title"sv);
    w.string(item.title);
    w.key("path"sv);
    w.string(item.path);
    w.key("category"sv);
    w.string(item.category);
    if (item.notes) {
        w.key("notes"sv);
        w.string(*item.notes);
    }
    w.key("createdAt"sv);
    w.number(item.createdAt.referenceSeconds());
    w.key("isFavorite"sv);
    w.boolean(item.isFavorite);
    w.key("attachments"sv);
    w.startArray();
    for (const Attachment &a : item.attachments) {
        w.startObject();
        w.key("id"sv);
        w.uuid(a.id);
        w.key("fileName"sv);
        w.string(a.fileName);
        w.key("filePath"sv);
        w.string(a.filePath);
        w.endObject();
    }
    w.endArray();
    w.key("kind"sv);
    switch (item.kind) {
    case LinkKind::url:
        w.latin1("url"sv);
        break;
    case LinkKind::file:
        w.latin1("file"sv);
        break;
    case LinkKind::directory:
        w.latin1("directory"sv);
        break;
    }
    if (!item.stamp.isEmpty()) {
        w.key("stamp"sv);
        writeStamp(w, item.stamp);
    }
    w.endObject();
}

void DataFileWriting::writeStamp(FastWriter &w, const VersionStamp &stamp)
{
    w.startObject();
    for (auto it = stamp.cbegin(); it != stamp.cend(); ++it) {
        // Machine ids are short plain ASCII: the decoder keeps no other.
        const QByteArray machine = it.key().toLatin1();
        w.key(std::string_view(machine.constData(), size_t(machine.size())));
        w.number(double(it.value()));
    }
    w.endObject();
}

void DataFileWriting::writeTail(FastWriter &w, const SavedData &data)
{
    w.endArray();
    w.key("categories"sv);
    w.startArray();
    for (const QString &category : data.categories)
        w.string(category);
    w.endArray();
    if (data.lastBackupDate) {
        w.key("lastBackupDate"sv);
        w.number(data.lastBackupDate->referenceSeconds());
    }
    if (!data.deleted.isEmpty()) {
        w.key("deleted"sv);
        w.startArray();
        for (const Tombstone &tombstone : data.deleted) {
            w.startObject();
            w.key("id"sv);
            w.uuid(tombstone.id);
            w.key("stamp"sv);
            writeStamp(w, tombstone.stamp);
            w.key("at"sv);
            w.number(tombstone.at.referenceSeconds());
            if (tombstone.item) {
                w.key("item"sv);
                writeItem(w, *tombstone.item);
            }
            if (!tombstone.machine.isEmpty()) {
                w.key("machine"sv);
                w.string(tombstone.machine);
            }
            if (!tombstone.reason.isEmpty()) {
                w.key("reason"sv);
                w.string(tombstone.reason);
            }
            w.endObject();
        }
        w.endArray();
    }
    // What tells a file of a writer that stamps its changes from one of an older Vorn, or of a
    // program that does not know the stamps and drops them. A state read from such a file and
    // written again as it was (a snapshot, say) stays without.
    if (data.stamped) {
        w.key("stamped"sv);
        w.boolean(true);
    }
    if (data.restore) {
        w.key("restore"sv);
        w.startObject();
        w.key("id"sv);
        w.uuid(data.restore->id);
        w.key("at"sv);
        w.number(data.restore->at.referenceSeconds());
        w.endObject();
    }
    w.endObject();
}

void DataFileWriting::writeHead(FastWriter &w)
{
    w.startObject();
    w.key("items"sv);
    w.startArray();
}

namespace
{

// Turning fiches into text is pure computation on values nobody changes meanwhile (the caller
// waits), so a big file is encoded in blocks on several cores and written in order.

// Into `out`, a buffer that an earlier block has given back where there is one.
QByteArray encodeBlock(const QList<LinkItem> &items, qsizetype block, QByteArray out)
{
    const qsizetype begin = block * kBlock;
    const qsizetype end = std::min(items.size(), begin + kBlock);
    out.truncate(0); // keeps the allocation
    out.reserve((end - begin) * 800);
    FastWriter w(out);
    if (block > 0)
        w.continueAfterValue();
    for (qsizetype i = begin; i < end; ++i)
        writeItem(w, items[i]);
    w.finish();
    return out;
}

bool writeItemsInParallel(FastWriter &w, const QList<LinkItem> &items, const std::function<bool(QByteArrayView)> &put)
{
    if (!w.flushNow())
        return false;
    const qsizetype blocks = (items.size() + kBlock - 1) / kBlock;
    const size_t workers = WorkerPool::workerCount();
    // At most two blocks per worker wait to be written, so memory stays a few megabytes. A
    // block that no pool thread has begun when its turn comes is encoded here. Leaving early
    // drops the blocks not begun and waits for the others.
    std::deque<WorkerPool::Job<QByteArray>> pending;
    // The buffers of written blocks, for the next ones: a save then reuses a few buffers
    // rather than having the pool's threads allocate, and this thread free, one per block.
    QByteArray spare;
    qsizetype next = 0;
    const auto launch = [&] {
        const qsizetype block = next++;
        pending.push_back(WorkerPool::start([&items, block, buffer = std::move(spare)]() mutable {
            return encodeBlock(items, block, std::move(buffer));
        }));
        spare = QByteArray();
    };
    while (next < blocks && pending.size() < 2 * workers)
        launch();
    while (!pending.empty()) {
        // While the next block to write is encoded elsewhere, this thread encodes the last
        // ones that no thread has begun, rather than wait.
        for (auto later = pending.rbegin(); later + 1 != pending.rend() && !pending.front().isFinished(); ++later)
            later->runHere();
        QByteArray bytes = pending.front().take();
        pending.pop_front();
        if (next < blocks)
            launch();
        if (!put(bytes))
            return false;
        spare = std::move(bytes);
    }
    w.continueAfterValue();
    return true;
}

} // namespace

QByteArray DataFileCodec::encode(const SavedData &data)
{
    QByteArray out;
    // About 750 bytes per fiche; one allocation for most files.
    out.reserve(256 + data.items.size() * 800);
    FastWriter w(out);
    writeHead(w);
    for (const LinkItem &item : data.items)
        writeItem(w, item);
    writeTail(w, data);
    w.finish();
    return out;
}

bool DataFileCodec::encode(const SavedData &data, const std::function<bool(QByteArrayView)> &put)
{
    QByteArray buffer;
    FastWriter w(buffer, put);
    writeHead(w);
    if (data.items.size() >= kParallelFrom) {
        if (!writeItemsInParallel(w, data.items, put))
            return false;
    } else {
        for (const LinkItem &item : data.items)
            writeItem(w, item);
    }
    writeTail(w, data);
    return w.finish();
}
