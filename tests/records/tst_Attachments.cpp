/*
 * Runs LinkStore on an isolated data folder and follows attachment copies from the source file to
 * the attachments folder, the data file and deletion. init() gives each test a fresh IsolatedHome
 * and a loaded store on top of it; the tests then change fiches through the store and look at both
 * sides, the records from item() and the files on disk. Removing an entry or a fiche changes the
 * records at once, while its copy leaves the disk at flush(), so those tests flush before they
 * expect a file to be gone. Several tests build records by hand to put unusual paths before the
 * deletion code.
 */
#include "TestSupport.h"

#include "platform/Paths.h"
#include "records/DataFolder.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace TestSupport;

// Copies in the attachments folder: naming, adding, removing, and what deleting a fiche does.
class TestAttachments : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void attach_freeNameRule_data();
    void attach_freeNameRule();
    void attach_sameSourceTwiceMakesTwoCopies();
    void attach_failuresAttachNothing_data();
    void attach_failuresAttachNothing();
    void attach_toDeletedFicheLeavesCopyUnattached();
    void remove_deletesCopyAndEntry();
    void remove_missingCopyStillRemovesEntry();
    void deleteItem_deletesOnlyItsOwnCopies();
    void deleteItem_keepsACopyAnotherFicheNames();
    void copyForAttachment_cancelledOrOrphaned_leavesNothing();
    void outsidePaths_areNeverDeleted_data();
    void outsidePaths_areNeverDeleted();
    void foldersAndLinksInside_areNeverOfferedNorDeleted();

private:
    QUuid addFiche();
    QString inFolder(const QString &name) const { return m_home->attachmentsFolder() + QLatin1Char('/') + name; }
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
};

void TestAttachments::init()
{
    // The home comes first: the store is built on Paths::applicationSupportDirectory(), which has
    // to lead into the isolated folder by then.
    m_home = std::make_unique<IsolatedHome>();
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    m_store->load();
}

void TestAttachments::cleanup()
{
    // The store goes before its folder does, so that nothing it may still have to write or delete
    // meets a home that is already gone.
    m_store.reset();
    m_home.reset();
}

// Returns the id and not the item, because a LinkItem held by a test is a copy that later changes
// in the store do not reach; the tests ask item(id) again instead. Titles, addresses and
// categories are alike, so the id alone tells two fiches apart.
QUuid TestAttachments::addFiche()
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("f");
    item.path = QStringLiteral("https://x");
    item.category = QStringLiteral("c");
    m_store->addItem(item);
    return item.id;
}

void TestAttachments::attach_freeNameRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected"); // names of three successive additions
    // The first copy keeps its name; later ones get -1, then -2, before the last dot.
    // archive.tar.gz is split into archive.tar and gz and becomes archive.tar-1.gz. A name without
    // a dot has an empty extension and still gets the dot, so notes becomes "notes-1." with the
    // dot at its end.
    QTest::newRow("one extension") << "report.pdf" << QStringList { "report.pdf", "report-1.pdf", "report-2.pdf" };
    QTest::newRow("double extension") << "archive.tar.gz"
                                      << QStringList { "archive.tar.gz", "archive.tar-1.gz", "archive.tar-2.gz" };
    QTest::newRow("no extension") << "notes" << QStringList { "notes", "notes-1.", "notes-2." };
    QTest::newRow("accents and spaces") << "Été 2026.txt"
                                        << QStringList { "Été 2026.txt", "Été 2026-1.txt", "Été 2026-2.txt" };
}

void TestAttachments::attach_freeNameRule()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    const QUuid id = addFiche();
    // The sources in src0, src1 and src2 carry the same name and the contents 0, 1 and 2, all for
    // one fiche. The second loop can thus tell that the entries keep the order of adding and that
    // report-2.pdf holds "2", with no earlier copy overwritten.
    for (int i = 0; i < expected.size(); ++i) {
        // Different source files with the same name.
        const QString source = m_home->makeFile(QStringLiteral("src%1/").arg(i) + name, QByteArray::number(i));
        m_store->attachFile(id, source);
    }
    const QList<Attachment> attachments = m_store->item(id)->attachments;
    QCOMPARE(attachments.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(attachments.at(i).fileName, expected.at(i));
        QCOMPARE(attachments.at(i).filePath, inFolder(expected.at(i)));
        QCOMPARE(readFile(attachments.at(i).filePath), QByteArray::number(i));
    }
}

