/*
 * Checks that two views show a stored date in French order although the process runs under the C
 * locale. The entry point sets the environment before the application object exists, since a later
 * change would come too late. The two date tests then put one shared instant into the link store
 * or the backup history and compare the text a widget or model gives back.
 */
#include "WidgetTestSupport.h"

#include "backups/ui/BackupHistoryModel.h"
#include "detail/ui/DetailPane.h"
#include "records/LinkStore.h"

#include <QLabel>

using namespace TestSupport;

// A machine whose locale is C.UTF-8, as stock containers and many servers have: the windows'
// dates read in French like every other text, never "21 Dec 2025 08:33:54".
class TestDatesUnderCLocale : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void systemLocale_isC();
    void detailPane_createdOnInFrench();
    void backupHistory_datesInFrench();

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
};

namespace
{

// Local time with non-zero seconds: the expected "08:33" also shows that the 54 seconds are
// dropped.
const QDateTime kWhen(QDate(2025, 12, 21), QTime(8, 33, 54));

} // namespace

void TestDatesUnderCLocale::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = std::make_unique<WindowServices>();
}

void TestDatesUnderCLocale::cleanup()
{
    // The services were built inside the isolated home, so they go before it does.
    m_app.reset();
    m_home.reset();
}

void TestDatesUnderCLocale::systemLocale_isC()
{
    // Guards the two date tests: under a French system locale they could pass without proving
    // anything.
    QCOMPARE(QLocale::system().language(), QLocale::C);
}

void TestDatesUnderCLocale::detailPane_createdOnInFrench()
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Fiche");
    item.path = QStringLiteral("https://exemple.fr");
    item.createdAt = Timestamp::fromDateTime(kWhen);
    m_app->store().addItem(item);
    DetailPane view(item, m_app->services());
    QLabel *created = view.findChild<QLabel *>(QStringLiteral("createdValue"));
    QVERIFY(created);
    QCOMPARE(created->text(), QStringLiteral("21/12/2025 08:33"));
}

void TestDatesUnderCLocale::backupHistory_datesInFrench()
{
    m_app->backups().setBackupHistory({ BackupLog { QUuid::createUuid(), Timestamp::fromDateTime(kWhen),
        m_home->root() + QStringLiteral("/Vorn.vornbackup"), 1500 } });
    BackupHistoryModel model(m_app->backups());
    QCOMPARE(model.index(0).data(BackupHistoryModel::DateTextRole).toString(), QStringLiteral("21/12/2025 08:33"));
}

// The locale is the process's own from its start: Qt reads it from the environment once.
int main(int argc, char *argv[])
{
    // LC_ALL outranks LC_TIME and LANG, so the C locale wins whatever the calling shell had set.
    qunsetenv("LC_TIME");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    TestSupport::isolateProcess();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vorn"));
    QApplication::setApplicationName(QStringLiteral("Vorn"));
    TestDatesUnderCLocale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DatesUnderCLocale.moc"
