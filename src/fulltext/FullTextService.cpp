#include "fulltext/FullTextService.h"

#include "fulltext/FullTextIndex.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

#include <algorithm>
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
        if (!info.isFile())
            return; // folders and missing files are not indexed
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
    , m_extractor(std::move(options.extractor))
{
    m_extractor.setCancelFlag(&m_cancel);
    connect(&m_store, &LinkStore::itemsChanged, this, &FullTextService::postItems);
    m_indexer = std::thread([this] { indexerLoop(); });
    m_searcher = std::thread([this] { searcherLoop(); });
    postItems();
}

FullTextService::~FullTextService()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cancel = true;
    m_wake.notify_all();
    m_indexer.join();
    m_searcher.join();
}

QString FullTextService::progressText() const
{
    if (m_total == 0)
        return {};
    return QStringLiteral("Indexation : %1 / %2 documents").arg(m_done).arg(m_total);
}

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
    m_wake.notify_all();
}

quint64 FullTextService::search(const QString &text)
{
    quint64 id = 0;
    {
        const std::lock_guard lock(m_mutex);
        id = ++m_lastRequest;
        m_pendingSearch = SearchRequest { id, text, m_store.items(), m_itemsGeneration };
    }
    m_wake.notify_all();
    return id;
}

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

void FullTextService::indexerLoop()
{
    FullTextIndex index(m_folder);
    for (;;) {
        QList<LinkItem> items;
        quint64 generation = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pendingItems.has_value(); });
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
        if (changed) {
            index.commit();
            QMetaObject::invokeMethod(this, &FullTextService::indexChanged, Qt::QueuedConnection);
        }
        const int total = int(todo.size());
        int done = 0;
        bool interrupted = false;
        // Documents are read a few at a time, each in its own helper process; the index takes
        // them one by one on this thread.
        const int readers = int(std::clamp<unsigned>(std::thread::hardware_concurrency() / 2, 1, 4));
        for (qsizetype first = 0; first < todo.size(); first += readers) {
            reportProgress(done, total);
            {
                const std::lock_guard lock(m_mutex);
                // A newer state of the store: start over from it, keeping what is done.
                if (m_stopping || m_pendingItems) {
                    interrupted = true;
                    break;
                }
            }
            const qsizetype count = std::min<qsizetype>(readers, todo.size() - first);
            std::vector<DocumentText::Result> results(static_cast<size_t>(count));
            std::vector<std::thread> threads;
            for (qsizetype i = 1; i < count; ++i)
                threads.emplace_back([&, i] { results[size_t(i)] = m_extractor.extract(todo.at(first + i)); });
            results[0] = m_extractor.extract(todo.at(first));
            for (std::thread &thread : threads)
                thread.join();
            if (m_cancel)
                return;
            for (qsizetype i = 0; i < count; ++i) {
                const QString &path = todo.at(first + i);
                const IndexedDocument file = wanted.value(path);
                const DocumentText::Result &result = results[size_t(i)];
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
            }
        }
        if (done > 0) {
            index.commit();
            QMetaObject::invokeMethod(this, &FullTextService::indexChanged, Qt::QueuedConnection);
        }
        reportProgress(0, 0);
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
            m_wake.wait(lock, [this] { return m_stopping || m_pendingSearch.has_value(); });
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
        QList<DocumentMatch> matches;
        QHash<QUuid, qsizetype> seen;
        for (const DocumentHit &hit : searcher.search(request.text)) {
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
    }
}
