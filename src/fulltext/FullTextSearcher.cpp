// Xapian's headers must come before Qt's, whose keyword macros they would otherwise meet.
#include <xapian.h>

#include "fulltext/FullTextSearcher.h"

#include "fulltext/FullTextIndex.h"
#include "fulltext/TextFolding.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace
{

constexpr int kWordsBefore = 3;
constexpr int kWordsAfter = 9;

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing;
}

// The words of a folded query, as Xapian's term generator splits them.
QStringList queryWords(const QString &folded)
{
    QStringList words;
    QString word;
    for (const QChar c : folded) {
        if (isWordChar(c)) {
            word += c;
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// The first two letters of a folded word, as one number.
quint32 startKey(const QString &folded)
{
    if (folded.isEmpty())
        return 0;
    return (quint32(folded.at(0).unicode()) << 16) | (folded.size() > 1 ? folded.at(1).unicode() : 0);
}

} // namespace

QString Excerpt::toHtml() const
{
    QString html;
    qsizetype at = 0;
    for (const auto &[start, length] : matches) {
        html += text.mid(at, start - at).toHtmlEscaped();
        html += QStringLiteral("<b>") + text.mid(start, length).toHtmlEscaped() + QStringLiteral("</b>");
        at = start + length;
    }
    html += text.mid(at).toHtmlEscaped();
    return html;
}

FullTextSearcher::FullTextSearcher(QString folder)
    : m_folder(std::move(folder))
{
}

FullTextSearcher::~FullTextSearcher() = default;

bool FullTextSearcher::ensureOpen()
{
    try {
        if (m_db) {
            m_db->reopen();
            return true;
        }
        m_db = std::make_unique<Xapian::Database>(QFile::encodeName(m_folder).toStdString());
        return true;
    } catch (const Xapian::Error &) {
        m_db.reset();
        return false;
    }
}

QStringList FullTextSearcher::queryStems(const QString &query)
{
    const Xapian::Stem stem("french");
    QStringList stems;
    for (const QString &word : queryWords(foldedText(query))) {
        const std::string s = stem(word.toUtf8().toStdString());
        const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
        if (!stems.contains(text))
            stems.append(text);
    }
    return stems;
}

Excerpt FullTextSearcher::excerptOf(const QString &text, const QStringList &stems)
{
    if (stems.isEmpty())
        return {};
    const Xapian::Stem stem("french");
    // Only a word that starts like a stem can have it: stemming every word of a long text
    // would cost more than the search.
    QSet<quint32> starts;
    for (const QString &s : stems)
        starts.insert(startKey(s));

    struct Word {
        qsizetype start;
        qsizetype length;
        bool matched;
    };
    // A text repeats its words: each folded word is stemmed once.
    QHash<QString, bool> known;
    const auto hasStem = [&](const QString &folded) {
        const auto at = known.constFind(folded);
        if (at != known.constEnd())
            return *at;
        const std::string s = stem(folded.toStdString());
        const bool result = stems.contains(QString::fromUtf8(s.data(), qsizetype(s.size())));
        known.insert(folded, result);
        return result;
    };
    std::vector<Word> words;
    qsizetype firstMatch = -1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && !isWordChar(text.at(i)))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && isWordChar(text.at(i)))
            ++i;
        bool matched = false;
        const QStringView word = QStringView(text).mid(start, std::min<qsizetype>(i - start, 64));
        // Most words are plain ASCII, whose folded form is their lower case: the first two
        // letters decide without folding the word.
        const bool ascii = std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            const auto lower = [](QChar c) { return c.toLower().unicode(); };
            const quint32 key = (quint32(lower(word.at(0))) << 16) | (word.size() > 1 ? lower(word.at(1)) : 0);
            if (starts.contains(key))
                matched = hasStem(word.toString().toLower());
        } else {
            const QString folded = foldedText(word.toString());
            if (starts.contains(startKey(folded)))
                matched = hasStem(folded);
        }
        words.push_back({ start, i - start, matched });
        if (matched && firstMatch < 0)
            firstMatch = qsizetype(words.size()) - 1;
        if (firstMatch >= 0 && qsizetype(words.size()) > firstMatch + kWordsAfter)
            break;
        // Keep only the words an excerpt can still need.
        if (firstMatch < 0 && words.size() > size_t(4 * kWordsBefore))
            words.erase(words.begin(), words.end() - kWordsBefore);
    }
    if (firstMatch < 0)
        return {};
    const qsizetype from = std::max<qsizetype>(0, firstMatch - kWordsBefore);
    const qsizetype to = std::min<qsizetype>(qsizetype(words.size()) - 1, firstMatch + kWordsAfter);
    const qsizetype begin = words[size_t(from)].start;
    const qsizetype end = words[size_t(to)].start + words[size_t(to)].length;
    Excerpt excerpt;
    const QString lead = begin > 0 ? QStringLiteral("… ") : QString();
    excerpt.text = lead;
    QString body = text.mid(begin, end - begin);
    body.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    excerpt.text += body;
    for (qsizetype w = from; w <= to; ++w) {
        if (words[size_t(w)].matched)
            excerpt.matches.append({ lead.size() + words[size_t(w)].start - begin, words[size_t(w)].length });
    }
    if (end < n)
        excerpt.text += QStringLiteral(" …");
    return excerpt;
}

QList<DocumentHit> FullTextSearcher::search(const QString &query, int limit, int excerpts)
{
    QList<DocumentHit> hits;
    const QStringList stems = queryStems(query);
    if (stems.isEmpty() || !ensureOpen())
        return hits;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            Xapian::QueryParser parser;
            parser.set_stemmer(Xapian::Stem("french"));
            parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
            parser.set_default_op(Xapian::Query::OP_AND);
            parser.set_database(*m_db);
            // Plain words only: what the user types is never read as query syntax.
            QStringList words = queryWords(foldedText(query));
            const Xapian::Query parsed = parser.parse_query(words.join(QLatin1Char(' ')).toUtf8().toStdString(), 0);
            Xapian::Enquire enquire(*m_db);
            enquire.set_query(parsed);
            const Xapian::MSet matches = enquire.get_mset(0, Xapian::doccount(limit));
            hits.clear();
            int rank = 0;
            for (auto it = matches.begin(); it != matches.end(); ++it, ++rank) {
                const Xapian::Document doc = it.get_document();
                DocumentHit hit;
                const std::string path = doc.get_value(FullTextKeys::kPathSlot);
                hit.path = QString::fromUtf8(path.data(), qsizetype(path.size()));
                hit.relevance = it.get_weight();
                if (rank < excerpts) {
                    const std::string data = doc.get_data();
                    hit.excerpt = excerptOf(QString::fromUtf8(data.data(), qsizetype(data.size())), stems);
                }
                hits.append(hit);
            }
            return hits;
        } catch (const Xapian::DatabaseModifiedError &) {
            m_db->reopen();
        } catch (const Xapian::Error &) {
            m_db.reset();
            return {};
        }
    }
    return hits;
}
