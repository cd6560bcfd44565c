/*
 * Feeds each stored fuzzer input to OfficeTextTarget::officeText, one named row per file. No
 * result is compared: an input passes when the call returns without failing.
 */
#include "../../fuzz/OfficeTextTarget.h"

#include "TestSupport.h"

#include <QDirIterator>
#include <QTest>

// Replays the office-text fuzzer's seed corpus and every input that once made it fail.
class tst_OfficeTextFuzz : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<TestSupport::IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void replay_data()
    {
        QTest::addColumn<QString>("path");
        const QString fuzz = QDir::cleanPath(QStringLiteral(VORN_TEST_DATA_DIR "/../../fuzz"));
        int inputs = 0;
        for (const QString &kind : { QStringLiteral("corpus"), QStringLiteral("regressions") }) {
            // Takes the files directly in the folder, without entering subfolders.
            QDirIterator it(QDir(fuzz).filePath(kind + QStringLiteral("/OfficeText")), QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                QTest::newRow(qPrintable(kind + QLatin1Char('/') + it.fileName())) << path;
                ++inputs;
            }
        }
        // A wrong path would give no inputs and leave replay() nothing to check, so more than 10
        // files must turn up in both folders together.
        QVERIFY(inputs > 10);
    }

    void replay()
    {
        QFETCH(QString, path);
        OfficeTextTarget::officeText(TestSupport::readFile(path));
    }

private:
    std::unique_ptr<TestSupport::IsolatedHome> m_home;
};

VORN_GUILESS_TEST_MAIN(tst_OfficeTextFuzz)
#include "tst_OfficeTextFuzz.moc"
