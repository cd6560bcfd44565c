#include "../../fuzz/BookmarkFuzzTarget.h"

#include "TestSupport.h"

#include <QDirIterator>
#include <QTest>

using namespace TestSupport;

// Replays the bookmark harness's seeds (the bookmark files of the test data, real ones included)
// and every input that once made it fail, so that the suite (and its sanitized run) keeps what
// fuzzing found.
class TestBookmarkFuzzRegressions : public QObject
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

void TestBookmarkFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("path");
    const QString seeds = QStringLiteral(VORN_TEST_DATA_DIR "/bookmarks");
    const QString regressions = QDir::cleanPath(QStringLiteral(VORN_TEST_DATA_DIR "/../../fuzz/regressions/Bookmark"));
    int inputs = 0;
    for (const QString &folder : { seeds, regressions }) {
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(QDir(folder).relativeFilePath(path))) << path;
            ++inputs;
        }
    }
    QVERIFY(inputs > 5);
}

void TestBookmarkFuzzRegressions::replay()
{
    QFETCH(QString, path);
    BookmarkFuzzTarget::bookmarks(readFile(path));
}

VORN_GUILESS_TEST_MAIN(TestBookmarkFuzzRegressions)
#include "tst_BookmarkFuzzRegressions.moc"
