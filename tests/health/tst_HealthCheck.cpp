/*
 * Tests the local health checks of a link collection, the marks they leave on fiches, and the
 * store operations that repair what they find. Most tests put fiches into a LinkStore that lives
 * in a throwaway home, take a Snapshot of it, pass that to Health::runLocalChecks() and filter the
 * resulting Report by group. The repair tests call the store directly, then flush it and look at
 * the disk, because the outcome that matters is which files and which saved items remain. The home
 * and the store are rebuilt for each test, so no test depends on what another left behind.
 */
#include "TestSupport.h"

#include "health/HealthCheck.h"
#include "health/HealthMarks.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"
#include "records/UrlNormalisation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TestSupport;
using Health::Group;

namespace
{

// Only builds the record: the path is not looked at on disk, so it serves for missing copies as
// well. The id is new on each call, so a test that needs it must read it from the fiche it stored
// the attachment in.
Attachment attachmentAt(const QString &path)
{
    return { QUuid::createUuid(), QFileInfo(path).fileName(), path };
}

// Keeps the order of the report, which the tests rely on when they compare findings by position.
QList<Health::Finding> ofGroup(const Health::Report &report, Group group)
{
    QList<Health::Finding> found;
    for (const Health::Finding &f : report.findings) {
        if (f.group == group)
            found.append(f);
    }
    return found;
}

// Reads the saved file apart from the store, so a test can compare what was written with what the
// store holds in memory. A file that can't be opened or decoded gives an empty SavedData, which
// makes a comparison with a non-empty store fail.
SavedData fileContent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString error;
    return DataFileCodec::decode(file, &error).value_or(SavedData {});
}

} // namespace

// The local checks on a crafted collection, and the store's upkeep operations.
class TestHealthCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void craftedCollection_findsEachGroup();
    void duplicateKeys_data();
    void duplicateKeys();
    void duplicateKey_sameAsNormalisedAddress_data();
    void duplicateKey_sameAsNormalisedAddress();
    void cancelled_stopsWithFlag();
    void thread_reportsProgressAndFinish();
    void mergeItems_keepsOneWithAttachmentsAndNotes();
    void unattachedCopy_attachAndDeleteOnlyInsideFolder();
    void marks_clearedWhenFicheChanges();
    void trashedFichesCopies_areNamed();

private:
    // Declared before the store because members are destroyed in reverse order: the store, which
    // works in a folder of this home, has to go first.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
};

// Qt Test calls this before each test function and each data row, so the store starts from a new
// home each time.
void TestHealthCheck::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_store = std::make_unique<LinkStore>(m_home->dataHome());
    m_store->load();
}

// The store is released while its folder still exists, then the home.
void TestHealthCheck::cleanup()
{
    m_store.reset();
    m_home.reset();
}

