/*
 * Tests the two halves of an import: the reader, which turns a file's bytes into a plan or into an
 * outcome without items, and the store's batch call, which must change memory and data file
 * together or not at all. The reading tests write generated bytes into an isolated home and pass
 * the path on; the store tests build their links in code. A function ending in _data supplies the
 * rows that the test of the same name fetches by column name.
 */
#include "../backups/FileSizeLimit.h"
#include "TestSupport.h"
#include "bookmarks/BookmarkImport.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QSignalSpy>
#include <QUrl>

#include <memory>

using namespace TestSupport;

namespace
{

// The id is random while the creation time is fixed, so two calls with equal arguments still give
// different ids. A test that compares with the store must keep the very items it passed in.
LinkItem fiche(const QString &title, const QString &path, const QString &category)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = path;
    item.category = category;
    item.createdAt = Timestamp::fromReferenceSeconds(1000);
    return item;
}

// Puts 100 links in each folder: 2500 links give folders 0 to 24. Every folder but the first
// closes the one before it, and the closing line after the loop ends the last folder and then the
// outer list.
QByteArray generatedFile(int links)
{
    QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n");
    for (int i = 0; i < links; ++i) {
        if (i % 100 == 0)
            bytes += (i ? "</DL><p>\n" : "") + QByteArray("<DT><H3>Dossier ") + QByteArray::number(i / 100)
                + "</H3>\n<DL><p>\n";
        bytes += "<DT><A HREF=\"https://site" + QByteArray::number(i) + ".example/\" ADD_DATE=\"1600000000\">Lien "
            + QByteArray::number(i) + "</A>\n";
    }
    bytes += "</DL><p>\n</DL><p>\n";
    return bytes;
}

} // namespace

// Files a hostile or broken program could write: nesting far beyond any browser's.
static QByteArray deeplyNested(const QByteArray &open, const QByteArray &close, int depth)
{
    QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n");
    for (int i = 0; i < depth; ++i)
        bytes += open;
    bytes += "<DT><A HREF=\"https://deep.example/\" ADD_DATE=\"1600000000\">Profond</A>\n";
    // With an empty `close` nothing is added here, so the levels stay open and the last link lands
    // inside the innermost one.
    for (int i = 0; i < depth; ++i)
        bytes += close;
    bytes += "<DT><A HREF=\"https://top.example/\">Haut</A>\n</DL><p>\n";
    return bytes;
}

// The import's way into the store.
class TestBookmarkImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addItems_oneChangeAndOneSave();
    void addItems_failedSaveChangesNothing();
    void readFile_outcomes_data();
    void readFile_outcomes();
    void readFile_cancelled();
    void readFile_deepNesting_data();
    void readFile_deepNesting();

private:
    // Qt Test calls init() and cleanup() around every data row as well as every plain test, so no
    // row sees files left by another.
    std::unique_ptr<IsolatedHome> m_home;
};

void TestBookmarkImport::init()
{
    m_home = std::make_unique<IsolatedHome>();
}

void TestBookmarkImport::cleanup()
{
    m_home.reset();
}

void TestBookmarkImport::addItems_oneChangeAndOneSave()
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    store.addCategory(QStringLiteral("Zèbre"));
    // The spies are made after addCategory(), so they count only the signals of addItems().
    QSignalSpy items(&store, &LinkStore::itemsChanged);
    QSignalSpy categories(&store, &LinkStore::categoriesChanged);
    const QList<LinkItem> added { fiche(QStringLiteral("a"), QStringLiteral("https://a/"), QStringLiteral("Amis")),
        fiche(QStringLiteral("b"), QStringLiteral("https://b/"), QStringLiteral("Amis / Proches")) };
    // The category list mixes a new name, one with outer spaces and one the store already has. The
    // expected result is trimmed, sorted and free of duplicates: " Amis / Proches " becomes "Amis
    // / Proches", and "Zèbre" appears once.
    const SafeFile::Result result = store.addItems(
        added, { QStringLiteral("Amis"), QStringLiteral(" Amis / Proches "), QStringLiteral("Zèbre") });
    QVERIFY2(result, qPrintable(result.error));
    QCOMPARE(items.count(), 1);
    QCOMPARE(categories.count(), 1);
    QCOMPARE(withoutStamps(store.items()), added);
    QCOMPARE(store.categories(),
        (QStringList {
            QStringLiteral("Amis"), QStringLiteral("Amis / Proches"), fallbackCategory(), QStringLiteral("Zèbre") }));
    // What the data file holds is what a new start reads.
    LinkStore again(Paths::applicationSupportDirectory());
    // No flush() comes before this load, so the links can only be found if addItems() wrote the
    // file itself.
    again.load();
    QCOMPARE(again.items(), store.items());
    QCOMPARE(again.categories(), store.categories());
}

