/*
 * Proves that a data folder which cannot be written keeps its content byte for byte while each
 * failed change is reported. The means of locking is picked once for the whole run, then applied
 * and reverted per row through one shared mode and flag. A row goes through a fixed order: seed a
 * writable home, take a snapshot, lock it, load a new store on it, make one change, wait for the
 * saves, then compare a second snapshot with the first. Anything that writes to the folder during
 * preparation has to come before the first snapshot.
 */
#include "MountSupport.h"
#include "TestSupport.h"
#include "TreeSnapshot.h"

#include "backups/BackupService.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <optional>

using namespace TestSupport;

// The data folders on a read-only file system: a read-only bind mount where the test may
// mount, else immutable files and folders (chattr +i; chmod does not stop root), else, for an
// ordinary user, folders without write permission. Vorn starts, shows the data, and every
// change reports its failed save without touching what is on disk.
class TestReadOnlyDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyChange_reportsFailureAndKeepsFiles_data();
    void everyChange_reportsFailureAndKeepsFiles();
    void unreadableFile_onReadOnlyFolder_isKept();

private:
    // Set by initTestCase and read by both makeReadOnly and undoReadOnly, whose cases have to
    // mirror each other: what one applies, the other must know how to revert.
    enum class Mode { bindMount, immutable, permissions };
    void seed();
    bool makeReadOnly(QString *error);
    void undoReadOnly();

    Mode m_mode = Mode::permissions;
    std::unique_ptr<IsolatedHome> m_home;
    // True from a successful makeReadOnly until undoReadOnly has run; it tells cleanup whether
    // there is anything to revert.
    bool m_readOnly = false;
};

namespace
{

// True only when the tool ran and exited with 0. QProcess::execute returns a negative value when
// the program cannot be started or crashes, so a system without chattr counts as a refusal and
// initTestCase goes on to the next mode.
bool chattr(const QString &flag, const QString &path)
{
    return QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-R"), flag, path }) == 0;
}

} // namespace

void TestReadOnlyDataFolder::initTestCase()
{
    // A throwaway home on which the real operations are tried, because being root alone does not
    // prove that mounting or chattr works here.
    IsolatedHome probe;
    QString why;
    // VORN_TEST_NO_MOUNT=1 tries the fallback where mounting would work.
    const bool mayMount = !qEnvironmentVariableIsSet("VORN_TEST_NO_MOUNT");
    if (!mayMount)
        why = QStringLiteral("VORN_TEST_NO_MOUNT is set");
    // The first operand short-circuits: with the variable set no mount is attempted, and the text
    // already in why survives for the messages below.
    if (mayMount && MountSupport::bindReadOnly(probe.dataHome(), &why)) {
        MountSupport::unmount(probe.dataHome());
        m_mode = Mode::bindMount;
        qInfo("read-only data folders made with a read-only bind mount");
    } else if (::geteuid() == 0 && chattr(QStringLiteral("+i"), probe.dataHome())) {
        // The flag has to come off before the probe goes out of scope, since an immutable file
        // cannot be deleted even by root.
        chattr(QStringLiteral("-i"), probe.dataHome());
        m_mode = Mode::immutable;
        qInfo("read-only data folders made with chattr +i (cannot mount: %s)", qPrintable(why));
    } else {
        m_mode = Mode::permissions;
        qInfo("read-only data folders made with chmod a-w, as an ordinary user (cannot mount: %s)", qPrintable(why));
    }
}

void TestReadOnlyDataFolder::init()
{
    // Qt Test calls this before each data row, so no row sees the files or the lock of another.
    m_home = std::make_unique<IsolatedHome>();
}

void TestReadOnlyDataFolder::cleanup()
{
    // Must precede the reset: it asks m_home for the path to unlock.
    undoReadOnly();
    m_home.reset();
}

bool TestReadOnlyDataFolder::makeReadOnly(QString *error)
{
    const QString root = m_home->dataHome();
    switch (m_mode) {
    case Mode::bindMount:
        // The only mode that passes error on; the other two report failure through the return
        // value alone.
        m_readOnly = MountSupport::bindReadOnly(root, error);
        break;
    case Mode::immutable:
        m_readOnly = chattr(QStringLiteral("+i"), root);
        break;
    case Mode::permissions: {
        m_readOnly = true;
        // The iterator yields subfolders but not the root itself, which is why the list starts
        // with root. The list is complete before the first permission changes. Files keep their
        // modes: a folder without its write bit already refuses to an ordinary user new, renamed
        // and removed entries.
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList folders { root };
        while (it.hasNext())
            folders.append(it.next());
        for (const QString &folder : folders)
            m_readOnly = m_readOnly && QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        break;
    }
    }
    return m_readOnly;
}