void TestHealthCheck::craftedCollection_findsEachGroup()
{
    const QString folder = m_store->folder().attachmentsFolder();
    const QString existingFile = m_home->makeFile(QStringLiteral("docs/rapport.pdf"));
    const QString existingDir = QFileInfo(existingFile).absolutePath();
    // The first copy makes the attachments folder; these files are put there by hand.
    QVERIFY(QDir().mkpath(folder));
    // Named by an attachment of fileOk below, so it must turn up neither as missing nor as
    // unattached.
    const QString present = QDir(folder).filePath(QStringLiteral("présente.txt"));
    writeFile(present, "a");
    const QString orphan = QDir(folder).filePath(QStringLiteral("orpheline.txt"));
    writeFile(orphan, "b");
    // A leading dot makes the file hidden on Unix; a listing that leaves hidden files out would
    // miss this unattached copy.
    const QString hiddenOrphan = QDir(folder).filePath(QStringLiteral(".cachée"));
    writeFile(hiddenOrphan, "c");
    // A folder of the user's (its files too) and a link, which no fiche names: never offered.
    QVERIFY(QDir(folder).mkpath(QStringLiteral("archives 2023")));
    writeFile(QDir(folder).filePath(QStringLiteral("archives 2023/facture-été.pdf")), "d");
    QVERIFY(QFile::link(existingFile, QDir(folder).filePath(QStringLiteral("lien.pdf"))));

    LinkItem fileOk = makeFiche(QStringLiteral("Rapport"), LinkKind::file, existingFile);
    // The first attachment exists, the second was never written: one fiche with a good copy and a
    // missing one shows that the finding names the attachment and not just the fiche.
    fileOk.attachments = { attachmentAt(present), attachmentAt(QDir(folder).filePath(QStringLiteral("partie.txt"))) };
    // The final slash is deliberate: sameDir below holds the same folder without it, and the two
    // must count as duplicates.
    LinkItem dirOk = makeFiche(QStringLiteral("Dossier"), LinkKind::directory, existingDir + QLatin1Char('/'));
    LinkItem fileGone
        = makeFiche(QStringLiteral("Parti"), LinkKind::file, m_home->root() + QStringLiteral("/nulle-part.txt"));
    LinkItem dirGone
        = makeFiche(QStringLiteral("Dossier parti"), LinkKind::directory, m_home->root() + QStringLiteral("/x/y"));
    // A web link is never looked up on disk, whatever its text.
    LinkItem web = makeFiche(QStringLiteral("Site"), LinkKind::url, QStringLiteral("HTTPS://Exemple.org:443"));
    // The same address as web once normalised: scheme and host in lower case, the default port 443
    // dropped and an empty path read as "/". Its category is left out of the list given to
    // replaceAll(), so this fiche shows up in two groups.
    LinkItem webAgain = makeFiche(
        QStringLiteral("Site bis"), LinkKind::url, QStringLiteral("https://exemple.org/"), QStringLiteral("Recettes"));
    LinkItem sameDir
        = makeFiche(QStringLiteral("Dossier bis"), LinkKind::directory, existingDir, QStringLiteral("Recettes"));
    // An attachment outside the folder (a hand-edited file) is asked about where it is.
    LinkItem outside = makeFiche(
        QStringLiteral("Ailleurs"), LinkKind::url, QStringLiteral("https://autre.example/"), QStringLiteral("Voyages"));
    // existingFile is there and gives no finding, although it lies outside the attachments folder;
    // perdue.pdf does not exist and gives a missing copy.
    outside.attachments = { attachmentAt(existingFile), attachmentAt(m_home->root() + QStringLiteral("/perdue.pdf")) };

    // The order of the fiches sets the order of the findings checked below. "Voyages" is listed
    // and "Recettes" is not, so only the latter is an unknown category.
    m_store->replaceAll({ fileOk, dirOk, fileGone, dirGone, web, webAgain, sameDir, outside },
        { fallbackCategory(), QStringLiteral("Voyages") }, std::nullopt);

    const Health::Report report = Health::runLocalChecks(Health::Snapshot::of(*m_store));
    QVERIFY(!report.cancelled);

    // Only fileGone and dirGone point at nothing. The web fiches also hold text that is no path on
    // disk, so a count of two shows that they were skipped.
    const auto targets = ofGroup(report, Group::missingTarget);
    QCOMPARE(targets.size(), 2);
    QCOMPARE(targets[0].itemIds, QList<QUuid> { fileGone.id });
    QCOMPARE(targets[1].itemIds, QList<QUuid> { dirGone.id });
    QCOMPARE(targets[1].path, dirGone.path);

    const auto copies = ofGroup(report, Group::missingCopy);
    QCOMPARE(copies.size(), 2);
    QCOMPARE(copies[0].itemIds, QList<QUuid> { fileOk.id });
    QCOMPARE(copies[0].attachmentId, fileOk.attachments[1].id);
    QCOMPARE(copies[1].attachmentId, outside.attachments[1].id);

    // Sorted on both sides, so the test does not depend on the order in which the folder is
    // listed.
    const auto orphans = ofGroup(report, Group::unattachedCopy);
    QCOMPARE(orphans.size(), 2);
    QStringList orphanPaths { orphans[0].path, orphans[1].path };
    orphanPaths.sort();
    QStringList expected { hiddenOrphan, orphan };
    expected.sort();
    QCOMPARE(orphanPaths, expected);

    // Sets come in the order of their first member: dirOk is second in the collection and web
    // fifth, so the folders precede the addresses although sameDir comes after webAgain.
    const auto duplicates = ofGroup(report, Group::duplicate);
    QCOMPARE(duplicates.size(), 2);
    QCOMPARE(duplicates[0].itemIds, (QList<QUuid> { dirOk.id, sameDir.id }));
    QCOMPARE(duplicates[1].itemIds, (QList<QUuid> { web.id, webAgain.id }));

    // One finding for the category, not one per fiche; it holds both fiches in collection order.
    const auto unknown = ofGroup(report, Group::unknownCategory);
    QCOMPARE(unknown.size(), 1);
    QCOMPARE(unknown[0].category, QStringLiteral("Recettes"));
    QCOMPARE(unknown[0].itemIds, (QList<QUuid> { webAgain.id, sameDir.id }));
    // Dead links are not part of the local checks, so that group stays empty even with web fiches
    // present.
    QCOMPARE(report.count(Group::deadLink), 0);
}

