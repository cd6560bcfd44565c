/*
 * Keeps a word index in step with the documents the store names, and answers searches from it, on
 * two threads of their own. Snapshots of the store and the newest question are handed over under
 * m_mutex; what a loop finds goes back as a queued call, so progress and idle state are written in
 * the object's own thread. A generation number ties a snapshot to its state of the store, which
 * lets the searcher reuse its owner table and the indexer tell whether it has caught up.
 */
#include "fulltext/FullTextService.h"

#include "fulltext/FullTextIndex.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// The documents the store names, by path, with the file as it is now.
QHash<QString, IndexedDocument> wantedDocuments(const QList<LinkItem> &items)
{
    QHash<QString, IndexedDocument> wanted;
    const auto add = [&wanted](const QString &path) {
        if (path.isEmpty() || wanted.contains(path) || DocumentText::formatOf(path) == DocumentText::Format::none)
            return;
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink())
            return; // folders, links, devices and missing files are not indexed
        wanted.insert(path, { info.size(), info.lastModified().toMSecsSinceEpoch(), true });
    };
    for (const LinkItem &item : items) {
        for (const Attachment &attachment : item.attachments)
            add(attachment.filePath);
        if (item.kind == LinkKind::file)
            add(item.path);
    }
    return wanted;
}

// Which fiche, and which of its attachments, each document path belongs to.
struct Owner {
    QUuid itemId;
    std::optional<QUuid> attachmentId;
    QString name;
};

// One path can have several owners, as when two fiches name the same file. Nothing is checked on
// disk here: a path the index does not hold brings no hit.
QHash<QString, QList<Owner>> ownersOf(const QList<LinkItem> &items)
{
    QHash<QString, QList<Owner>> owners;
    for (const LinkItem &item : items) {
        for (const Attachment &attachment : item.attachments)
            owners[attachment.filePath].append({ item.id, attachment.id, attachment.fileName });
        if (item.kind == LinkKind::file && !item.path.isEmpty())
            owners[item.path].append({ item.id, std::nullopt, QFileInfo(item.path).fileName() });
    }
    return owners;
}

} // namespace

FullTextService::FullTextService(LinkStore &store)
    : FullTextService(store, Options {})
{
}

FullTextService::FullTextService(LinkStore &store, Options options)
    : m_store(store)
    , m_folder(options.indexFolder.isEmpty() ? defaultFullTextFolder() : options.indexFolder)
    , m_extractorOptions(std::move(options.extractor))
{
    connect(&m_store, &LinkStore::itemsChanged, this, &FullTextService::postItems);
    // The threads start after the members they use, such as m_mutex, are built. The postItems()
    // below gives the indexer a first pass without waiting for a change in the store.
    m_indexer = DedicatedThread(QStringLiteral("FullTextIndexer"), [this] { indexerLoop(); });
    m_searcher = DedicatedThread(QStringLiteral("FullTextSearch"), [this] { searcherLoop(); });
    postItems();
}

