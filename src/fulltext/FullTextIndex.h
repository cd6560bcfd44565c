#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Xapian
{
class WritableDatabase;
}

// Where the full-text index lives: the user's cache folder (QStandardPaths::CacheLocation)
// followed by "/fulltext". It is a cache, never part of a backup, rebuilt from the documents
// whenever it is missing, damaged or of another format.
QString defaultFullTextFolder();

// What the index holds of one document file, keyed by its path.
struct IndexedDocument {
    qint64 size = -1;
    qint64 modified = 0; // milliseconds since the epoch
    // False for a document whose text could not be read (damaged, hostile): it is tried again
    // only once its size or modification time changes.
    bool indexable = true;

    friend bool operator==(const IndexedDocument &, const IndexedDocument &) = default;
};

// The writing side of the index (Xapian, French stemming on folded text, see foldedText; text in
// Chinese, Japanese or Korean script, which runs words together, as n-grams of its characters).
// One at a time per folder; FullTextSearcher reads the same folder from other threads.
class FullTextIndex final
{
    Q_DISABLE_COPY_MOVE(FullTextIndex)

public:
    // The format this build writes. An index of another format is thrown away and rebuilt.
    // 2: terms without word positions (queries are plain words, never phrases).
    // 3: Chinese, Japanese and Korean text as n-grams of one and two characters.
    static constexpr int kFormatVersion = 3;

    // Opens the index in `folder`, making it anew when it is missing, damaged or of another
    // format. Only that folder is ever removed.
    explicit FullTextIndex(const QString &folder);
    ~FullTextIndex();

    bool isOpen() const { return m_db != nullptr; }
    // Why the index could not be opened; empty when it is open.
    const QString &error() const { return m_error; }
    // Whether opening found an index it had to throw away (damaged or of another format).
    bool wasRebuilt() const { return m_rebuilt; }

    QHash<QString, IndexedDocument> documents() const;

    void addText(const QString &path, const IndexedDocument &file, const QString &text);
    void markNotIndexable(const QString &path, IndexedDocument file);
    void remove(const QString &path);
    // Makes the changes so far visible to searchers and durable.
    void commit();

private:
    void open(const QString &folder);

    std::unique_ptr<Xapian::WritableDatabase> m_db;
    QString m_error;
    bool m_rebuilt = false;
};

// Keys inside the index, shared with the searcher.
namespace FullTextKeys
{
inline constexpr unsigned kPathSlot = 0;
inline constexpr unsigned kSizeSlot = 1;
inline constexpr unsigned kModifiedSlot = 2;
inline constexpr unsigned kIndexableSlot = 3;
inline constexpr char kFormatKey[] = "vorn-format";
// The unique term of a document: a hash of its path (terms are limited in length, paths not).
std::string pathTerm(const QString &path);
} // namespace FullTextKeys