// The kinds travel as int and are cast back to LinkKind in duplicateKeys().
void TestHealthCheck::duplicateKeys_data()
{
    QTest::addColumn<int>("kindA");
    QTest::addColumn<QString>("a");
    QTest::addColumn<int>("kindB");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    const int url = int(LinkKind::url), file = int(LinkKind::file), dir = int(LinkKind::directory);
    // 80 is the default port of http, so it drops out; in the "other port" row 8443 is not the
    // default of https and keeps the addresses apart.
    QTest::newRow("host case and default port") << url << "http://A.example:80" << url << "http://a.example/" << true;
    QTest::newRow("surrounding spaces") << url << " https://a.example/x " << url << "https://a.example/x" << true;
    // Host names ignore case but paths do not, so /X and /x are two addresses.
    QTest::newRow("path case differs") << url << "https://a.example/X" << url << "https://a.example/x" << false;
    QTest::newRow("other port") << url << "https://a.example:8443/" << url << "https://a.example/" << false;
    QTest::newRow("folder with final slash") << dir << "/srv/docs/" << dir << "/srv/docs" << true;
    QTest::newRow("dot segments") << file << "/srv/docs/../docs/a.txt" << file << "/srv/docs/a.txt" << true;
    // The kind does not separate a file from a folder: one path can't be both, so two fiches on it
    // are duplicates.
    QTest::newRow("file and folder of one path") << file << "/srv/x" << dir << "/srv/x" << true;
    // Addresses and paths have separate keys, so the same text under the two kinds does not match.
    QTest::newRow("address text equal to a path") << url << "/srv/x" << file << "/srv/x" << false;
    // Blank text gives no set; otherwise all fiches without an address would be offered for
    // merging with one another.
    QTest::newRow("both empty") << url << "" << url << "  " << false;
}

void TestHealthCheck::duplicateKeys()
{
    QFETCH(int, kindA);
    QFETCH(QString, a);
    QFETCH(int, kindB);
    QFETCH(QString, b);
    QFETCH(bool, same);
    const QList<LinkItem> items { makeFiche(QStringLiteral("A"), LinkKind(kindA), a),
        makeFiche(QStringLiteral("B"), LinkKind(kindB), b) };
    // The sets hold positions in the list passed in, not ids. A fiche without a twin forms no set,
    // so two different fiches give an empty list.
    const auto sets = Health::duplicateSets(items);
    QCOMPARE(sets.size(), same ? 1 : 0);
    if (same)
        QCOMPARE(sets[0], (QList<qsizetype> { 0, 1 }));
}

// Addresses close to the edge of what is already normal: default and other ports, user names,
// escapes, accents, empty host labels, dot segments, other schemes and characters a parser may
// encode. The address itself names the row; it is decoded from UTF-8 because one of them holds an
// é.
void TestHealthCheck::duplicateKey_sameAsNormalisedAddress_data()
{
    QTest::addColumn<QString>("address");
    for (const char *address : { "https://a.example/x?q=1&r=2", "http://a.example/", "https://a.example",
             "https://A.example/x", "https://a.example:443/x", "https://a.example:8080/x", "https://u@a.example/x",
             "https://a.example/%41b", "https://a.example/a%2fb", "https://a.example/x#frag", "https://a.example/é",
             "https://xn--bcher-kva.example/", "https://a..example/", "https://.a.example/", "https://a.example/[x]",
             "https://a.example/a b", "https://a.example/../x", "https://a.example//x", "HTTP://a.example/",
             "ftp://a.example/", "https:///x", "mailto:a@b.example", "https://a.example/x\\y", "https://a_b.example/",
             "https://a.example/x'y", "https://a.example/x|y", "https://a.example/x\"y", "https://a.example/x{y}" })
        QTest::newRow(address) << QString::fromUtf8(address);
}

