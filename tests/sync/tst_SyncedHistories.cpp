#include "TestSupport.h"

#include "platform/SafeFile.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <random>

using namespace TestSupport;

// Two machines editing one collection through a sync engine, without the engine: a model of
// what Syncthing does to the two data folders, run over many generated histories in which
// the edits, the engine's passes and the stores' checks interleave at random. Each history
// must end with both machines holding the same fiches, without losing any change, and without
// bringing back a fiche deleted on one side and changed on neither.
namespace
{

const QString kDataFile = QStringLiteral("VornData.json");

bool put(const QString &path, const QByteArray &bytes)
{
    return bool(SafeFile::write(path, bytes));
}

// Syncthing as the data folders see it. A file changed on one side only is carried to the
// other. Changed on both, one version wins (here at random, there by modification time) and
// the other is renamed on its side to a conflict copy, which is carried over like any file.
// A conflict copy removed on one side (merged and moved away) is removed on the other.
class ModelEngine
{
public:
    ModelEngine(QString a, QString b, std::mt19937 &random)
        : m_folders { std::move(a), std::move(b) }
        , m_random(random)
    {
    }

    void pass()
    {
        // Sometimes only part of what changed is carried in one pass.
        const int what = int(m_random() % 4);
        if (what != 0)
            passDataFile();
        if (what != 1)
            passCopies();
    }

    // Whether both folders hold the same data file and no conflict copy.
    bool settled() const
    {
        return readFile(dataFile(0)) == readFile(dataFile(1)) && copies(0).isEmpty() && copies(1).isEmpty();
    }

    int conflicts() const { return m_conflicts; }

private:
    QString dataFile(int side) const { return QDir(m_folders[side]).filePath(kDataFile); }

    QSet<QString> copies(int side) const
    {
        QSet<QString> names;
        for (const QString &name : QDir(m_folders[side]).entryList(QDir::Files)) {
            if (SyncService::isConflictCopyName(name))
                names.insert(name);
        }
        return names;
    }

    void passDataFile()
    {
        const QByteArray versions[2] = { readFile(dataFile(0)), readFile(dataFile(1)) };
        const bool changed[2] = { versions[0] != m_synced, versions[1] != m_synced };
        if (changed[0] && changed[1] && versions[0] != versions[1]) {
            const int winner = int(m_random() % 2);
            const int loser = 1 - winner;
            const QString name = QStringLiteral("VornData.sync-conflict-20261219-%1-MODEL%2.json")
                                     .arg(++m_conflicts, 6, 10, QLatin1Char('0'))
                                     .arg(loser);
            QVERIFY(QFile::rename(dataFile(loser), QDir(m_folders[loser]).filePath(name)));
            QVERIFY(put(dataFile(loser), versions[winner]));
            m_synced = versions[winner];
            return;
        }
        for (int side = 0; side < 2; ++side) {
            if (changed[side] && !versions[side].isEmpty()) {
                QVERIFY(put(dataFile(1 - side), versions[side]));
                m_synced = versions[side];
                return;
            }
        }
    }

    void passCopies()
    {
        const QSet<QString> present[2] = { copies(0), copies(1) };
        for (int side = 0; side < 2; ++side) {
            for (const QString &name : present[side]) {
                if (present[1 - side].contains(name)) {
                    m_syncedCopies.insert(name);
                    continue;
                }
                const QString there = QDir(m_folders[1 - side]).filePath(name);
                if (m_syncedCopies.contains(name)) {
                    // Removed over there since the last pass: removed here too.
                    QFile::remove(QDir(m_folders[side]).filePath(name));
                    m_syncedCopies.remove(name);
                } else {
                    QVERIFY(put(there, readFile(QDir(m_folders[side]).filePath(name))));
                    m_syncedCopies.insert(name);
                }
            }
        }
        // Removed on both sides.
        for (auto it = m_syncedCopies.begin(); it != m_syncedCopies.end();) {
            if (!present[0].contains(*it) && !present[1].contains(*it))
                it = m_syncedCopies.erase(it);
            else
                ++it;
        }
    }

    QString m_folders[2];
    std::mt19937 &m_random;
    QByteArray m_synced;
    QSet<QString> m_syncedCopies;
    int m_conflicts = 0;
};

struct Machine {
    explicit Machine(const QString &root)
        : store(root)
    {
        store.load();
        sync = std::make_unique<SyncService>(store);
    }
    // What a machine has under way is done before the sync engine looks at its folder.
    void settle() { sync->finishPending(); }
    void check()
    {
        sync->checkNow();
        settle();
    }
    LinkStore store;
    std::unique_ptr<SyncService> sync;
};

// The change a title carries: its first word, whatever conflict copies added to it.
QString tokenOf(const QString &title)
{
    return title.section(QLatin1Char(' '), 0, 0);
}

} // namespace

