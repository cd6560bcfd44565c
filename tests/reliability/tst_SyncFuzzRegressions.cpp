/*
 * Turns each file of the fuzzers' corpus and regression folders into one test row and feeds its
 * bytes to the matching fuzz target. Rows are found by listing the folders at run time, so a new
 * input needs no change here.
 */
#include "../../fuzz/SyncFuzzTargets.h"

#include "TestSupport.h"

#include <QDirIterator>
#include <QTest>

using namespace TestSupport;

// Replays the seed corpus of the sync bookkeeping and conflict-copy fuzzers and every input that once
// made one of them fail, so that the suite (and its sanitized run) keeps what fuzzing found.
class TestSyncFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void replay_data();
    void replay();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestSyncFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("harness");
    QTest::addColumn<QString>("path");
    const QString fuzz = QDir::cleanPath(QStringLiteral(VORN_TEST_DATA_DIR "/../../fuzz"));
    // Files per harness, summed over both folders.
    QHash<QString, int> inputs;
    for (const QString &kind : { QStringLiteral("corpus"), QStringLiteral("regressions") }) {
        for (const QString &harness : { QStringLiteral("Bookkeeping"), QStringLiteral("ConflictCopy") }) {
            QDirIterator it(QDir(fuzz).filePath(kind + QLatin1Char('/') + harness), QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(kind + QLatin1Char('/') + harness + QLatin1Char('/') + it.fileName()))
                    << harness << path;
                ++inputs[harness];
            }
        }
    }
    // A missing folder simply yields no files, so without these minimums a wrong path would pass
    // with nothing replayed.
    QVERIFY(inputs.value(QStringLiteral("Bookkeeping")) >= 4);
    QVERIFY(inputs.value(QStringLiteral("ConflictCopy")) >= 4);
}

void TestSyncFuzzRegressions::replay()
{
    QFETCH(QString, harness);
    QFETCH(QString, path);
    const QByteArray bytes = readFile(path);
    // No check follows the call: a failure has to show inside the target itself, for instance as a
    // crash or a sanitizer report.
    if (harness == QLatin1String("Bookkeeping"))
        SyncFuzzTargets::bookkeeping(bytes);
    else
        SyncFuzzTargets::conflictCopy(bytes);
}

VORN_GUILESS_TEST_MAIN(TestSyncFuzzRegressions)
#include "tst_SyncFuzzRegressions.moc"