void TestHealthCheck::duplicateKey_sameAsNormalisedAddress()
{
    // The fast path for addresses already normal must agree with the parser's form.
    QFETCH(QString, address);
    // The expected value is computed, not written out, so a row claims that both ways agree and
    // says nothing about what the normal form is. A change to normalisedUrl() must be matched in
    // duplicateKey(), or equal addresses could get different keys. The "u:" prefix keeps address
    // keys apart from path keys.
    QCOMPARE(Health::duplicateKey(LinkKind::url, address), QStringLiteral("u:") + normalisedUrl(address));
}

void TestHealthCheck::cancelled_stopsWithFlag()
{
    QList<LinkItem> items;
    // None of these files exists, so a complete run gives exactly 10000 missing targets; a
    // cancelled run can then be recognised by a smaller count.
    for (int i = 0; i < 10000; ++i)
        items.append(makeFiche(QString::number(i), LinkKind::file, m_home->root() + QStringLiteral("/f%1").arg(i)));
    // Built by hand and not from the store, which stays empty here: the checks work on the
    // snapshot alone.
    Health::Snapshot snapshot { items, { fallbackCategory() }, m_store->folder().attachmentsFolder() };
    int asked = 0;
    // Answers false on the first call (1 > 1) and true from the second (2 > 1), so the run gets
    // past its first question and stops at the next one.
    const Health::Report report = Health::runLocalChecks(snapshot, [&asked] { return ++asked > 1; });
    QVERIFY(report.cancelled);
    // Stopped after its first blocks, before the last groups were looked at.
    QVERIFY(report.count(Group::missingTarget) < items.size());
    QCOMPARE(report.count(Group::duplicate), 0);

    QList<qint64> seen;
    // An empty cancel function means the run is never stopped. Progress is kept in thousandths,
    // for example 2500 done of 10000 gives 250, which makes the two ends 0 and 1000 whatever the
    // total.
    const Health::Report whole = Health::runLocalChecks(
        snapshot, {}, [&seen](qint64 done, qint64 total) { seen.append(done * 1000 / total); });
    QVERIFY(!whole.cancelled);
    QCOMPARE(whole.count(Group::missingTarget), items.size());
    // More than two values means something was reported between start and end. The sort check
    // allows repeated values but no step back.
    QVERIFY(seen.size() > 2);
    QCOMPARE(seen.first(), 0);
    QCOMPARE(seen.last(), 1000);
    QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
}

void TestHealthCheck::thread_reportsProgressAndFinish()
{
    m_store->addItem(makeFiche(QStringLiteral("Parti"), LinkKind::file, m_home->root() + QStringLiteral("/absent")));
    HealthCheck check;
    // Both spies are in place before start(), so no signal can be missed.
    QSignalSpy finished(&check, &HealthCheck::finished);
    QSignalSpy progressed(&check, &HealthCheck::progressed);
    check.start(Health::Snapshot::of(*m_store));
    QVERIFY(check.isRunning());
    // Waits by running the event loop, which signals sent from another thread need in order to
    // arrive. The minute is an upper limit, not a delay.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QVERIFY(!check.isRunning());
    QVERIFY(progressed.size() >= 1);
    // The report travels as the signal's first argument and is taken out of a QVariant.
    const auto report = finished[0][0].value<Health::Report>();
    QCOMPARE(report.count(Group::missingTarget), 1);

    // Deleting a check under way waits for its thread and reports nothing.
    auto running = std::make_unique<HealthCheck>();
    // The spy keeps its own record, so it can still be read once the check is deleted. Running the
    // event loop after that gives a late signal the chance to show up.
    QSignalSpy none(running.get(), &HealthCheck::finished);
    running->start(Health::Snapshot::of(*m_store));
    running.reset();
    QCoreApplication::processEvents();
    QCOMPARE(none.size(), 0);
}