void TestReadOnlyDataFolder::undoReadOnly()
{
    // Also covers a test that stopped before it locked anything.
    if (!m_readOnly)
        return;
    const QString root = m_home->dataHome();
    switch (m_mode) {
    case Mode::bindMount:
        MountSupport::unmount(root);
        break;
    case Mode::immutable:
        chattr(QStringLiteral("-i"), root);
        break;
    case Mode::permissions: {
        // Walking the tree still works here because the lock left the read and execute bits on the
        // folders.
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList folders { root };
        while (it.hasNext())
            folders.append(it.next());
        for (const QString &folder : folders)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        break;
    }
    }
    m_readOnly = false;
}

void TestReadOnlyDataFolder::seed()
{
    ConsoleCapture quiet;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    for (int i = 0; i < 3; ++i) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Fiche %1").arg(i);
        item.path = QStringLiteral("https://exemple.fr/%1").arg(i);
        item.category = QStringLiteral("Travail");
        item.notes = QStringLiteral("<p>note</p>");
        store.addItem(item);
    }
    store.addCategory(QStringLiteral("Travail"));
    // The attachment goes to the first item, the one that the rows later change, so
    // removeAttachment has something to remove.
    store.attachFile(store.items().at(0).id, m_home->makeFile(QStringLiteral("piece.pdf"), "%PDF"));
    // One history entry on disk: the reloaded history is not empty, and the history row can expect
    // 1 + 1 = 2.
    backups.addBackupLog(m_home->root() + QStringLiteral("/ancienne.vornbackup"));
    QCOMPARE(store.items().at(0).attachments.size(), 1);
}

void TestReadOnlyDataFolder::everyChange_reportsFailureAndKeepsFiles_data()
{
    // An empty logged value means that the failure is read from the returned outcome instead of
    // the console.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("logged");
    const QString save = QStringLiteral("❌ Erreur save:");
    for (const char *change : { "addItem", "toggleFavorite", "updateItem", "deleteItem", "addCategory",
             "addSubCategory", "renameCategory", "deleteCategory", "removeAttachment", "lastBackupDate", "export" })
        QTest::newRow(change) << QString::fromLatin1(change) << save;
    // The restore cannot put the attachment copies back; it says so in its outcome.
    QTest::newRow("restore") << QStringLiteral("restore") << QString();
    QTest::newRow("attachFile") << QStringLiteral("attachFile") << QStringLiteral("Erreur copie fichier :");
    QTest::newRow("backup history") << QStringLiteral("history") << QStringLiteral("⚠️ Erreur historique :");
}

