// Xapian's headers come before Qt's (see FullTextIndex.cpp): the format test writes the marker
// with Xapian's own API, as another build of this program would.
#include <xapian.h>

#include "TestSupport.h"

#include "fulltext/FullTextIndex.h"
#include "fulltext/FullTextSearcher.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// The word “Facture” stands here in the singular and in kPower in the plural, which is what lets
// the query "factures" prove that both forms meet.
const QString kBoiler
    = QStringLiteral("Facture de mars. La chaudière a été remplacée le 3 mars par l’entreprise Dupont.");
const QString kPower = QStringLiteral("Relevé d’ÉLECTRICITÉ : les factures du compteur sont jointes.");
// Each odd token feeds a row of matching_data: the digit groups, the underscores, the ampersand
// and the decimal point.
const QString kOther = QStringLiteral("Contrat de location, résiliation avec préavis de trois mois. Dépôt : "
                                      "17,300,000 wons, pièce 2026_Amended_invoice, service R&D, taux 0.75.");
// Chinese and Japanese run their words together, with no space between them.
const QString kChinese = QStringLiteral("中国饮料有限公司二〇二三年度报告：交通量增加。Annual report");
// The katakana バッタ sits between hiragana with no space, and 交通量 also occurs in kChinese, so one
// query can find both documents.
const QString kJapanese = QStringLiteral("草むらでバッタが跳ねた。東京の交通量調査");

// Keeps the order of the hits, which rankedByRelevance() compares as it stands; matching() sorts
// the result itself.
QStringList paths(const QList<DocumentHit> &hits)
{
    QStringList out;
    for (const DocumentHit &hit : hits)
        out.append(hit.path);
    return out;
}

} // namespace

// Every case starts from the same six documents, written anew by init(), so a case may change or
// damage the index without touching the next one.
class tst_FullTextIndex : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so its content passes from one case to the next unless
    // init() clears it.
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.filePath(QStringLiteral("fulltext")); }

    void fill()
    {
        // The writer is local, so it is gone before a case opens its own: Xapian lets only one
        // writer hold a database at a time.
        FullTextIndex index(folder());
        QVERIFY2(index.isOpen(), qPrintable(index.error()));
        // The numbers differ from document to document, so that a value stored in the wrong place
        // or under the wrong path shows up in keepsSizesTimesAndUnreadableDocuments().
        index.addText(QStringLiteral("/docs/boiler.pdf"), { 10, 1000, true }, kBoiler);
        index.addText(QStringLiteral("/docs/power.txt"), { 20, 2000, true }, kPower);
        index.addText(QStringLiteral("/docs/lease.docx"), { 30, 3000, true }, kOther);
        // The flag goes in as true, yet documents() must give it back as false: the call decides,
        // not the caller's value.
        index.markNotIndexable(QStringLiteral("/docs/broken.pdf"), { 40, 4000, true });
        index.addText(QStringLiteral("/docs/zh.pdf"), { 50, 5000, true }, kChinese);
        index.addText(QStringLiteral("/docs/ja.odt"), { 60, 6000, true }, kJapanese);
        index.commit();
    }