FullTextService::~FullTextService()
{
    {
        // Set under the lock, or a loop that has just tested its condition and is about to sleep
        // would miss the wake-up.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Comes after m_stopping: a reader cut short by this flag queues a failed result, and the
    // indexer, which tests m_stopping before it takes a result, then leaves it alone. In the other
    // order a good document could be marked as not indexable.
    m_cancel = true;
    m_indexerWake.notify_all();
    m_searcherWake.notify_all();
    m_indexer.join();
    m_searcher.join();
}

QString FullTextService::progressText() const
{
    if (m_total == 0)
        return {};
    return QStringLiteral("Indexation : %1 / %2 documents").arg(m_done).arg(m_total);
}

// Replaces a state the indexer has not taken yet, so a burst of changes can cost a single pass.
// The store is read here and in search(), not by the loops, which work on the copies.
void FullTextService::postItems()
{
    {
        const std::lock_guard lock(m_mutex);
        // A shared copy: the store detaches from it on its next change.
        m_pendingItems = m_store.items();
        ++m_itemsGeneration;
    }
    if (m_idle) {
        m_idle = false;
        emit idleChanged();
    }
    m_indexerWake.notify_all();
}

// A question the searcher has not taken yet is overwritten and gets no answer. Ids rise from 1, so
// a caller can tell a late answer from the one it waits for.
quint64 FullTextService::search(const QString &text)
{
    quint64 id = 0;
    {
        const std::lock_guard lock(m_mutex);
        id = ++m_lastRequest;
        m_pendingSearch = SearchRequest { id, text, m_store.items(), m_itemsGeneration };
    }
    m_searcherWake.notify_all();
    return id;
}

// Called by the indexer; the queued call makes m_done and m_total change in the object's thread,
// where the getters read them without a lock.
void FullTextService::reportProgress(int done, int total)
{
    QMetaObject::invokeMethod(
        this,
        [this, done, total] {
            if (m_done == done && m_total == total)
                return;
            m_done = done;
            m_total = total;
            emit progressChanged();
        },
        Qt::QueuedConnection);
}

// Each turn takes the newest state, removes documents the store no longer names, then reads the
// new or changed ones. A newer state ends the turn early; the next turn compares afresh, so
// documents already added and unchanged are not read again.
void FullTextService::indexerLoop()
{
    FullTextIndex index(m_folder);
    for (;;) {
        QList<LinkItem> items;
        quint64 generation = 0;
        {
            std::unique_lock lock(m_mutex);
            m_indexerWake.wait(lock, [this] { return m_stopping || m_pendingItems.has_value(); });
            if (m_stopping)
                return;
            items = std::move(*m_pendingItems);
            m_pendingItems.reset();
            generation = m_itemsGeneration;
        }
        const QHash<QString, IndexedDocument> wanted = wantedDocuments(items);
        const QHash<QString, IndexedDocument> present = index.documents();
        bool changed = false;
        for (auto it = present.begin(); it != present.end(); ++it) {
            if (!wanted.contains(it.key())) {
                index.remove(it.key());
                changed = true;
            }
        }
        QStringList todo;
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            const auto known = present.constFind(it.key());
            // A document that could not be read is tried again only once it changed.
            if (known == present.constEnd() || known->size != it->size || known->modified != it->modified)
                todo.append(it.key());
        }
        std::sort(todo.begin(), todo.end());
        // Removals are committed before the reading starts, so that searches need not wait for the
        // end of a long pass to stop finding them.
        if (changed) {
            index.commit();
            QMetaObject::invokeMethod(this, &FullTextService::indexChanged, Qt::QueuedConnection);
        }
        const int total = int(todo.size());
        int done = 0;
        bool interrupted = false;
        reportProgress(done, total);
        // A few reading threads, each with its own long-lived helper process, take the
        // documents in turn; this thread adds their texts to the index in the order they come.
        // What they share is under m_mutex, so that one wait of this thread wakes both for a
        // document read and for a newer state of the store.
        const int readers = int(
            std::clamp<qsizetype>(std::min<qsizetype>(std::thread::hardware_concurrency() / 2, todo.size()), 1, 4));
        // The readers hold references to these locals, so stopReaders() must have joined them
        // before this turn ends.
        std::condition_variable readSpace;
        std::deque<std::pair<qsizetype, DocumentText::Result>> ready;
        qsizetype next = 0;
        bool stopReading = false;
        std::vector<DedicatedThread> threads;
        threads.reserve(size_t(readers));
        // With 8 hardware threads, 100 documents get 4 readers and 3 documents get 3. The count is
        // at least 1 even with nothing to read, hence the separate test for an empty list.
        for (int r = 0; r < readers && !todo.isEmpty(); ++r) {
            threads.emplace_back(QStringLiteral("DocumentReader"), [&] {
                IsolatedExtractor extractor(m_extractorOptions);
                extractor.setCancelFlag(&m_cancel);
                for (;;) {
                    qsizetype at = 0;
                    {
                        // Room is tested before reading, not when the text is queued: with 4
                        // readers, all may pass while 7 texts wait, so up to 11 can pile up.
                        std::unique_lock lock(m_mutex);
                        // Few texts waiting at a time: each can be 10 Mi characters.
                        readSpace.wait(lock, [&] { return stopReading || ready.size() < size_t(2 * readers); });
                        if (stopReading || next >= todo.size())
                            return;
                        at = next++;
                    }
                    DocumentText::Result result = extractor.extract(todo.at(at));
                    {
                        const std::lock_guard lock(m_mutex);
                        ready.emplace_back(at, std::move(result));
                    }
                    m_indexerWake.notify_all();
                }
            });
        }
        // A reader in the middle of a document finishes it first, unless m_cancel cuts it short.
        // Its result is dropped with the queue, and the next pass reads the document again if it
        // is still wanted.
        const auto stopReaders = [&] {
            {
                const std::lock_guard lock(m_mutex);
                stopReading = true;
            }
            readSpace.notify_all();
            for (DedicatedThread &thread : threads)
                thread.join();
            threads.clear();
        };
        while (done < total) {
            std::pair<qsizetype, DocumentText::Result> item;
            {
                std::unique_lock lock(m_mutex);
                m_indexerWake.wait(lock, [&] { return m_stopping || m_pendingItems || !ready.empty(); });
                // A newer state of the store: start over from it, keeping what is done.
                if (m_stopping || m_pendingItems) {
                    interrupted = true;
                    break;
                }
                item = std::move(ready.front());
                ready.pop_front();
            }
            readSpace.notify_all();
            const QString &path = todo.at(item.first);
            const IndexedDocument file = wanted.value(path);
            const DocumentText::Result &result = item.second;
            // Both outcomes are recorded with the size and time seen at the start of the pass, so
            // a file changed since then differs from its record at the next pass and is read
            // again.
            if (result.outcome == DocumentText::Result::Outcome::text)
                index.addText(path, file, result.text);
            else
                index.markNotIndexable(path, file);
            ++done;
            // Visible to the searcher in batches, and durable.
            if (done % 64 == 0) {
                index.commit();
                QMetaObject::invokeMethod(this, &FullTextService::indexChanged, Qt::QueuedConnection);
            }
            if (done % 8 == 0)
                reportProgress(done, total);
        }
        stopReaders();
        if (m_cancel)
            return;
        // Commits what the last full batch left: of 100 documents, 64 were committed above and 36
        // are here. An interrupted pass keeps its part too.
        if (done > 0) {
            index.commit();
            QMetaObject::invokeMethod(this, &FullTextService::indexChanged, Qt::QueuedConnection);
        }
        reportProgress(0, 0);
        // If the store moved from generation 5 to 6 while this call was queued, the pass for 5 no
        // longer counts as caught up, and m_idle stays false until a pass for the latest state
        // ends.
        if (!interrupted) {
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    bool caughtUp = false;
                    {
                        const std::lock_guard lock(m_mutex);
                        caughtUp = generation == m_itemsGeneration;
                    }
                    if (caughtUp && !m_idle) {
                        m_idle = true;
                        emit idleChanged();
                    }
                },
                Qt::QueuedConnection);
        }
    }
}