// keep and other have the same address once normalised, as a real pair of duplicates would. The
// third fiche must come through untouched.
void TestHealthCheck::mergeItems_keepsOneWithAttachmentsAndNotes()
{
    const QString folder = m_store->folder().attachmentsFolder();
    LinkItem keep = makeFiche(QStringLiteral("Garder"), LinkKind::url, QStringLiteral("https://a.example/"));
    keep.notes = notesToHTML(QStringLiteral("première"));
    // This file is never written: a merge moves the records of attachments and does not need the
    // copies to exist.
    keep.attachments = { attachmentAt(QDir(folder).filePath(QStringLiteral("k.txt"))) };
    LinkItem other = makeFiche(QStringLiteral("Autre"), LinkKind::url, QStringLiteral("https://A.example"));
    other.notes = notesToHTML(QStringLiteral("seconde"));
    other.attachments = { attachmentAt(QDir(folder).filePath(QStringLiteral("o.txt"))) };
    QVERIFY(QDir().mkpath(folder));
    // Written to disk so that the check after flush() has a file that could wrongly be removed
    // along with the other fiche.
    writeFile(other.attachments[0].filePath, "o");
    LinkItem bystander = makeFiche(QStringLiteral("Tiers"), LinkKind::url, QStringLiteral("https://b.example/"));
    m_store->replaceAll({ keep, other, bystander }, { fallbackCategory() }, std::nullopt);

    // Merging a fiche with itself or with an unknown id is refused and removes nothing.
    QVERIFY(!m_store->mergeItems(keep.id, keep.id));
    QVERIFY(!m_store->mergeItems(keep.id, QUuid::createUuid()));
    QCOMPARE(m_store->items().size(), 3);

    QSignalSpy changed(m_store.get(), &LinkStore::itemsChanged);
    QVERIFY(m_store->mergeItems(keep.id, other.id));
    // One signal for the whole merge, though it changes one fiche and removes another; listeners
    // don't see a state in between.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_store->items().size(), 2);
    const LinkItem *merged = m_store->item(keep.id);
    QVERIFY(merged);
    QCOMPARE(merged->title, keep.title);
    // The kept fiche comes first in both lists: its attachments, then the other's, and its notes,
    // then a blank line, then the other's.
    QCOMPARE(merged->attachments, (QList<Attachment> { keep.attachments[0], other.attachments[0] }));
    QCOMPARE(htmlToEditableText(*merged->notes), QStringLiteral("première\n\nseconde"));
    QVERIFY(!m_store->item(other.id));
    // The other's copy now belongs to the kept fiche: it stays, also once the merge is written.
    QVERIFY(m_store->flush());
    QVERIFY(QFileInfo::exists(other.attachments[0].filePath));
    QCOMPARE(fileContent(m_home->dataFile()).items, m_store->items());
}

void TestHealthCheck::unattachedCopy_attachAndDeleteOnlyInsideFolder()
{
    const QString folder = m_store->folder().attachmentsFolder();
    const QString orphan = QDir(folder).filePath(QStringLiteral("orpheline.txt"));
    QVERIFY(QDir().mkpath(folder));
    writeFile(orphan, "x");
    const QString second = QDir(folder).filePath(QStringLiteral("seconde.txt"));
    writeFile(second, "y");
    // Outside the attachments folder, so both operations must refuse it; it stands for a file of
    // the user's that the store has no right to.
    const QString userFile = m_home->makeFile(QStringLiteral("mien.txt"));
    const LinkItem item = makeFiche(QStringLiteral("A"), LinkKind::url, QStringLiteral("https://a.example/"));
    m_store->addItem(item);

    QVERIFY(!m_store->attachUnattachedCopy(item.id, userFile));
    // The file would qualify here, but the fiche does not exist.
    QVERIFY(!m_store->attachUnattachedCopy(QUuid::createUuid(), orphan));
    QVERIFY(!m_store->deleteUnattachedCopy(userFile));
    QVERIFY(QFileInfo::exists(userFile));
    QVERIFY(m_store->item(item.id)->attachments.isEmpty());

    // The file is attached where it lies: the attachment holds the very same path and the content
    // is unchanged, so no second copy is made.
    QVERIFY(m_store->attachUnattachedCopy(item.id, orphan));
    QCOMPARE(m_store->item(item.id)->attachments.size(), 1);
    QCOMPARE(m_store->item(item.id)->attachments[0].filePath, orphan);
    QVERIFY(m_store->flush());
    QCOMPARE(fileContent(m_home->dataFile()).items, m_store->items());
    QCOMPARE(TestSupport::readFile(orphan), QByteArray("x"));
    // Named now: neither attached twice nor deleted.
    QVERIFY(!m_store->attachUnattachedCopy(item.id, orphan));
    QVERIFY(!m_store->deleteUnattachedCopy(orphan));
    QVERIFY(QFileInfo::exists(orphan));

    // Still named by no fiche, so it may go. The second call finds no file any more and reports
    // failure.
    QVERIFY(m_store->deleteUnattachedCopy(second));
    QVERIFY(!QFileInfo::exists(second));
    QVERIFY(!m_store->deleteUnattachedCopy(second));
}