private slots:
    // Qt Test runs this before each test function and again before each data row.
    void init()
    {
        // This has to come before the recursive removal, which would otherwise go through the link
        // and empty the folder it points to. On a real folder it merely fails.
        QFile::remove(folder()); // a link left by the case before
        QDir(folder()).removeRecursively();
        fill();
    }

    // The order of the expected paths is free, since matching() sorts both sides.
    void matching_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");

        const QString boiler = QStringLiteral("/docs/boiler.pdf");
        const QString power = QStringLiteral("/docs/power.txt");
        // Qt Test turns these literals into QString from UTF-8, so the file must stay saved in
        // that encoding.
        QTest::newRow("one word") << "chaudière" << QStringList { boiler };
        QTest::newRow("without accents") << "chaudiere" << QStringList { boiler };
        QTest::newRow("accents and case") << "electricite" << QStringList { power };
        QTest::newRow("upper case query") << "ÉLECTRICITÉ" << QStringList { power };
        QTest::newRow("plural finds singular") << "factures" << QStringList { boiler, power };
        // The boiler text has “Facture” but no “compteur”; as all words are required, only the
        // power document is left.
        QTest::newRow("singular finds plural") << "facture compteur" << QStringList { power };
        QTest::newRow("three words, all required") << "chaudière remplacée mars" << QStringList { boiler };
        QTest::newRow("a word no document has") << "chaudière piscine" << QStringList {};
        // Read as operators, these words would change the query. Read as words, they are required
        // like any other, and no document has them.
        QTest::newRow("query syntax is plain words") << "chaudière AND NOT" << QStringList {};
        // A query with no word left in it finds nothing, rather than everything.
        QTest::newRow("punctuation only") << "« ! »" << QStringList {};

        const QString lease = QStringLiteral("/docs/lease.docx");
        QTest::newRow("a group of digits in a number") << "300" << QStringList { lease };
        QTest::newRow("a number as written") << "17,300,000" << QStringList { lease };
        QTest::newRow("decimals") << "0.75" << QStringList { lease };
        QTest::newRow("a word between underscores") << "amended" << QStringList { lease };
        QTest::newRow("a name with underscores") << "2026_Amended_invoice" << QStringList { lease };
        QTest::newRow("letters around an ampersand") << "R&D" << QStringList { lease };

        const QString zh = QStringLiteral("/docs/zh.pdf");
        const QString ja = QStringLiteral("/docs/ja.odt");
        QTest::newRow("chinese word inside a run") << "中国" << QStringList { zh };
        QTest::newRow("chinese word at the end of a run") << "报告" << QStringList { zh };
        QTest::newRow("one character") << "饮" << QStringList { zh };
        // The text has 交通量增加 in one document and の交通量調査 in the other, so the word must be found
        // whatever characters touch it.
        QTest::newRow("word in chinese and japanese text") << "交通量" << QStringList { zh, ja };
        QTest::newRow("katakana inside a run") << "バッタ" << QStringList { ja };
        // Here バ is written as two characters, ﾊ and a separate voicing mark; they must be joined
        // before the comparison with the full-width text.
        QTest::newRow("half-width katakana") << "ﾊﾞｯﾀ" << QStringList { ja };
        // Accents are dropped from Latin letters, but the same treatment here would turn バッタ into
        // ハッタ and give a false hit.
        QTest::newRow("a voicing mark makes another word") << "ハッタ" << QStringList {};
        // Both characters occur in 中国饮料有限公司, but not side by side, so finding each one alone is
        // not enough.
        QTest::newRow("characters apart are no word") << "中公" << QStringList {};
        QTest::newRow("cjk and latin words together") << "报告 annual" << QStringList { zh };
        QTest::newRow("cjk and latin without a space") << "报告annual" << QStringList { zh };
    }

    void matching()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        FullTextSearcher searcher(folder());
        QStringList found = paths(searcher.search(query));
        found.sort();
        expected.sort();
        QCOMPARE(found, expected);
    }

    void rankedByRelevance()
    {
        {
            FullTextIndex index(folder());
            index.addText(QStringLiteral("/docs/many.txt"), { 1, 1, true },
                QStringLiteral("chaudière chaudière chaudière : entretien de la chaudière"));
            index.commit();
        }
        FullTextSearcher searcher(folder());
        const QList<DocumentHit> hits = searcher.search(QStringLiteral("chaudière"));
        // Compared unsorted on purpose: four occurrences in a short text must come before one in a
        // longer text.
        QCOMPARE(paths(hits), (QStringList { QStringLiteral("/docs/many.txt"), QStringLiteral("/docs/boiler.pdf") }));
        QVERIFY(hits.at(0).relevance > hits.at(1).relevance);
    }

    void excerpts()
    {
        FullTextSearcher searcher(folder());
        // The query has no accents, while the excerpt must show and mark the words as the document
        // writes them.
        const QList<DocumentHit> hits = searcher.search(QStringLiteral("chaudiere remplacee"));
        QCOMPARE(hits.size(), 1);
        const Excerpt &excerpt = hits.first().excerpt;
        // From three words before the first match to nine words after it.
        QCOMPARE(excerpt.text, QStringLiteral("… de mars. La chaudière a été remplacée le 3 mars par l’entreprise …"));
        // The window can be counted here: “de mars La” before the match, then nine words up to
        // “entreprise”, with “l” and “entreprise” counting as two.
        QCOMPARE(excerpt.toHtml(),
            QStringLiteral("… de mars. La <b>chaudière</b> a été <b>remplacée</b> le 3 mars par l’entreprise …"));

        // Far into a long text: a passage around the first match, cut on both sides.
        QString text;
        for (int i = 0; i < 2000; ++i)
            text += QStringLiteral("mot%1 ").arg(i);
        // The angle brackets check that toHtml() escapes the text while its own bold tags still
        // fall exactly around the word.
        text += QStringLiteral("la <chaudière> ");
        for (int i = 0; i < 2000; ++i)
            text += QStringLiteral("suite%1 ").arg(i);
        const Excerpt far
            = FullTextSearcher::excerptOf(text, FullTextSearcher::queryStems(QStringLiteral("Chaudières")));
        QVERIFY2(far.text.startsWith(u"… mot1998 mot1999 la <chaudière> suite0"), qPrintable(far.text));
        QVERIFY(far.text.endsWith(u" …"));
        QVERIFY(far.toHtml().contains(u"la &lt;<b>chaudière</b>&gt; suite0"));
        // Without a match the excerpt is empty; it does not fall back to the start of the text.
        QVERIFY(FullTextSearcher::excerptOf(text, FullTextSearcher::queryStems(QStringLiteral("piscine"))).isEmpty());

        // Capitals, accents and ligatures on either side mark the same words.
        const Excerpt mixed = FullTextSearcher::excerptOf(QStringLiteral("Votre FACTURE des Œuvres, réglée"),
            FullTextSearcher::queryStems(QStringLiteral("factures oeuvre reglee")));
        // “Œ” is one character in the text but two in the query, so the marked range must be
        // measured in the original text. The text is short enough to be shown whole, hence no
        // ellipsis.
        QCOMPARE(mixed.toHtml(), QStringLiteral("Votre <b>FACTURE</b> des <b>Œuvres</b>, <b>réglée</b>"));

        // Inside a run of CJK characters only the word is marked, and a long run is cut.
        const QString run = QString(QStringLiteral("中国饮料有限公司")).repeated(20) + QStringLiteral("年度报告")
            + QString(QStringLiteral("交通量增加")).repeated(40);
        const Excerpt cjk = FullTextSearcher::excerptOf(run, FullTextSearcher::queryStems(QStringLiteral("报告")));
        QVERIFY2(cjk.toHtml().contains(QStringLiteral("限公司年度<b>报告</b>交通量")), qPrintable(cjk.toHtml()));
        QCOMPARE(cjk.matches.size(), 1);
        // The run has 20 × 8 + 4 + 40 × 5 = 364 characters and no space, so a limit counted in
        // space-separated words would not cut it.
        QVERIFY2(cjk.text.size() < 160, qPrintable(cjk.text));
        QVERIFY(cjk.text.startsWith(u"… ") && cjk.text.endsWith(u" …"));
    }

    void keepsSizesTimesAndUnreadableDocuments()
    {
        FullTextIndex index(folder());
        const QHash<QString, IndexedDocument> documents = index.documents();
        QCOMPARE(documents.size(), 6);
        QCOMPARE(documents.value(QStringLiteral("/docs/power.txt")), (IndexedDocument { 20, 2000, true }));
        QCOMPARE(documents.value(QStringLiteral("/docs/broken.pdf")), (IndexedDocument { 40, 4000, false }));
    }

    void replaceAndRemove()
    {
        {
            FullTextIndex index(folder());
            index.addText(QStringLiteral("/docs/boiler.pdf"), { 11, 1001, true }, QStringLiteral("piscine"));
            index.remove(QStringLiteral("/docs/power.txt"));
            index.commit();
            // Six documents less the removed one: adding under a known path replaces the entry
            // instead of making a second one.
            QCOMPARE(index.documents().size(), 5);
        }
        FullTextSearcher searcher(folder());
        QVERIFY(searcher.search(QStringLiteral("chaudière")).isEmpty());
        QVERIFY(searcher.search(QStringLiteral("electricite")).isEmpty());
        QCOMPARE(paths(searcher.search(QStringLiteral("piscine"))), QStringList { QStringLiteral("/docs/boiler.pdf") });
    }

    // A searcher that stays open sees the writer's later commits.
    void searcherFollowsCommits()
    {
        FullTextSearcher searcher(folder());
        // This first search makes the searcher read the old state, so the later hit can only come
        // from noticing the commit.
        QVERIFY(searcher.search(QStringLiteral("piscine")).isEmpty());
        FullTextIndex index(folder());
        index.addText(QStringLiteral("/docs/pool.txt"), { 1, 1, true }, QStringLiteral("La piscine est ouverte."));
        index.commit();
        QCOMPARE(paths(searcher.search(QStringLiteral("piscine"))), QStringList { QStringLiteral("/docs/pool.txt") });
    }

    void rebuiltWhenDamagedOrOld_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing") << "missing";
        QTest::newRow("files overwritten") << "garbage";
        QTest::newRow("older format") << "format";
        QTest::newRow("a file where the folder goes") << "file";
        QTest::newRow("older format, behind a link") << "link";
    }

    void rebuiltWhenDamagedOrOld()
    {
        QFETCH(QString, damage);
        if (damage == u"missing") {
            QVERIFY(QDir(folder()).removeRecursively());
        } else if (damage == u"garbage") {
            QDirIterator it(folder(), QDir::Files);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(QByteArray(4096, '\x5a'));
            }
        } else if (damage == u"format") {
            // As the build before this format would have left it: its words and its CJK text
            // were cut otherwise, so it is read anew.
            QVERIFY(setFormat(folder(), std::to_string(FullTextIndex::kFormatVersion - 1).c_str()));
        } else if (damage == u"link") {
            // The index's place holds a link to a folder of the user's: only the link goes.
            const QString elsewhere = m_dir.filePath(QStringLiteral("ailleurs"));
            // The rename below needs its target to be absent.
            QDir(elsewhere).removeRecursively();
            QVERIFY(QDir().rename(folder(), elsewhere));
            QVERIFY(QFile::link(elsewhere, folder()));
            // The marker is written through the link, into the index that now lies in the other
            // folder.
            QVERIFY(setFormat(folder(), "1"));
            QFile mine(elsewhere + QStringLiteral("/mes notes.txt"));
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("à moi");
        } else {
            QVERIFY(QDir(folder()).removeRecursively());
            QFile file(folder());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an index");
        }
        FullTextIndex index(folder());
        QVERIFY2(index.isOpen(), qPrintable(index.error()));
        QVERIFY(index.documents().isEmpty());
        // With nothing there, the index is merely created; only when something had to be discarded
        // does it count as rebuilt.
        QCOMPARE(index.wasRebuilt(), damage != u"missing");
        // Being open and empty is not enough: the new index must also take a document and find it
        // again.
        index.addText(QStringLiteral("/docs/new.txt"), { 1, 1, true }, QStringLiteral("nouveau"));
        index.commit();
        FullTextSearcher searcher(folder());
        QCOMPARE(paths(searcher.search(QStringLiteral("nouveau"))), QStringList { QStringLiteral("/docs/new.txt") });
        if (damage == u"link")
            QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("ailleurs/mes notes.txt"))));
    }

private:
    static bool setFormat(const QString &folder, const char *value);
};

// Turns a Xapian error into false, so that the caller's QVERIFY reports it. The database closes on
// return, which frees its lock before the case opens the index.
bool tst_FullTextIndex::setFormat(const QString &folder, const char *value)
{
    try {
        // DB_OPEN accepts only an existing database, so a wrong path fails here instead of
        // creating a new index.
        Xapian::WritableDatabase db(QFile::encodeName(folder).toStdString(), Xapian::DB_OPEN);
        db.set_metadata(FullTextKeys::kFormatKey, value);
        db.commit();
        return true;
    } catch (const Xapian::Error &) {
        return false;
    }
}

// Runs with a core application only, so the tests need no display.
QTEST_GUILESS_MAIN(tst_FullTextIndex)
#include "tst_FullTextIndex.moc"