void TestBookmarkImport::addItems_failedSaveChangesNothing()
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    store.addItem(fiche(QStringLiteral("avant"), QStringLiteral("https://avant/"), fallbackCategory()));
    // Brings the file level with memory first; otherwise the later check for unsaved changes would
    // fail whatever addItems() does.
    QVERIFY(store.flush());
    const QByteArray before = readFile(m_home->dataFile());
    const QList<LinkItem> itemsBefore = store.items();
    const QStringList categoriesBefore = store.categories();
    QSignalSpy items(&store, &LinkStore::itemsChanged);
    QSignalSpy categories(&store, &LinkStore::categoriesChanged);

    // Each address alone takes at least 11 characters, so 200 of them need over 2200 bytes, far
    // beyond the 100 spare bytes allowed below.
    QList<LinkItem> many;
    for (int i = 0; i < 200; ++i)
        many.append(
            fiche(QStringLiteral("n%1").arg(i), QStringLiteral("https://n%1/").arg(i), QStringLiteral("Nouvelle")));
    // Declared outside the block so that the checks run after the limit's scope has ended.
    SafeFile::Result result;
    {
        // Room for the data file as it is, not for what the import adds.
        const FileSizeLimit limit(rlim_t(before.size() + 100));
        result = store.addItems(many, { QStringLiteral("Nouvelle") });
    }
    QVERIFY(!result);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(items.count(), 0);
    QCOMPARE(categories.count(), 0);
    QCOMPARE(store.items(), itemsBefore);
    QCOMPARE(store.categories(), categoriesBefore);
    QVERIFY(!store.hasUnsavedChanges()); // nothing in memory differs from the file
    QCOMPARE(readFile(m_home->dataFile()), before);
    // Hidden files are listed too, because entryList() otherwise skips names that begin with a
    // dot.
    for (const QString &entry : QDir(m_home->dataFolder()).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!SafeFile::isLeftoverOf(QStringLiteral("VornData.json"), entry), qPrintable(entry));
}

void TestBookmarkImport::readFile_outcomes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("items");
    using Outcome = BookmarkImport::FileResult::Outcome;
    QTest::newRow("bookmarks") << generatedFile(2500) << int(Outcome::planned) << 2500;
    QTest::newRow("web page") << readFile(QStringLiteral(VORN_TEST_DATA_DIR "/bookmarks/page.html"))
                              << int(Outcome::notBookmarkFile) << 0;
    QTest::newRow("json") << QByteArray("{\"items\": [\"https://a.example/\"]}") << int(Outcome::notBookmarkFile) << 0;
    // The explicit length of 8 keeps the zero bytes. Without it the array would end at the first
    // one and this row would repeat the empty one.
    QTest::newRow("binary") << QByteArray("\x00\x01\xff<DL\x00>", 8) << int(Outcome::notBookmarkFile) << 0;
    QTest::newRow("empty") << QByteArray() << int(Outcome::notBookmarkFile) << 0;
}

void TestBookmarkImport::readFile_outcomes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, outcome);
    QFETCH(int, items);
    const QString path = m_home->makeFile(QStringLiteral("signets.html"), bytes);
    const BookmarkImport::FileResult result = BookmarkImport::readFile(path, {}, fallbackCategory(), Timestamp::now());
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.plan.items.size(), items);

    // Does not depend on the row: a path with no file must give its own outcome and an error text,
    // unlike a file that is read but holds no bookmarks.
    const BookmarkImport::FileResult missing = BookmarkImport::readFile(
        m_home->root() + QStringLiteral("/absent.html"), {}, fallbackCategory(), Timestamp::now());
    QCOMPARE(missing.outcome, BookmarkImport::FileResult::Outcome::unreadable);
    QVERIFY(!missing.error.isEmpty());
}