void TestHealthCheck::trashedFichesCopies_areNamed()
{
    LinkItem item = makeFiche(QStringLiteral("A"), LinkKind::url, QStringLiteral("https://a.example/"));
    m_store->addItem(item);
    // An empty return is the success case.
    QVERIFY(m_store->attachFile(item.id, m_home->makeFile(QStringLiteral("facture.pdf"), "f")).isEmpty());
    // The path is taken before the fiche is deleted, since the test needs it afterwards.
    const QString copy = m_store->item(item.id)->attachments[0].filePath;
    m_store->deleteItem(*m_store->item(item.id));
    QVERIFY(m_store->flush());
    // The copy leaves the attachments folder when the deletion is written by flush().
    QVERIFY(!QFileInfo::exists(copy));
    // As on a machine whose sync engine has not carried the copy into the trash folder yet.
    writeFile(copy, "f");
    const Health::Report report = Health::runLocalChecks(Health::Snapshot::of(*m_store));
    // A fiche in the trash still names its copies. Were the file offered and deleted here,
    // restoring that fiche would bring it back without its attachment.
    QVERIFY(ofGroup(report, Group::unattachedCopy).isEmpty());
    QVERIFY(m_store->unattachedCopies().isEmpty());
    QVERIFY(!m_store->deleteUnattachedCopy(copy));
    QVERIFY(QFileInfo::exists(copy));
    // Once the fiche has left the trash, the copy is one without a fiche.
    QCOMPARE(m_store->emptyTrash(), 1);
    QVERIFY(m_store->flush());
    QCOMPARE(ofGroup(Health::runLocalChecks(Health::Snapshot::of(*m_store)), Group::unattachedCopy).size(), 1);
}

void TestHealthCheck::marks_clearedWhenFicheChanges()
{
    const LinkItem a = makeFiche(QStringLiteral("A"), LinkKind::file, m_home->root() + QStringLiteral("/absent"));
    const LinkItem b = makeFiche(QStringLiteral("B"), LinkKind::file, m_home->root() + QStringLiteral("/absent2"));
    m_store->replaceAll({ a, b }, { fallbackCategory() }, std::nullopt);
    HealthMarks marks(*m_store);
    const Health::Report report = Health::runLocalChecks(Health::Snapshot::of(*m_store));
    // The second argument tells which groups this check covered; marks of those groups are
    // replaced, others are left alone.
    marks.setFindings(report.findings, { Group::missingTarget });
    QVERIFY(marks.isMarked(a.id));
    QVERIFY(marks.isMarked(b.id));
    QCOMPARE(marks.problems(a.id), QStringList { QStringLiteral("Cible introuvable : ") + a.path });

    // Created after setFindings(), so it counts only what the store's changes cause.
    QSignalSpy changed(&marks, &HealthMarks::changed);
    m_store->toggleFavorite(b.id); // a change of the other fiche keeps a's mark
    QVERIFY(marks.isMarked(a.id));
    // Any change to a fiche drops its mark, even a favourite that has no bearing on the missing
    // file: the finding described the fiche as it was.
    QVERIFY(!marks.isMarked(b.id));
    QCOMPARE(changed.size(), 1);
    // The new path exists, but the mark goes because the fiche changed, not because a new check
    // ran.
    m_store->updateItem(a.id, a.title, m_home->makeFile(QStringLiteral("là.txt")), a.category, a.notes, a.kind);
    QVERIFY(!marks.isMarked(a.id));
    QCOMPARE(marks.count(), 0);

    // A later check of other groups keeps the marks of the groups it did not look at.
    marks.setFindings({ { Group::deadLink, { a.id }, {}, a.path, {}, QStringLiteral("404") } }, { Group::deadLink });
    // No findings for missing targets clears that group only, so the dead link set just before
    // must survive.
    marks.setFindings({}, { Group::missingTarget });
    QCOMPARE(marks.problems(a.id), QStringList { QStringLiteral("Lien mort : 404") });
}

// The class carries Q_OBJECT in a .cpp file, so its moc output has to be included here, after the
// class definition.
VORN_GUILESS_TEST_MAIN(TestHealthCheck)
#include "tst_HealthCheck.moc"