// Attaching does not look for duplicates, neither by source path nor by content: each call makes
// its own copy, with its own entry id.
void TestAttachments::attach_sameSourceTwiceMakesTwoCopies()
{
    const QUuid id = addFiche();
    const QString source = m_home->makeFile(QStringLiteral("doc.txt"), "same");
    m_store->attachFile(id, source);
    m_store->attachFile(id, source);
    const QList<Attachment> attachments = m_store->item(id)->attachments;
    QCOMPARE(attachments.size(), 2);
    QVERIFY(attachments.at(0).id != attachments.at(1).id);
    QVERIFY(attachments.at(0).filePath != attachments.at(1).filePath);
    QCOMPARE(readFile(attachments.at(1).filePath), QByteArray("same"));
    QVERIFY(m_store->flush());
    QVERIFY(readFile(m_home->dataFile()).contains("doc-1.txt"));
}

void TestAttachments::attach_failuresAttachNothing_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error"); // empty: any text
    QTest::newRow("missing source") << "/nonexistent/vorn/source.txt"
                                    << "";
    // FOLDER, FIFO and LINK are placeholders, not paths: QTest fills this table before init() has
    // made the isolated home, so the test puts the real paths in later. The %1 in a message stands
    // for the source's file name.
    QTest::newRow("folder") << "FOLDER"
                            << "« %1 » n’est pas un fichier ordinaire.";
#ifdef Q_OS_UNIX
    // Neither may hang the window or fill the disk.
    QTest::newRow("FIFO") << "FIFO"
                          << "« %1 » n’est pas un fichier ordinaire.";
    QTest::newRow("endless device") << "/dev/zero"
                                    << "« zero » n’est pas un fichier ordinaire.";
    QTest::newRow("link to a FIFO") << "LINK"
                                    << "« %1 » n’est pas un fichier ordinaire.";
#endif
}

