// Xapian's headers must come before Qt's, whose keyword macros they would otherwise meet.
#include <xapian.h>

#include "fulltext/FullTextIndex.h"

#include "platform/Paths.h"

#include "fulltext/TextFolding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

QString defaultFullTextFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/fulltext");
}

namespace FullTextKeys
{
// Gives "Q" and the 40 hexadecimal digits of the SHA-1, 41 bytes however long the path. The same
// path must give the same term in every run, since replacing and deleting find a document by it.
// The path itself cannot be had back from the term: it is kept in kPathSlot.
std::string pathTerm(const QString &path)
{
    const QByteArray hex = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex();
    std::string term(1, 'Q');
    term.append(hex.constData(), size_t(hex.size()));
    return term;
}
} // namespace FullTextKeys

namespace
{

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

FullTextIndex::FullTextIndex(const QString &folder)
{
    open(folder);
}

FullTextIndex::~FullTextIndex()
{
    // close() commits what is still pending and can throw; an exception leaving a destructor would
    // end the program.
    if (m_db) {
        try {
            m_db->close();
        } catch (const Xapian::Error &) {
        }
    }
}

// Makes at most two attempts. The first may find an index that is damaged or of another format:
// the folder is removed and the second starts from nothing. A lock held elsewhere returns at once,
// before the removal, so that an index in use is not deleted. m_db is set only once the format is
// known to be right, so a failure leaves it null.
void FullTextIndex::open(const QString &folder)
{
    const std::string path = QFile::encodeName(folder).toStdString();
    // Xapian creates the index's own folder but not the folders above it.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            auto db = std::make_unique<Xapian::WritableDatabase>(path, Xapian::DB_CREATE_OR_OPEN);
            const std::string format = db->get_metadata(FullTextKeys::kFormatKey);
            if (format == std::to_string(kFormatVersion)) {
                m_db = std::move(db);
                m_error.clear();
                return;
            }
            // A database just created has no format and no documents: it is stamped and used, and
            // does not count as rebuilt. One without a format that does hold documents is treated
            // as another format.
            if (format.empty() && db->get_doccount() == 0) {
                // Committed at once, so that the stamp is on disk before any document is added.
                db->set_metadata(FullTextKeys::kFormatKey, std::to_string(kFormatVersion));
                db->commit();
                m_db = std::move(db);
                m_error.clear();
                return;
            }
            // Another format: thrown away below.
            db->close();
        } catch (const Xapian::DatabaseLockError &e) {
            // Someone else writes it: leave it alone.
            m_error = QStringLiteral("L’index de recherche est utilisé par un autre programme.");
            return;
        } catch (const Xapian::Error &e) {
            // Kept in case the second attempt fails as well; a success clears it.
            m_error = fromUtf8(e.get_description());
        }
        m_rebuilt = true;
        // Without following links: a link in the index's place goes, never what it leads to.
        Paths::removeTree(folder);
    }
    // Reached with no message when no exception was thrown but the format was still not the
    // expected one.
    if (m_error.isEmpty())
        m_error = QStringLiteral("L’index de recherche ne peut pas être créé.");
}

// Reads back the values documentFor() stored, without touching the texts or their terms. The
// result is empty when the index is closed, as when it holds nothing.
QHash<QString, IndexedDocument> FullTextIndex::documents() const
{
    QHash<QString, IndexedDocument> all;
    if (!m_db)
        return all;
    try {
        // The empty term stands for every document in Xapian, so this walks the whole index.
        for (auto it = m_db->postlist_begin(std::string()); it != m_db->postlist_end(std::string()); ++it) {
            const Xapian::Document doc = m_db->get_document(*it);
            IndexedDocument entry;
            entry.size = Xapian::sortable_unserialise(doc.get_value(FullTextKeys::kSizeSlot));
            entry.modified = qint64(Xapian::sortable_unserialise(doc.get_value(FullTextKeys::kModifiedSlot)));
            entry.indexable = doc.get_value(FullTextKeys::kIndexableSlot) == "1";
            all.insert(fromUtf8(doc.get_value(FullTextKeys::kPathSlot)), entry);
        }
    } catch (const Xapian::Error &) {
        // A list cut short by an error would pass for a complete one, so none of it is returned.
        all.clear();
    }
    return all;
}

