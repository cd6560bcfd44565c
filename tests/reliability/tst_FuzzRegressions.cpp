#include "../../fuzz/FuzzTargets.h"

#include "TestSupport.h"

#include <QDirIterator>
#include <QTest>

using namespace TestSupport;

// Replays the fuzzers' seed corpus and every input that once made a harness fail, so that the
// suite (and its sanitized run) keeps what fuzzing found.
class TestFuzzRegressions : public QObject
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

void TestFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("harness");
    QTest::addColumn<QString>("path");
    const QString fuzz = QDir::cleanPath(QStringLiteral(VORN_TEST_DATA_DIR "/../../fuzz"));
    int inputs = 0;
    for (const QString &kind : { QStringLiteral("corpus"), QStringLiteral("regressions") }) {
        for (const QString &harness :
            { QStringLiteral("DataFile"), QStringLiteral("History"), QStringLiteral("Archive") }) {
            QDirIterator it(QDir(fuzz).filePath(kind + QLatin1Char('/') + harness), QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(kind + QLatin1Char('/') + harness + QLatin1Char('/') + it.fileName()))
                    << harness << path;
                ++inputs;
            }
        }
    }
    QVERIFY(inputs > 10);
}

void TestFuzzRegressions::replay()
{
    QFETCH(QString, harness);
    QFETCH(QString, path);
    const QByteArray bytes = readFile(path);
    if (harness == QLatin1String("DataFile"))
        FuzzTargets::dataFile(bytes);
    else if (harness == QLatin1String("History"))
        FuzzTargets::history(bytes);
    else
        FuzzTargets::archive(bytes);
}

VORN_GUILESS_TEST_MAIN(TestFuzzRegressions)
#include "tst_FuzzRegressions.moc"