class TestSyncedHistories : public QObject
{
    Q_OBJECT

private slots:
    void generatedHistories_convergeAndLoseNothing_data();
    void generatedHistories_convergeAndLoseNothing();
};

void TestSyncedHistories::generatedHistories_convergeAndLoseNothing_data()
{
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("steps");
    for (unsigned seed = 1; seed <= 200; ++seed)
        QTest::addRow("seed %u", seed) << seed << int(10 + seed % 90);
}

void TestSyncedHistories::generatedHistories_convergeAndLoseNothing()
{
    QFETCH(unsigned, seed);
    QFETCH(int, steps);
    const IsolatedHome home;
    QTemporaryDir roots[2];
    std::mt19937 random(seed);

    // Both machines start from the same collection, the second one receiving the first's file.
    Machine first(roots[0].path());
    for (int i = 0; i < 3; ++i)
        first.store.addItem(webFiche(QStringLiteral("t0-%1").arg(i)));
    first.settle();
    QVERIFY(QDir().mkpath(QDir(roots[1].path()).filePath(QStringLiteral("Vorn"))));
    QVERIFY(QFile::copy(
        first.store.folder().dataFilePath(), QDir(roots[1].path()).filePath(QStringLiteral("Vorn/VornData.json"))));
    Machine second(roots[1].path());
    Machine *machines[2] = { &first, &second };
    ModelEngine engine(first.store.folder().vornFolder(), second.store.folder().vornFolder(), random);

    // The changes made, and those a machine undid knowingly: it edited or deleted the fiche
    // while holding that change.
    QSet<QString> made;
    QSet<QString> superseded;
    // Fiches deleted, and those edited: a deletion stands unless the fiche was edited somewhere.
    QSet<QUuid> deleted;
    QSet<QUuid> edited;
    for (const LinkItem &item : first.store.items())
        made.insert(tokenOf(item.title));
    int counter = 0;
    const auto newToken = [&] { return QStringLiteral("t%1").arg(++counter); };

    for (int step = 0; step < steps; ++step) {
        const int side = int(random() % 2);
        LinkStore &store = machines[side]->store;
        const QList<LinkItem> items = store.items();
        switch (random() % 6) {
        case 0: {
            const QString token = newToken();
            store.addItem(webFiche(token));
            made.insert(token);
            break;
        }
        case 1:
            if (!items.isEmpty()) {
                const LinkItem item = items[qsizetype(random() % items.size())];
                const QString token = newToken();
                superseded.insert(tokenOf(item.title));
                made.insert(token);
                edited.insert(item.id);
                store.updateItem(item.id, token, item.path, item.category, item.notes, item.kind);
            }
            break;
        case 2:
            if (items.size() > 1) {
                const LinkItem item = items[qsizetype(random() % items.size())];
                superseded.insert(tokenOf(item.title));
                deleted.insert(item.id);
                store.deleteItem(item);
            }
            break;
        case 3:
            machines[side]->check();
            break;
        default:
            engine.pass();
            break;
        }
        machines[side]->settle();
    }

    // Then the machines stay on, untouched, until everything has gone through.
    int rounds = 0;
    for (; rounds < 60; ++rounds) {
        engine.pass();
        first.check();
        second.check();
        if (engine.settled()
            && CollectionMerge::sameState(first.store.collection().saved(), second.store.collection().saved()))
            break;
    }
    QVERIFY2(rounds < 60, "the two machines never settled on one collection");
    // Settled for good: one more pass and check write nothing.
    const QByteArray settled = readFile(first.store.folder().dataFilePath());
    engine.pass();
    first.check();
    second.check();
    QCOMPARE(readFile(first.store.folder().dataFilePath()), settled);
    QCOMPARE(readFile(second.store.folder().dataFilePath()), settled);

    QSet<QString> kept;
    for (const LinkItem &item : first.store.items())
        kept.insert(tokenOf(item.title));
    for (const QString &token : std::as_const(made)) {
        if (!superseded.contains(token))
            QVERIFY2(kept.contains(token), qPrintable(QStringLiteral("%1 was lost").arg(token)));
    }
    // A conflict copy is left out: the other machine, merging the same two versions before it
    // sees the deletion, makes it again under the same id, as a fiche of its own.
    for (const QUuid &id : std::as_const(deleted)) {
        const LinkItem *back = first.store.item(id);
        if (!edited.contains(id) && back && !back->title.contains(QStringLiteral("(conflit)")))
            QFAIL(qPrintable(back->title + QStringLiteral(" came back")));
    }
    // Every fiche is a change someone made, kept once at least: conflict copies do not breed.
    QVERIFY(kept.size() <= made.size());
    QVERIFY(first.store.items().size() <= qsizetype(made.size()) + engine.conflicts());
}

VORN_GUILESS_TEST_MAIN(TestSyncedHistories)
#include "tst_SyncedHistories.moc"
