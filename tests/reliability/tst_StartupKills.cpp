// The real program killed with SIGKILL at random moments of its start, while the data file is
// read and decoded beside the window being built, and after: the data folder is never touched.
#include "TestSupport.h"
#include "TreeSnapshot.h"

#include "records/DataFileCodec.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace TestSupport;

class TestStartupKills : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void killsAtAnyMomentOfTheStart_leaveTheDataFolderUntouched();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestStartupKills::killsAtAnyMomentOfTheStart_leaveTheDataFolderUntouched()
{
    // Enough fiches that the decode takes a while next to the window.
    SavedData data;
    data.categories = { QStringLiteral("Sans catégorie"), QStringLiteral("Travail") };
    data.lastBackupDate = Timestamp::now();
    for (int i = 0; i < 20000; ++i) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Fiche %1").arg(i);
        item.path = QStringLiteral("https://example.org/%1").arg(i);
        item.category = data.categories.at(i % 2);
        item.notes = QStringLiteral("Notes de la fiche %1").arg(i);
        item.createdAt = Timestamp::fromReferenceSeconds(800'000'000.0 + i);
        data.items.append(item);
    }
    QDir().mkpath(m_home->dataFolder());
    writeFile(m_home->dataFile(), DataFileCodec::encode(data));
    const QString root = m_home->dataHome();
    const auto withoutLock = [](TreeSnapshot::Tree tree) {
        // The lock of a killed run stays behind (with the lock file's own temporary file when
        // the kill fell in its take-over of a stale lock); the next start takes it over.
        for (auto it = tree.begin(); it != tree.end();) {
            if (it.key().startsWith(QLatin1String("Vorn/VornData.lock")))
                it = tree.erase(it);
            else
                ++it;
        }
        return tree;
    };
    const TreeSnapshot::Tree before = TreeSnapshot::take(root);

    QRandomGenerator random(QRandomGenerator::global()->generate());
    constexpr int kKills = 24;
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess vorn;
        vorn.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vorn.setStandardOutputFile(QProcess::nullDevice());
        vorn.start(QStringLiteral(VORN_BINARY_DIR "/vorn"), {});
        QVERIFY(vorn.waitForStarted(30000));
        // A random point of the start, not a wait for a result: early kills land in the decode,
        // later ones after the fiches are in.
        QTest::qSleep(int(random.bounded(0, 600)));
        vorn.kill();
        QVERIFY(vorn.waitForFinished(30000));
        const TreeSnapshot::Tree after = withoutLock(TreeSnapshot::take(root));
        QVERIFY2(after == withoutLock(before),
            qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(TreeSnapshot::difference(before, after))));
    }
    QCOMPARE(readFile(m_home->dataFile()), DataFileCodec::encode(data));
}

VORN_GUILESS_TEST_MAIN(TestStartupKills)
#include "tst_StartupKills.moc"
