#include "TestSupport.h"

#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "sync/CollectionMerge.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <random>

using namespace TestSupport;

// Two machines editing one collection through a sync engine, without the engine: a model of
// what Syncthing does to the two data folders, run over many generated histories in which
// the edits, the engine's passes, partitions of any length, restarts, another program writing a
// data file in place (slowly, or stopping half way) and the stores' checks interleave at random. Each history must end
// with both machines holding the same fiches, without losing any change, without bringing back a fiche deleted on one
// side and changed on neither or an older version of an edited one, and with every copy a fiche names in place.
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
        if (m_cutFor > 0) {
            --m_cutFor;
            return;
        }
        // Sometimes only part of what changed is carried in one pass.
        const int what = int(m_random() % 4);
        if (what != 0)
            passDataFile();
        if (what != 1)
            passCopies();
        if (what != 2)
            passFiles();
    }

    // The link goes for this many passes.
    void cut(int passes) { m_cutFor = passes; }
    void restore() { m_cutFor = 0; }

    // Whether both folders hold the same data file and no conflict copy.
    bool settled() const
    {
        return readFile(dataFile(0)) == readFile(dataFile(1)) && copies(0).isEmpty() && copies(1).isEmpty()
            && files(0) == files(1);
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

    // The attachment copies and the trash, by path below the root (the data folder's parent).
    QSet<QString> files(int side) const
    {
        QSet<QString> names;
        const QDir root(QFileInfo(m_folders[side]).path());
        for (const QString &folder : { QStringLiteral("Vorn_Attachments"), QStringLiteral("Vorn/Vorn_Trash") }) {
            QDirIterator it(root.filePath(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                names.insert(root.relativeFilePath(it.next()));
        }
        return names;
    }

    // A file made on one side is carried over; one removed (or moved away) is removed on the other.
    void passFiles()
    {
        const QSet<QString> present[2] = { files(0), files(1) };
        for (int side = 0; side < 2; ++side) {
            const QDir here(QFileInfo(m_folders[side]).path());
            const QDir there(QFileInfo(m_folders[1 - side]).path());
            for (const QString &name : present[side]) {
                if (present[1 - side].contains(name)) {
                    m_syncedFiles.insert(name);
                } else if (m_syncedFiles.contains(name)) {
                    QFile::remove(here.filePath(name));
                    m_syncedFiles.remove(name);
                } else {
                    QDir().mkpath(QFileInfo(there.filePath(name)).path());
                    QVERIFY(put(there.filePath(name), readFile(here.filePath(name))));
                    m_syncedFiles.insert(name);
                }
            }
        }
        for (auto it = m_syncedFiles.begin(); it != m_syncedFiles.end();) {
            if (!present[0].contains(*it) && !present[1].contains(*it))
                it = m_syncedFiles.erase(it);
            else
                ++it;
        }
    }

    QString m_folders[2];
    std::mt19937 &m_random;
    QSet<QString> m_syncedFiles;
    int m_cutFor = 0;
    QByteArray m_synced;
    QSet<QString> m_syncedCopies;
    int m_conflicts = 0;
};

// Another program that writes a machine's data file in place, as some sync engines do: it
// truncates the file, then writes the version it carries in pieces, one a step, through the one
// open file, and some stop half way. A file replaced meanwhile (by Vorn or the engine) no longer
// sees the pieces, which go on into the file the program opened.
class InPlaceWriter
{
public:
    void start(const QString &path, QByteArray content, int pieces, int stopAfter)
    {
        m_file.setFileName(path);
        QVERIFY(m_file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        m_file.flush();
        m_content = std::move(content);
        m_pieces = pieces;
        m_stopAfter = stopAfter;
        m_written = 0;
    }
    bool active() const { return m_file.isOpen(); }
    void step()
    {
        if (!active())
            return;
        const qsizetype from = m_content.size() * m_written / m_pieces;
        const qsizetype to = m_content.size() * (m_written + 1) / m_pieces;
        m_file.write(m_content.mid(from, to - from));
        m_file.flush();
        if (++m_written == m_stopAfter)
            m_file.close();
    }

private:
    QFile m_file;
    QByteArray m_content;
    int m_pieces = 0;
    int m_stopAfter = 0;
    int m_written = 0;
};

bool decodes(const QString &path)
{
    QString error;
    return DataFileCodec::decode(readFile(path), &error).has_value();
}

struct Machine {
    Machine(const QString &root, const QString &id)
        : store(root)
    {
        store.setMachineId(id);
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
    QTest::addColumn<bool>("inPlaceWriters");
    // VORN_HISTORY_SHARD=k/n runs the seeds s with s % n == k only, so that the suite can run
    // the histories as n tests side by side.
    unsigned shard = 0;
    unsigned shards = 1;
    const QStringList asked = qEnvironmentVariable("VORN_HISTORY_SHARD").split(QLatin1Char('/'));
    if (asked.size() == 2 && asked[1].toUInt() > 0 && asked[0].toUInt() < asked[1].toUInt()) {
        shard = asked[0].toUInt();
        shards = asked[1].toUInt();
    }
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        // Each seed once as the engine alone carries the files, and once with another program
        // writing them in place now and then.
        if (seed % shards == shard) {
            QTest::addRow("seed %u", seed) << seed << int(10 + seed % 70) << false;
            QTest::addRow("seed %u, in-place writers", seed) << seed << int(10 + seed % 70) << true;
        }
    }
}

void TestSyncedHistories::generatedHistories_convergeAndLoseNothing()
{
    QFETCH(unsigned, seed);
    QFETCH(int, steps);
    QFETCH(bool, inPlaceWriters);
    const IsolatedHome home;
    QTemporaryDir roots[2];
    std::mt19937 random(seed);
    // The settings are the process's, whatever home each history has: the machines' ids, which
    // the settings' keys are named after, are the history's own.
    const QString ids[2] = { QStringLiteral("m0s%1").arg(seed), QStringLiteral("m1s%1").arg(seed) };

    // Both machines start from the same collection, the second one receiving the first's file.
    std::unique_ptr<Machine> machines[2];
    machines[0] = std::make_unique<Machine>(roots[0].path(), ids[0]);
    for (int i = 0; i < 3; ++i)
        machines[0]->store.addItem(webFiche(QStringLiteral("t0-%1").arg(i)));
    machines[0]->settle();
    QVERIFY(QDir().mkpath(QDir(roots[1].path()).filePath(QStringLiteral("Vorn"))));
    QVERIFY(QFile::copy(machines[0]->store.folder().dataFilePath(),
        QDir(roots[1].path()).filePath(QStringLiteral("Vorn/VornData.json"))));
    machines[1] = std::make_unique<Machine>(roots[1].path(), ids[1]);
    ModelEngine engine(machines[0]->store.folder().vornFolder(), machines[1]->store.folder().vornFolder(), random);

    // The changes made, and those a machine undid knowingly: it edited or deleted the fiche
    // while holding that change.
    QSet<QString> made;
    QSet<QString> superseded;
    // Fiches deleted, and those edited: a deletion stands unless the fiche was edited somewhere.
    QSet<QUuid> deleted;
    QSet<QUuid> edited;
    // Retitles only, and the fiches given a copy (a version that keeps its title, and may win
    // over a retitle made beside it, which then stays as a conflict copy).
    QSet<QString> retitled;
    QSet<QUuid> attached;
    for (const LinkItem &item : machines[0]->store.items())
        made.insert(tokenOf(item.title));
    int counter = 0;
    const auto newToken = [&] { return QStringLiteral("t%1").arg(++counter); };
    // The in-place writers draw from a generator of their own: until one starts, the history is
    // the one the seed gives without them.
    std::mt19937 writing(seed * 7919u + 17u);
    InPlaceWriter writers[2];
    const auto writeOn = [&] {
        for (InPlaceWriter &writer : writers)
            writer.step();
    };
    // The folder is never left without a data file.
    const auto dataFilesStand = [&] {
        for (const auto &machine : machines) {
            if (!QFileInfo::exists(machine->store.folder().dataFilePath()))
                return false;
        }
        return true;
    };

    for (int step = 0; step < steps; ++step) {
        writeOn();
        const int side = int(random() % 2);
        LinkStore &store = machines[side]->store;
        const QList<LinkItem> items = store.items();
        switch (random() % 10) {
        case 0:
        case 1: {
            const QString token = newToken();
            store.addItem(webFiche(token));
            made.insert(token);
            break;
        }
        case 2:
            if (!items.isEmpty()) {
                const LinkItem item = items[qsizetype(random() % items.size())];
                const QString token = newToken();
                superseded.insert(tokenOf(item.title));
                retitled.insert(tokenOf(item.title));
                made.insert(token);
                edited.insert(item.id);
                store.updateItem(item.id, token, item.path, item.category, item.notes, item.kind);
            }
            break;
        case 3:
            if (items.size() > 1) {
                const LinkItem item = items[qsizetype(random() % items.size())];
                superseded.insert(tokenOf(item.title));
                deleted.insert(item.id);
                store.deleteItem(item);
            }
            break;
        case 4:
            if (!items.isEmpty()) {
                // A copy of a file named after the change, so that no two machines make one name.
                const LinkItem item = items[qsizetype(random() % items.size())];
                const QString token = newToken();
                edited.insert(item.id);
                attached.insert(item.id);
                QCOMPARE(store.attachFile(item.id, home.makeFile(token + QStringLiteral(".txt"), token.toUtf8())),
                    QString());
            }
            break;
        case 5:
            machines[side]->check();
            break;
        case 6:
            // A partition, of one pass to longer than the history.
            if (random() % 3 == 0) {
                // One draw after the other: in one expression their order would be the
                // compiler's, and a seed would not give the same history in every build.
                const bool brief = random() % 2;
                const unsigned length = unsigned(random());
                engine.cut(1 + int(length % (brief ? 8 : 300)));
            } else {
                engine.pass();
            }
            break;
        case 7:
            // Vorn quits and starts again, as its window quits: once what waits is written (a
            // save that cannot go asks first, and the user stays), and not on a file that does
            // not decode, where it would wait for its user to choose what to go on with.
            if (random() % 3 == 0 && machines[side]->store.flush()
                && decodes(machines[side]->store.folder().dataFilePath())) {
                machines[side]->settle();
                const QString root = roots[side].path();
                machines[side].reset();
                machines[side] = std::make_unique<Machine>(root, ids[side]);
                break;
            }
            engine.pass();
            break;
        default:
            if (inPlaceWriters && writing() % 5 == 0 && !writers[side].active()) {
                // The other machine's version arrives in place, in a few pieces; a third of the
                // writers stop half way.
                const QByteArray carried = readFile(machines[1 - side]->store.folder().dataFilePath());
                const int pieces = 2 + int(writing() % 9);
                const int stopAfter = writing() % 3 == 0 ? pieces / 2 : pieces;
                if (!carried.isEmpty())
                    writers[side].start(machines[side]->store.folder().dataFilePath(), carried, pieces, stopAfter);
                break;
            }
            engine.pass();
            break;
        }
        machines[side]->settle();
        QVERIFY2(dataFilesStand(), qPrintable(QStringLiteral("no data file after step %1").arg(step)));
    }

    // Then the link comes back and the machines stay on, untouched, until everything has gone
    // through.
    engine.restore();
    Machine &first = *machines[0];
    Machine &second = *machines[1];
    int rounds = 0;
    for (; rounds < 60; ++rounds) {
        writeOn();
        engine.pass();
        first.check();
        second.check();
        QVERIFY2(dataFilesStand(), qPrintable(QStringLiteral("no data file after round %1").arg(rounds)));
        if (!writers[0].active() && !writers[1].active() && engine.settled()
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
    for (const LinkItem &item : first.store.items()) {
        // No deletion comes back, unless the fiche was changed meanwhile.
        if (deleted.contains(item.id) && !edited.contains(item.id))
            QFAIL(qPrintable(item.title + QStringLiteral(" came back")));
        // No older version takes the place of an edit: a fiche shows a change no machine undid.
        if (!item.title.contains(QStringLiteral("(conflit)")) && !attached.contains(item.id)
            && retitled.contains(tokenOf(item.title)))
            QFAIL(qPrintable(item.title + QStringLiteral(" is back under an older version")));
    }
    // Every copy a kept fiche names is there, on both machines.
    for (const Machine *machine : { &first, &second }) {
        for (const LinkItem &item : machine->store.items()) {
            for (const Attachment &attachment : item.attachments)
                QVERIFY2(QFileInfo::exists(attachment.filePath),
                    qPrintable(
                        attachment.fileName + QStringLiteral(" of ") + item.title + QStringLiteral(" is missing")));
        }
    }
    // Every fiche is a change someone made, kept once at least: conflict copies do not breed.
    QVERIFY(kept.size() <= made.size());
    QVERIFY(first.store.items().size() <= qsizetype(made.size()) + engine.conflicts());
}

VORN_GUILESS_TEST_MAIN(TestSyncedHistories)
#include "tst_SyncedHistories.moc"