void TestReadOnlyDataFolder::everyChange_reportsFailureAndKeepsFiles()
{
    QFETCH(QString, change);
    QFETCH(QString, logged);
    seed();
    const QString archive = m_home->root() + QStringLiteral("/archive.vornbackup");
    // The restore needs an archive, and exporting also records itself in the history. It therefore
    // happens while the folder is writable and before the snapshot, or the comparison at the end
    // would start from the wrong tree.
    if (change == QLatin1String("restore")) {
        ConsoleCapture quiet;
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        BackupService backups(store);
        QVERIFY(backups.exportBackupTo(archive).ok);
    }
    const TreeSnapshot::Tree before = TreeSnapshot::take(m_home->dataHome());
    QString why;
    QVERIFY2(makeReadOnly(&why), qPrintable(why));

    ConsoleCapture console;
    // Created after the lock, so the start itself is tested on the read-only folder too.
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    QCOMPARE(store.items().size(), 3); // the data shows
    QVERIFY(!backups.backupHistory().isEmpty());
    std::optional<RestoreOutcome> restored;
    QSignalSpy saveFailed(&store, &LinkStore::saveFailed);
    // Drops what loading printed, so that only the change below can satisfy the checks on
    // messages.
    console.clear();

    // A copy, not a reference: the changes below modify the store's own list while the values of
    // this item are still being passed in.
    const LinkItem first = store.items().at(0);
    if (change == QLatin1String("addItem")) {
        LinkItem item = first;
        // A new id keeps this a real addition instead of a second item with the identity of the
        // first.
        item.id = QUuid::createUuid();
        store.addItem(item);
    } else if (change == QLatin1String("toggleFavorite")) {
        store.toggleFavorite(first.id);
    } else if (change == QLatin1String("updateItem")) {
        store.updateItem(first.id, QStringLiteral("Nouveau"), first.path, first.category, first.notes, first.kind);
    } else if (change == QLatin1String("deleteItem")) {
        store.deleteItem(first);
    } else if (change == QLatin1String("addCategory")) {
        store.addCategory(QStringLiteral("Loisirs"));
    } else if (change == QLatin1String("addSubCategory")) {
        store.addSubCategory(QStringLiteral("Travail"), QStringLiteral("Projets"));
    } else if (change == QLatin1String("renameCategory")) {
        store.renameCategory(QStringLiteral("Travail"), QStringLiteral("Bureau"));
    } else if (change == QLatin1String("deleteCategory")) {
        store.deleteCategory(QStringLiteral("Travail"));
    } else if (change == QLatin1String("removeAttachment")) {
        const Attachment &a = first.attachments.at(0);
        store.removeAttachment(first.id, a.id, a.filePath);
    } else if (change == QLatin1String("lastBackupDate")) {
        store.setLastBackupDate(Timestamp::now());
    } else if (change == QLatin1String("export")) {
        // The archive itself goes elsewhere and is written; recording it fails.
        QVERIFY(backups.exportBackupTo(m_home->root() + QStringLiteral("/ailleurs.vornbackup")).ok);
        // Checked here because the row's logged column holds the save message, and this row has to
        // produce both.
        QVERIFY(console.contains(QStringLiteral("⚠️ Erreur historique :")));
    } else if (change == QLatin1String("restore")) {
        restored = backups.restoreBackup(archive);
    } else if (change == QLatin1String("attachFile")) {
        store.attachFile(first.id, m_home->makeFile(QStringLiteral("autre.txt"), "autre"));
        // Still the one seeded attachment: a copy that failed must not be listed.
        QCOMPARE(store.items().at(0).attachments.size(), 1);
    } else if (change == QLatin1String("history")) {
        backups.addBackupLog(m_home->root() + QStringLiteral("/nouvelle.vornbackup"));
        QCOMPARE(backups.backupHistory().size(), 2); // memory keeps the entry
    }
    // Saves run on a worker: their outcome is known once the store has waited for them.
    store.flush();
    if (logged.isEmpty()) {
        QVERIFY(restored);
        QCOMPARE(restored->outcome, BackupWork::RestoreResult::Outcome::failed);
        QVERIFY(!restored->error.isEmpty());
    } else {
        QVERIFY2(console.contains(logged), qPrintable(console.lines().join(QLatin1Char('\n'))));
    }
    // The signal is required only in rows that expect the save message; a failed file copy or
    // history entry need not raise it.
    if (logged.startsWith(QStringLiteral("❌")))
        QVERIFY(!saveFailed.isEmpty());
    const TreeSnapshot::Tree after = TreeSnapshot::take(m_home->dataHome());
    QVERIFY2(after == before, qPrintable(TreeSnapshot::difference(before, after)));
}

void TestReadOnlyDataFolder::unreadableFile_onReadOnlyFolder_isKept()
{
    QDir().mkpath(m_home->dataFolder());
    // The array and the object are never closed, so this cannot parse as JSON.
    writeFile(m_home->dataFile(), "{\"items\": [ truncated");
    const TreeSnapshot::Tree before = TreeSnapshot::take(m_home->dataHome());
    QString why;
    QVERIFY2(makeReadOnly(&why), qPrintable(why));
    ConsoleCapture console;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    QVERIFY(console.contains(QStringLiteral("⚠️ Données absentes :")));
    store.addCategory(QStringLiteral("Nouvelle"));
    // False because the change just made could not be saved.
    QVERIFY(!store.flush());
    // Neither moved aside nor overwritten: the save is refused and says so.
    QVERIFY(console.contains(QStringLiteral("❌ Erreur save:")));
    QCOMPARE(TreeSnapshot::take(m_home->dataHome()), before);
}

VORN_GUILESS_TEST_MAIN(TestReadOnlyDataFolder)
#include "tst_ReadOnlyDataFolder.moc"