// Turns hits, which are known by path, into fiches through the owner table. The table is rebuilt
// when a question carries another generation, so questions asked in a row with no change in the
// store share one.
void FullTextService::searcherLoop()
{
    FullTextSearcher searcher(m_folder);
    QHash<QString, QList<Owner>> owners;
    quint64 ownersGeneration = 0;
    bool haveOwners = false;
    for (;;) {
        SearchRequest request;
        {
            std::unique_lock lock(m_mutex);
            m_searcherWake.wait(lock, [this] { return m_stopping || m_pendingSearch.has_value(); });
            if (m_stopping)
                return;
            request = std::move(*m_pendingSearch);
            m_pendingSearch.reset();
        }
        if (!haveOwners || ownersGeneration != request.generation) {
            owners = ownersOf(request.items);
            ownersGeneration = request.generation;
            haveOwners = true;
        }
        // A hit whose path has no owner, such as a document the indexer has yet to remove, yields
        // no match.
        const auto answer = [&](const QList<DocumentHit> &hits) {
            QList<DocumentMatch> matches;
            QHash<QUuid, qsizetype> seen;
            for (const DocumentHit &hit : hits) {
                for (const Owner &owner : owners.value(hit.path)) {
                    // A fiche shows once, by its best document.
                    if (seen.contains(owner.itemId))
                        continue;
                    seen.insert(owner.itemId, matches.size());
                    matches.append({ owner.itemId, owner.attachmentId, owner.name, hit.excerpt, hit.relevance });
                }
            }
            QMetaObject::invokeMethod(
                this,
                [this, id = request.id, text = request.text, matches = std::move(matches)] {
                    emit resultsReady(id, text, matches);
                },
                Qt::QueuedConnection);
        };
        // The first page of excerpts at once; the rest in a second answer to the same request,
        // unless a newer one is already waiting.
        const QList<DocumentHit> first = searcher.search(request.text, 200, FullTextSearcher::kFirstPageExcerpts);
        answer(first);
        // With no more hits than a first page holds, a second search would have no excerpts to
        // add.
        if (first.size() <= FullTextSearcher::kFirstPageExcerpts)
            continue;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping || m_pendingSearch)
                continue;
        }
        answer(searcher.search(request.text, 200, FullTextSearcher::kAllExcerpts));
    }
}