void TestAttachments::attach_failuresAttachNothing()
{
    QFETCH(QString, source);
    QFETCH(QString, error);
    if (source == QLatin1String("FOLDER"))
        source = m_home->root();
#ifdef Q_OS_UNIX
    // A FIFO opened for reading waits for a writer and /dev/zero never ends, so a source has to be
    // refused for its kind before it is read. The link row shows that the kind of the target
    // counts, while the message names the link: lien, not tube.
    if (source == QLatin1String("FIFO") || source == QLatin1String("LINK")) {
        const QString fifo = m_home->root() + QStringLiteral("/tube");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (source == QLatin1String("LINK"))
            QVERIFY(QFile::link(fifo, m_home->root() + QStringLiteral("/lien")));
        source = source == QLatin1String("LINK") ? m_home->root() + QStringLiteral("/lien") : fifo;
    }
#endif
    const QUuid id = addFiche();
    const QByteArray before = readFile(m_home->dataFile());
    ConsoleCapture console;
    const QString refused = m_store->attachFile(id, source);
    if (error.isEmpty())
        QVERIFY(!refused.isEmpty());
    else
        QCOMPARE(refused, error.arg(QFileInfo(source).fileName()));
    QVERIFY(console.contains(QStringLiteral("Erreur copie fichier : ")));
    QVERIFY(m_store->item(id)->attachments.isEmpty());
    QCOMPARE(readFile(m_home->dataFile()), before);
    QCOMPARE(QDir(m_home->attachmentsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// The random id belongs to no fiche, as when one is deleted before the attach. The copy is made
// all the same and stays, but no record changes and so no data file appears. The user's file is
// thus kept, and the next start reports it under its full path.
void TestAttachments::attach_toDeletedFicheLeavesCopyUnattached()
{
    const QString source = m_home->makeFile(QStringLiteral("a.txt"));
    m_store->attachFile(QUuid::createUuid(), source);
    QVERIFY(QFileInfo::exists(inFolder(QStringLiteral("a.txt"))));
    QVERIFY(!QFileInfo::exists(m_home->dataFile()));
    // The next start keeps it and names it.
    m_store.reset();
    ConsoleCapture console;
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    m_store->load();
    QVERIFY(console.lines().contains(
        QStringLiteral("⚠️ Copies non rattachées conservées : ") + inFolder(QStringLiteral("a.txt"))));
    QVERIFY(QFileInfo::exists(inFolder(QStringLiteral("a.txt"))));
    QCOMPARE(m_store->unattachedCopies(), QStringList { inFolder(QStringLiteral("a.txt")) });
}

// Removal has two steps: the entry leaves the store at once, the copy leaves the disk at flush(),
// when the data file without it is written. Should the program end in between, the data file on
// disk does not name a copy that is already gone.
void TestAttachments::remove_deletesCopyAndEntry()
{
    const QUuid id = addFiche();
    m_store->attachFile(id, m_home->makeFile(QStringLiteral("a.txt")));
    m_store->attachFile(id, m_home->makeFile(QStringLiteral("b.txt")));
    const Attachment a = m_store->item(id)->attachments.first();
    m_store->removeAttachment(id, a.id, a.filePath);
    // The copy goes once the data file no longer names it.
    QVERIFY(QFileInfo::exists(a.filePath));
    QVERIFY(m_store->flush());
    QVERIFY(!QFileInfo::exists(a.filePath));
    QCOMPARE(m_store->item(id)->attachments.size(), 1);
    QCOMPARE(m_store->item(id)->attachments.first().fileName, QStringLiteral("b.txt"));
    QVERIFY(!readFile(m_home->dataFile()).contains("a.txt"));
}

void TestAttachments::remove_missingCopyStillRemovesEntry()
{
    const QUuid id = addFiche();
    m_store->attachFile(id, m_home->makeFile(QStringLiteral("a.txt")));
    const Attachment a = m_store->item(id)->attachments.first();
    QVERIFY(QFile::remove(a.filePath));
    ConsoleCapture console;
    m_store->removeAttachment(id, a.id, a.filePath);
    QVERIFY(console.lines().isEmpty());
    QVERIFY(m_store->item(id)->attachments.isEmpty());
}

void TestAttachments::deleteItem_deletesOnlyItsOwnCopies()
{
    const QUuid doomed = addFiche();
    const QUuid kept = addFiche();
    m_store->attachFile(doomed, m_home->makeFile(QStringLiteral("1/x.txt")));
    m_store->attachFile(doomed, m_home->makeFile(QStringLiteral("2/y.txt")));
    // The third source is also called x.txt, and since the doomed fiche holds that name, the copy
    // becomes x-1.txt. A deletion that worked from the source's name could hit the wrong file; the
    // entry keeps x-1.txt even after x.txt is free.
    m_store->attachFile(kept, m_home->makeFile(QStringLiteral("3/x.txt")));
    const QList<Attachment> doomedCopies = m_store->item(doomed)->attachments;
    QVERIFY(QFile::remove(doomedCopies.at(0).filePath)); // one copy already gone
    LinkItem given;
    given.id = doomed; // only the id of the given copy counts
    m_store->deleteItem(given);
    QVERIFY(m_store->flush());
    QVERIFY(!m_store->item(doomed));
    QVERIFY(!QFileInfo::exists(doomedCopies.at(1).filePath));
    QVERIFY(QFileInfo::exists(m_store->item(kept)->attachments.first().filePath));
    QCOMPARE(m_store->item(kept)->attachments.first().fileName, QStringLiteral("x-1.txt"));
}

void TestAttachments::deleteItem_keepsACopyAnotherFicheNames()
{
    // Two fiches naming one copy, as a hand-edited or foreign data file can have it.
    const QUuid first = addFiche();
    m_store->attachFile(first, m_home->makeFile(QStringLiteral("commun.txt"), "partagé"));
    const Attachment shared = m_store->item(first)->attachments.first();
    LinkItem second = *m_store->item(first);
    second.id = QUuid::createUuid();
    second.attachments.first().id = QUuid::createUuid();
    m_store->addItem(second);

    m_store->removeAttachment(second.id, second.attachments.first().id, shared.filePath);
    QVERIFY(m_store->flush());
    QCOMPARE(readFile(shared.filePath), QByteArray("partagé"));
    // The local `second` still holds its attachment, as removeAttachment() changed the store's
    // record and not this object. The third fiche thus names commun.txt again, so deleting the
    // first one still leaves a fiche that needs the copy.
    m_store->addItem([&] {
        LinkItem third = second;
        third.id = QUuid::createUuid();
        return third;
    }());
    m_store->deleteItem(*m_store->item(first));
    QVERIFY(m_store->flush());
    QCOMPARE(readFile(shared.filePath), QByteArray("partagé"));
    // Once no fiche names it, it goes as usual.
    const LinkItem last = m_store->items().last();
    m_store->deleteItem(last);
    QVERIFY(m_store->flush());
    QVERIFY(!QFileInfo::exists(shared.filePath));
}

void TestAttachments::copyForAttachment_cancelledOrOrphaned_leavesNothing()
{
    const QString source = m_home->makeFile(QStringLiteral("gros.bin"), QByteArray(3 << 20, 'g'));
    const QString folder = m_store->folder().attachmentsFolder();
    const auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    // The source has 3 × 1048576 = 3145728 bytes, and the callback says stop from 1572864 on: a
    // report of 1048576 would go on, one of 2097152 would end the copy. At least two reports, the
    // last below the full size, show that the copy had begun and stopped midway.
    QList<qint64> seen;
    const DataFolder::AttachmentCopy cancelled
        = DataFolder::copyForAttachment(source, folder, [&](qint64 done, qint64 total) {
              seen.append(done);
              return done < total / 2;
          });
    QVERIFY(!cancelled.result);
    QVERIFY(cancelled.result.cancelled);
    QVERIFY(seen.size() >= 2 && seen.last() < 3 << 20);
    QCOMPARE(entries(), QStringList());

    const QUuid id = addFiche();
    const DataFolder::AttachmentCopy copy = DataFolder::copyForAttachment(source, folder);
    QVERIFY2(copy.result, qPrintable(copy.result.error));
    // Copying and attaching are separate steps; in between, the finished copy counts as
    // unattached.
    QCOMPARE(m_store->unattachedCopies(), QStringList { copy.copyPath });
    m_store->deleteItem(*m_store->item(id));
    // attachCopy() deletes a copy whose fiche is gone, unlike attachFile(), which leaves it in the
    // folder, as the test with the random id shows.
    m_store->attachCopy(id, copy.copyPath); // its fiche went while it was copied
    QCOMPARE(entries(), QStringList());
    QVERIFY(m_store->unattachedCopies().isEmpty());
}

void TestAttachments::outsidePaths_areNeverDeleted_data()
{
    QTest::addColumn<QString>("relative"); // under the isolated root; "@" is the attachments folder
    QTest::newRow("user file elsewhere") << "files/precious.txt";
    // This row and the next two begin with the attachments folder as text, so comparing the start
    // of the path is not enough: @/../files leads out through the dot-dot, @/link through a
    // symbolic link, and @ alone would take the folder with everything in it.
    QTest::newRow("dot-dot out of the folder") << "@/../files/precious.txt";
    QTest::newRow("the folder itself") << "@";
    QTest::newRow("symlinked folder inside") << "@/link/precious.txt";
}

void TestAttachments::outsidePaths_areNeverDeleted()
{
    QFETCH(QString, relative);
    const QString precious = m_home->makeFile(QStringLiteral("precious.txt"), "keep me");
    QVERIFY(QDir().mkpath(m_store->folder().attachmentsFolder()));
    QVERIFY(QFile::link(m_home->root() + QStringLiteral("/files"), inFolder(QStringLiteral("link"))));
    const QString path = relative.startsWith(QLatin1Char('@')) ? m_home->attachmentsFolder() + relative.mid(1)
                                                               : m_home->root() + QLatin1Char('/') + relative;
    const QUuid id = addFiche();
    // A record pointing outside, as a hand-edited file or a foreign backup could hold.
    LinkItem item = *m_store->item(id);
    const Attachment foreign { QUuid::createUuid(), QStringLiteral("precious.txt"), path };
    item.attachments = { foreign };
    // Deleting and then adding under the same id replaces the stored fiche by one that holds the
    // outside path. Both ways of removing are then tried on it, first the single entry, then the
    // fiche.
    m_store->deleteItem(item);
    m_store->addItem(item);
    m_store->removeAttachment(id, foreign.id, foreign.filePath);
    m_store->deleteItem(item);
    QCOMPARE(readFile(precious), QByteArray("keep me"));
    QVERIFY(QFileInfo(m_home->attachmentsFolder()).isDir());
    QVERIFY(!m_store->item(id));
    QVERIFY(!readFile(m_home->dataFile()).contains("precious"));
}

void TestAttachments::foldersAndLinksInside_areNeverOfferedNorDeleted()
{
    // What a sync engine or the user put in the attachments folder besides Vorn's copies: a
    // folder of their own (one file of which a fiche names), a link to a private file, a file.
    const QString archives = inFolder(QStringLiteral("archives 2023"));
    const QString named = archives + QStringLiteral("/facture-été.pdf");
    QVERIFY(QDir().mkpath(archives));
    writeFile(named, "facture");
    writeFile(archives + QStringLiteral("/autre.pdf"), "autre");
    const QString secret = m_home->makeFile(QStringLiteral("privé/id_rsa"), "clé");
    QVERIFY(QFile::link(secret, inFolder(QStringLiteral("lien.pdf"))));
    const QString orphan = inFolder(QStringLiteral("orpheline.txt"));
    writeFile(orphan, "orpheline");
    const QUuid id = addFiche();
    LinkItem item = *m_store->item(id);
    item.attachments = { Attachment { QUuid::createUuid(), QStringLiteral("facture-été.pdf"), named },
        Attachment { QUuid::createUuid(), QStringLiteral("archives 2023"), archives },
        Attachment { QUuid::createUuid(), QStringLiteral("lien.pdf"), inFolder(QStringLiteral("lien.pdf")) } };
    m_store->deleteItem(*m_store->item(id));
    m_store->addItem(item);
    QVERIFY(m_store->flush());

    // Only the regular file directly inside that no fiche names is offered.
    QCOMPARE(m_store->unattachedCopies(), QStringList { orphan });
    QVERIFY(!m_store->deleteUnattachedCopy(archives));
    QVERIFY(!m_store->deleteUnattachedCopy(inFolder(QStringLiteral("lien.pdf"))));
    // Removing the records, or the fiche, takes none of them with it.
    for (const Attachment &attachment : item.attachments)
        m_store->removeAttachment(id, attachment.id, attachment.filePath);
    // The loop emptied the fiche, so the item goes back in with its three entries, to have
    // deleteItem() meet them too.
    m_store->addItem(item);
    m_store->deleteItem(item);
    QVERIFY(m_store->flush());
    QCOMPARE(readFile(named), QByteArray("facture"));
    QCOMPARE(readFile(archives + QStringLiteral("/autre.pdf")), QByteArray("autre"));
    QVERIFY(QFileInfo(inFolder(QStringLiteral("lien.pdf"))).isSymLink());
    QCOMPARE(readFile(secret), QByteArray("clé"));
    // The counterpart: a real orphan is deleted, so the refusals above do not come from a function
    // that refuses everything.
    QVERIFY(m_store->deleteUnattachedCopy(orphan));
    QVERIFY(!QFileInfo::exists(orphan));
}

VORN_GUILESS_TEST_MAIN(TestAttachments)
#include "tst_Attachments.moc"
