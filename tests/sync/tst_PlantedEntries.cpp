// What a sync engine may carry into the synced folders besides files: links (to a private file
// of this machine, to a device that never ends) and FIFOs, under the names Vorn reads.
#include "TestSupport.h"

#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/DataFolderMove.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace TestSupport;

namespace
{

// Puts what `planted` names at `path`: a link to `secret`, a link to a device, or a FIFO.
bool plant(const QString &path, const QString &planted, const QString &secret)
{
    QFile::remove(path);
    if (planted == u"fifo")
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    return QFile::link(planted == u"secret" ? secret : planted, path);
}

void addPlantedRows(bool withSecret = true)
{
    QTest::addColumn<QString>("planted");
    if (withSecret)
        QTest::newRow("link to a private file") << QStringLiteral("secret");
    QTest::newRow("link to /dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("link to /dev/urandom") << QStringLiteral("/dev/urandom");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
}

// Every regular file below a folder with its content, links left out.
QMap<QString, QByteArray> regularFilesOf(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

} // namespace

class TestPlantedEntries : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The data file's own link is followed (its user may have made it), to a regular file only.
    void watcher_readsRegularDataFileOnly_data() { addPlantedRows(false); }
    void watcher_readsRegularDataFileOnly();
    void conflictCopy_readsRegularFilesOnly_data() { addPlantedRows(); }
    void conflictCopy_readsRegularFilesOnly();
    void move_carriesRegularFilesOnly();

private:
    void check()
    {
        m_sync->checkNow();
        m_sync->finishPending();
    }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<SyncService> m_sync;
    QString m_secret; // another Vorn data file of this machine, private
    QList<LinkItem> m_items;
};

void TestPlantedEntries::init()
{
    m_home = std::make_unique<IsolatedHome>();
    SavedData other;
    other.items = { webFiche(QStringLiteral("privée")) };
    other.categories = { fallbackCategory() };
    m_secret = m_home->root() + QStringLiteral("/prive/VornData.json");
    QVERIFY(QDir().mkpath(QFileInfo(m_secret).absolutePath()));
    QVERIFY(SafeFile::write(m_secret, DataFileCodec::encode(other)));
    m_store = std::make_unique<LinkStore>(m_home->dataHome());
    m_store->load();
    m_sync = std::make_unique<SyncService>(*m_store);
    m_store->addItem(webFiche(QStringLiteral("a")));
    m_store->addItem(webFiche(QStringLiteral("b")));
    QVERIFY(m_store->flush());
    m_items = m_store->items();
}

void TestPlantedEntries::cleanup()
{
    m_sync.reset();
    m_store.reset();
    m_home.reset();
}

// The data file swapped for a link or a FIFO: the check ends, reads no fiche from it and keeps
// the fiches it holds.
void TestPlantedEntries::watcher_readsRegularDataFileOnly()
{
    QFETCH(QString, planted);
    QVERIFY(plant(m_home->dataFile(), planted, m_secret));
    check();
    QCOMPARE(m_store->items(), m_items);
}

// A conflict copy that is a link or a FIFO is never read: its fiches are not merged, and the
// check ends.
void TestPlantedEntries::conflictCopy_readsRegularFilesOnly()
{
    QFETCH(QString, planted);
    const QString copy = QDir(m_home->dataFolder()).filePath(QStringLiteral("VornData.sync-conflict-1-2-X.json"));
    QVERIFY(plant(copy, planted, m_secret));
    check();
    QCOMPARE(m_store->items().size(), 2);
    QVERIFY(!titled(m_store->items(), QStringLiteral("privée")));
    QVERIFY(!titled(readSaved(m_home->dataFile()).items, QStringLiteral("privée")));
    // Nothing of the private file reached the synced folder.
    const QByteArray secret = readFile(m_secret);
    for (const QByteArray &content : regularFilesOf(m_home->dataFolder()))
        QVERIFY(!content.contains("privée"));
    QCOMPARE(readFile(m_secret), secret);
}

// The move carries regular files only: links and FIFOs stay behind, and a link in the new place
// under a copy's name, leading to a file of the same content, is no copy of it.
void TestPlantedEntries::move_carriesRegularFilesOnly()
{
    const QUuid withCopy = m_items.first().id;
    QVERIFY(m_store->attachFile(withCopy, m_home->makeFile(QStringLiteral("doc.pdf"), "mon pdf")).isEmpty());
    QVERIFY(m_store->flush());
    const QString privateFile = m_home->makeFile(QStringLiteral("prive/id_rsa"), "clé privée");
    const QString attachments = m_home->attachmentsFolder();
    QVERIFY(plant(attachments + QStringLiteral("/lien.pdf"), QStringLiteral("secret"), privateFile));
    QVERIFY(plant(attachments + QStringLiteral("/zero.pdf"), QStringLiteral("/dev/zero"), {}));
    QVERIFY(plant(attachments + QStringLiteral("/tube.pdf"), QStringLiteral("fifo"), {}));
    const QString synced = m_home->root() + QStringLiteral("/Sync");
    const QString lookalike = m_home->makeFile(QStringLiteral("ailleurs/doc.pdf"), "mon pdf");
    QVERIFY(QDir().mkpath(synced + QStringLiteral("/Vorn_Attachments")));
    QVERIFY(QFile::link(lookalike, synced + QStringLiteral("/Vorn_Attachments/doc.pdf")));

    const DataFolderMove::Outcome outcome = DataFolderMove::move(*m_store, *m_sync, synced, [] { return true; });
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    const QString recorded = m_store->item(withCopy)->attachments.first().filePath;
    const QFileInfo copy(recorded);
    QVERIFY(copy.isFile() && !copy.isSymLink());
    QCOMPARE(copy.absolutePath(), synced + QStringLiteral("/Vorn_Attachments"));
    QCOMPARE(readFile(recorded), QByteArray("mon pdf"));
    QCOMPARE(readFile(lookalike), QByteArray("mon pdf"));
    for (const QByteArray &content : regularFilesOf(synced))
        QVERIFY(content != "clé privée");
    QCOMPARE(readFile(privateFile), QByteArray("clé privée"));
}

VORN_GUILESS_TEST_MAIN(TestPlantedEntries)
#include "tst_PlantedEntries.moc"