namespace
{

// The part common to readable and unreadable documents: the unique term and the four values that
// documents() reads. It holds no text and no word terms; addText() adds those.
Xapian::Document documentFor(const QString &path, const IndexedDocument &file)
{
    Xapian::Document doc;
    // A boolean term has no weight in the ranking: it serves to find the document again.
    doc.add_boolean_term(FullTextKeys::pathTerm(path));
    doc.add_value(FullTextKeys::kPathSlot, utf8(path));
    // Sizes and times are stored through a double, which is exact for whole numbers up to 2^53.
    doc.add_value(FullTextKeys::kSizeSlot, Xapian::sortable_serialise(double(file.size)));
    doc.add_value(FullTextKeys::kModifiedSlot, Xapian::sortable_serialise(double(file.modified)));
    doc.add_value(FullTextKeys::kIndexableSlot, file.indexable ? "1" : "0");
    return doc;
}

} // namespace

void FullTextIndex::addText(const QString &path, const IndexedDocument &file, const QString &text)
{
    if (!m_db)
        return;
    IndexedDocument entry = file;
    // Having a text makes the document indexable, whatever the caller's entry says.
    entry.indexable = true;
    Xapian::Document doc = documentFor(path, entry);
    // The text as it stands, for the excerpts; the terms from its folded form.
    doc.set_data(utf8(text));
    Xapian::TermGenerator terms;
    terms.set_stemmer(Xapian::Stem("french"));
    // Words are indexed both as they are and as stems, the stems with the prefix "Z": "factures"
    // gives "factures" and "Zfactur". The searcher's query parser uses the same stemmer and
    // strategy; change them together, and raise kFormatVersion so that existing indexes are
    // rebuilt.
    terms.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
    // Chinese and Japanese put no space between words: each character and each pair of
    // neighbours is a term, so that a word inside a run is found (the query side does the same).
    terms.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    // A Xapian document is a shared handle: the terms generated below land in `doc` itself.
    terms.set_document(doc);
    // Queries are plain words, all required, never phrases: word positions would only cost.
    terms.index_text_without_positions(utf8(foldedText(text)));
    try {
        // Replaces the document that has this term, or adds one when there is none, so a path
        // indexed twice keeps one entry.
        m_db->replace_document(FullTextKeys::pathTerm(path), doc);
    } catch (const Xapian::Error &e) {
        m_error = fromUtf8(e.get_description());
    }
}

// The new entry has no text, so a document indexed earlier is no longer found by its old words.
// Its size and time are kept, for documents() to show what was already tried.
void FullTextIndex::markNotIndexable(const QString &path, IndexedDocument file)
{
    if (!m_db)
        return;
    file.indexable = false;
    try {
        m_db->replace_document(FullTextKeys::pathTerm(path), documentFor(path, file));
    } catch (const Xapian::Error &e) {
        m_error = fromUtf8(e.get_description());
    }
}

void FullTextIndex::remove(const QString &path)
{
    if (!m_db)
        return;
    try {
        // A path that is not in the index is no error: nothing is deleted.
        m_db->delete_document(FullTextKeys::pathTerm(path));
    } catch (const Xapian::Error &e) {
        m_error = fromUtf8(e.get_description());
    }
}

void FullTextIndex::commit()
{
    if (!m_db)
        return;
    try {
        m_db->commit();
    } catch (const Xapian::Error &e) {
        // As in the other writing methods, the error is kept in m_error rather than thrown, and
        // the index stays open.
        m_error = fromUtf8(e.get_description());
    }
}