// The callback refuses at report number `stopAt`: for 3 it returns true, true, then false. Finding
// exactly `stopAt` reports shows both that the file is long enough to reach that report and that
// none follows the refusal.
void TestBookmarkImport::readFile_cancelled()
{
    const QString path = m_home->makeFile(QStringLiteral("signets.html"), generatedFile(5000));
    for (const int stopAt : { 1, 2, 3 }) {
        int reports = 0;
        qint64 lastTotal = -1;
        bool ordered = true;
        const BookmarkImport::FileResult result = BookmarkImport::readFile(
            path, {}, fallbackCategory(), Timestamp::now(), [&](qint64 done, qint64 total) -> bool {
                ordered = ordered && done <= total;
                lastTotal = total;
                return ++reports < stopAt;
            });
        QCOMPARE(result.outcome, BookmarkImport::FileResult::Outcome::cancelled);
        QVERIFY(result.plan.items.isEmpty());
        QCOMPARE(reports, stopAt);
        QVERIFY(ordered);
        // Progress is measured in bytes, with the file's size as the total. The starting value of
        // -1 can match no size.
        QCOMPARE(lastTotal, QFileInfo(path).size());
    }
}

void TestBookmarkImport::readFile_deepNesting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("deepest"); // the folders of the deep link
    const QStringList none;
    QTest::newRow("200,000 lists") << deeplyNested("<DL>", "</DL>", 200000) << none;
    // The file nests 60,000 folders, but the category expected for the deep link holds only
    // kMaxFolderDepth names.
    QStringList folders;
    for (int i = 0; i < BookmarkFile::kMaxFolderDepth; ++i)
        folders.append(QStringLiteral("Dossier"));
    QTest::newRow("60,000 folders") << deeplyNested("<DT><H3>Dossier</H3>\n<DL><p>\n", "</DL><p>\n", 60000) << folders;
    QTest::newRow("unclosed folders") << deeplyNested("<DT><H3>Dossier</H3><DL><p>", "", 60000) << folders;
    // This row and the next two nest elements that carry no folder heading, so the link must come
    // out as if it stood in no folder.
    QTest::newRow("200,000 blocks") << deeplyNested("<div>", "</div>", 200000) << none;
    QTest::newRow("200,000 bullet lists") << deeplyNested("<ul><li>", "</ul>", 200000) << none;
    QTest::newRow("200,000 bold") << deeplyNested("<b><i>", "", 200000) << none;
}

void TestBookmarkImport::readFile_deepNesting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, deepest);
    const QString path = m_home->makeFile(QStringLiteral("signets.html"), bytes);
    qint64 lastDone = 0;
    const BookmarkImport::FileResult result
        = BookmarkImport::readFile(path, {}, QStringLiteral("Importés"), Timestamp::now(), [&](qint64 done, qint64) {
              lastDone = done;
              return true;
          });
    QCOMPARE(result.outcome, BookmarkImport::FileResult::Outcome::planned);
    // The last report must cover the whole file, even when its levels are never closed.
    QCOMPARE(lastDone, bytes.size());
    QVERIFY(result.plan.items.size() >= 1);
    const LinkItem &deep = result.plan.items.first();
    QCOMPARE(deep.title, QStringLiteral("Profond"));
    // A link outside any folder takes the category passed to readFile(), "Importés" here;
    // otherwise its folder names are joined with " / ".
    QCOMPARE(deep.category, deepest.isEmpty() ? QStringLiteral("Importés") : deepest.join(QStringLiteral(" / ")));
    QCOMPARE(qint64(deep.createdAt.unixSeconds()), qint64(1600000000));
}

VORN_GUILESS_TEST_MAIN(TestBookmarkImport)
#include "tst_BookmarkImport.moc"
