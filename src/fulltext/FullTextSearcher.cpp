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
// At most this many characters before and after the first match, when a run of CJK characters
// begins or ends the passage.
constexpr qsizetype kRunBefore = 40;
constexpr qsizetype kRunAfter = 100;

bool isWordChar(QChar c)
{
    // Characters beyond the first plane (rarer Chinese characters among them) come in pairs of
    // surrogates.
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing || c.isSurrogate();
}

// Chinese, Japanese and Korean script, which Xapian's n-gram mode cuts into one- and
// two-character terms (the ranges are those of Xapian's own test).
bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2EFF) || (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xA700 && c <= 0xA71F)
        || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool hasCjk(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (isCjk(c))
            return true;
    }
    return false;
}

// The words of a folded query, as Xapian's term generator splits them: a change between CJK
// script and another one ends a word too.
QStringList queryWords(const QString &folded)
{
    QStringList words;
    QString word;
    bool wordIsCjk = false;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded.at(i);
        if (!isWordChar(c)) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
            continue;
        }
        const bool cjk
            = c.isLowSurrogate() ? wordIsCjk : hasCjk(QStringView(folded).mid(i, c.isHighSurrogate() ? 2 : 1));
        if (!word.isEmpty() && cjk != wordIsCjk) {
            words.append(word);
            word.clear();
        }
        wordIsCjk = cjk;
        word += c;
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
        // CJK words have no stems: they are found inside runs of characters as they are.
        const std::string s = hasCjk(word) ? word.toStdString() : stem(word.toUtf8().toStdString());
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
    QStringList cjkStems;
    for (const QString &s : stems) {
        if (hasCjk(s))
            cjkStems.append(s);
        else
            starts.insert(startKey(s));
    }

    struct Word {
        qsizetype start;
        qsizetype length;
        bool matched;
        // The matched part: the whole word, or the stem inside a run of CJK characters.
        qsizetype markStart;
        qsizetype markLength;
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
        Word found { start, i - start, false, start, i - start };
        const QStringView whole = QStringView(text).mid(start, i - start);
        if (!cjkStems.isEmpty() && hasCjk(whole)) {
            // A run of CJK characters holds many words: the match is the stem inside it.
            const QString folded = foldedText(whole.toString());
            for (const QString &s : cjkStems) {
                const qsizetype at = folded.indexOf(s);
                if (at < 0)
                    continue;
                found.matched = true;
                // Folding keeps these characters one for one, except for rare compatibility
                // forms: then the whole run is marked.
                if (folded.size() == whole.size()) {
                    found.markStart = start + at;
                    found.markLength = s.size();
                }
                break;
            }
        } else {
            const QStringView word = whole.left(64);
            // Most words are plain ASCII, whose folded form is their lower case: the first two
            // letters decide without folding the word.
            const bool ascii = std::all_of(word.begin(), word.end(), [](QChar c) { return c.unicode() < 0x80; });
            if (ascii) {
                const auto lower = [](QChar c) { return c.toLower().unicode(); };
                const quint32 key = (quint32(lower(word.at(0))) << 16) | (word.size() > 1 ? lower(word.at(1)) : 0);
                if (starts.contains(key))
                    found.matched = hasStem(word.toString().toLower());
            } else {
                const QString folded = foldedText(word.toString());
                if (starts.contains(startKey(folded)))
                    found.matched = hasStem(folded);
            }
        }
        words.push_back(found);
        if (found.matched && firstMatch < 0)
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
    qsizetype begin = words[size_t(from)].start;
    qsizetype end = words[size_t(to)].start + words[size_t(to)].length;
    // A run of CJK characters can be a whole sentence or more: the passage keeps some
    // characters on either side of the match.
    const Word &first = words[size_t(firstMatch)];
    const auto isRun
        = [&](qsizetype w) { return hasCjk(QStringView(text).mid(words[size_t(w)].start, words[size_t(w)].length)); };
    if (isRun(from))
        begin = std::max(begin, first.markStart - kRunBefore);
    if (isRun(to))
        end = std::min(end, first.markStart + first.markLength + kRunAfter);
    if (begin > 0 && text.at(begin).isLowSurrogate())
        --begin;
    if (end < n && text.at(end).isLowSurrogate())
        ++end;
    Excerpt excerpt;
    const QString lead = begin > 0 ? QStringLiteral("… ") : QString();
    excerpt.text = lead;
    QString body = text.mid(begin, end - begin);
    body.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    excerpt.text += body;
    for (qsizetype w = from; w <= to; ++w) {
        const Word &word = words[size_t(w)];
        if (word.matched && word.markStart >= begin && word.markStart + word.markLength <= end)
            excerpt.matches.append({ lead.size() + word.markStart - begin, word.markLength });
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
            const Xapian::Query parsed = parser.parse_query(
                words.join(QLatin1Char(' ')).toUtf8().toStdString(), Xapian::QueryParser::FLAG_CJK_NGRAM);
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
