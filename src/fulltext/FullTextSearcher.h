#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace Xapian
{
class Database;
}

// A short passage of a document around the first matched word, with the matched words marked.
struct Excerpt {
    QString text;
    // Start and length in `text` of each matched word.
    QList<QPair<qsizetype, qsizetype>> matches;

    bool isEmpty() const { return text.isEmpty(); }
    // The text as HTML, matched words in <b>.
    QString toHtml() const;
};

struct DocumentHit {
    QString path;
    double relevance = 0;
    Excerpt excerpt;
};

// The reading side of the index: word-based, case- and accent-insensitive queries with French
// stemming ("factures" finds "facture"), all words required, ranked by relevance. It sees the
// writer's commits from one search to the next. Each thread uses its own searcher.
class FullTextSearcher final
{
    Q_DISABLE_COPY_MOVE(FullTextSearcher)

public:
    explicit FullTextSearcher(QString folder);
    ~FullTextSearcher();

    // Excerpts of the first answer to a query: about a page of the list.
    static constexpr int kFirstPageExcerpts = 20;
    // Excerpts of the complete answer.
    static constexpr int kAllExcerpts = 50;

    // The best `limit` documents for the words of `query`, best first; excerpts for the
    // first `excerpts` of them.
    QList<DocumentHit> search(const QString &query, int limit = 200, int excerpts = kFirstPageExcerpts);

    // The stems the words of `query` are matched by.
    static QStringList queryStems(const QString &query);
    // The passage of `text` around its first word whose stem is one of `stems`.
    static Excerpt excerptOf(const QString &text, const QStringList &stems);

private:
    bool ensureOpen();

    QString m_folder;
    std::unique_ptr<Xapian::Database> m_db;
};
