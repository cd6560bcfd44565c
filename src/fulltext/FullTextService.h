#pragma once

#include "fulltext/FullTextSearcher.h"
#include "fulltext/IsolatedExtractor.h"
#include "platform/DedicatedThread.h"
#include "records/Records.h"

#include <QObject>
#include <QUuid>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class LinkStore;

// A fiche found through one of its documents.
struct DocumentMatch {
    QUuid itemId;
    // The attachment that matched; none when it is the fiche's own file.
    std::optional<QUuid> attachmentId;
    QString documentName;
    Excerpt excerpt;
    double relevance = 0;
};
Q_DECLARE_METATYPE(DocumentMatch)

// The full-text search of what the store holds: every attachment copy and the target of every
// `file` fiche. An indexer thread follows the store's changes (and, at start, finds the files
// whose size or modification time changed since they were indexed); a searcher thread answers
// queries. Neither ever waits on the other or on the window: search() returns at once and the
// answer comes with resultsReady. The index never touches the data file or the attachments.
class FullTextService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FullTextService)

public:
    struct Options {
        // Empty: defaultFullTextFolder().
        QString indexFolder;
        IsolatedExtractor::Options extractor;
    };

    explicit FullTextService(LinkStore &store);
    FullTextService(LinkStore &store, Options options);
    ~FullTextService() override;

    const QString &indexFolder() const { return m_folder; }

    // Documents done and to do in the current indexing pass; 0 / 0 when idle.
    int indexedCount() const { return m_done; }
    int pendingTotal() const { return m_total; }
    bool isIndexing() const { return m_total > 0; }
    // "Indexation : 120 / 800 documents" while indexing, else empty.
    QString progressText() const;
    // Whether the indexer has caught up with the store's last change.
    bool isIdle() const { return m_idle; }

    // Asks for the fiches whose documents hold the words of `text`; the answer comes with
    // resultsReady(request, ...). A newer request makes an older unanswered one moot. When
    // more documents match than a page of the list shows, the first answer has the excerpts of
    // that first page only, and a second answer to the same request follows with more.
    quint64 search(const QString &text);

signals:
    void progressChanged();
    // Documents were added to or removed from the index: searches may answer otherwise now.
    void indexChanged();
    // The indexer has caught up with the store (also after a pass that had nothing to do).
    void idleChanged();
    void resultsReady(quint64 request, const QString &text, const QList<DocumentMatch> &matches);

private:
    void postItems();
    void indexerLoop();
    void searcherLoop();
    void reportProgress(int done, int total);

    LinkStore &m_store;
    QString m_folder;
    IsolatedExtractor::Options m_extractorOptions;

    std::mutex m_mutex;
    // Each loop sleeps until its work comes: the indexer for a newer state of the store, or for
    // a document its readers have read; the searcher for a question. Both for the end.
    std::condition_variable m_indexerWake;
    std::condition_variable m_searcherWake;
    bool m_stopping = false;
    std::atomic<bool> m_cancel { false };
    // The store's fiches the indexer has yet to catch up with.
    std::optional<QList<LinkItem>> m_pendingItems;
    quint64 m_itemsGeneration = 0;
    // The searcher's next question.
    struct SearchRequest {
        quint64 id;
        QString text;
        QList<LinkItem> items;
        quint64 generation;
    };
    std::optional<SearchRequest> m_pendingSearch;
    quint64 m_lastRequest = 0;

    int m_done = 0;
    int m_total = 0;
    bool m_idle = false;

    // Told to stop and joined by the destructor.
    DedicatedThread m_indexer;
    DedicatedThread m_searcher;
};
