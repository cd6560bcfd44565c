// A machine whose locale is C.UTF-8: sizes, numbers and dates read in French all the same, in
// Vorn's windows and in Qt's own (the file panel, the calendar), once the application has set
// itself up as it does at start.
#include "WidgetTestSupport.h"
#include "WorkerGate.h"

#include "backups/ui/BackupHistoryModel.h"
#include "platform/ui/FrenchTranslations.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/QtPrompter.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

using namespace TestSupport;

namespace
{

// 19 cannot be a month and 14 cannot be an hour of a twelve-hour clock, so the order of the date
// and the kind of clock both show in the text.
const QDateTime kWhen(QDate(2026, 12, 19), QTime(14, 5));

} // namespace

class TestFrenchUnderCLocale : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup()
    {
        // The services go before the home they were made under. Only the backup test makes them;
        // elsewhere this reset does nothing.
        m_app.reset();
        m_home.reset();
        // A window left open by one test would be found by the next, which looks for the active
        // one.
        QVERIFY(visibleTopLevels().isEmpty());
    }

    void systemLocale_isC();
    void progressWindow_bytesInFrench_data();
    void progressWindow_bytesInFrench();
    void filePanel_sizesAndDatesInFrenchAndWhole();
    void calendar_monthsInFrench();
    void backupHistory_sizesInFrench();

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
};

void TestFrenchUnderCLocale::systemLocale_isC()
{
    // The ground for the other tests: on a system already in French they would pass without the
    // application's set-up doing anything.
    QCOMPARE(QLocale::system().language(), QLocale::C);
}

void TestFrenchUnderCLocale::progressWindow_bytesInFrench_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("bytes");
    // Zero is written with the unit in full, and the round total of the next row keeps its
    // decimal, "2,0".
    QTest::newRow("start") << qint64(0) << qint64(18'664'652) << QStringLiteral("0 octets sur 17,8 Mo");
    QTest::newRow("gigabytes") << qint64(1'181'116'006) << qint64(2'147'483'648) << QStringLiteral("1,1 Go sur 2,0 Go");
}

void TestFrenchUnderCLocale::progressWindow_bytesInFrench()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, bytes);
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    LongWorks works;
    // Made before the work starts, so that the hook is there for the first report, and after
    // works, so that it is destroyed first and can still open and clear the hook.
    WorkerGate gate(works, 0);
    bool finished = false;
    LongWork *work = works.start<int>(
        &owner, { QStringLiteral("Sauvegarde"), QStringLiteral("Sauvegarde en cours…"), QString(), QString() },
        [=](const LongWork::Progress &progress) { return progress(done, total, QStringLiteral("a.zip")) ? 1 : 0; },
        [&finished](int, bool) { finished = true; });
    QVERIFY(work);
    QVERIFY(gate.waitUntilHeld());
    QProgressDialog *dialog = work->dialog();
    QTRY_VERIFY(dialog->isVisible());
    // Sections count from 0, so this is the label from its third line on. It is waited for, since
    // the report reaches the window from another thread.
    QTRY_COMPARE(dialog->findChild<QLabel *>()->text().section(QLatin1Char('\n'), 2), bytes);
    gate.open();
    // The ending callback writes to a local variable, so the test must not return before it has
    // run.
    QTRY_VERIFY(finished);
}

void TestFrenchUnderCLocale::filePanel_sizesAndDatesInFrenchAndWhole()
{
    const QString path = m_home->makeFile(QStringLiteral("panneau/facture.pdf"), QByteArray(1500, 'x'));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The time can only be set on an open file. The braces close it before the panel reads the
        // folder.
        QVERIFY(file.setFileTime(kWhen, QFileDevice::FileModificationTime));
    }
    QString size;
    QString date;
    QString title;
    // The room the date column and its title leave for their text.
    int dateRoom = 0;
    int dateWidth = 0;
    int titleRoom = 0;
    int titleWidth = 0;
    QString type;
    int typeRoom = 0;
    int typeWidth = 0;
    int typeWaits = 0;
    // chooseOpenFile() blocks in the panel's own event loop, so the panel is looked at from a
    // timer that goes on firing there. Each tick that finds something not ready yet returns and
    // leaves it to the next, 10 ms later.
    auto *timer = new QTimer(this);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, [&, timer] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The detail view, once the folder is read.
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!view || !view->model())
            return;
        QAbstractItemModel *model = view->model();
        // Looks among the rows of the shown folder alone, by the name in column 0.
        const QModelIndexList found = model->match(
            model->index(0, 0, view->rootIndex()), Qt::DisplayRole, QStringLiteral("facture.pdf"), 1, Qt::MatchExactly);
        if (found.isEmpty())
            return;
        const QStyle *style = view->style();
        type = found.first().siblingAtColumn(2).data().toString();
        // A cell leaves the focus margin plus one pixel free on each side of its text. With a
        // margin of 2, a column of 100 pixels has 100 - 2 * 3 = 94 for the text.
        typeRoom = view->header()->sectionSize(2) - 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        typeWidth = view->fontMetrics().horizontalAdvance(type);
        // The type column follows the rows once the header lays them out, a moment after they
        // come in; two seconds are plenty.
        if (typeRoom < typeWidth && ++typeWaits < 200)
            return;
        timer->stop();
        // Deleted later, since this very function is running from the timer's signal.
        timer->deleteLater();
        size = found.first().siblingAtColumn(1).data().toString();
        date = found.first().siblingAtColumn(3).data().toString();
        dateRoom = view->header()->sectionSize(3) - 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        dateWidth = view->fontMetrics().horizontalAdvance(date);
        title = model->headerData(3, Qt::Horizontal).toString();
        // A title has other margins than a cell, and room is also kept for the sort arrow.
        titleRoom = view->header()->sectionSize(3) - 2 * style->pixelMetric(QStyle::PM_HeaderMargin)
            - style->pixelMetric(QStyle::PM_HeaderMarkSize);
        titleWidth = view->header()->fontMetrics().horizontalAdvance(title);
        // Ends the panel's event loop, so that chooseOpenFile() returns, with no file chosen.
        dialog->reject();
    });
    // Started before the call that blocks; after it, nothing would close the panel.
    timer->start();
    QtPrompter prompter;
    Prompter::FilePanel panel;
    panel.directory = QFileInfo(path).absolutePath();
    QVERIFY(!prompter.chooseOpenFile(panel));
    QCOMPARE(size, QStringLiteral("1,5 ko"));
    QCOMPARE(date, QStringLiteral("19/12/2026 14:05"));
    // Qt's column is as wide as "10/29/81 02:02PM", which cut the French date and title.
    QVERIFY2(dateRoom >= dateWidth, qPrintable(QStringLiteral("%1 < %2").arg(dateRoom).arg(dateWidth)));
    QCOMPARE(title, QStringLiteral("Dernière modification"));
    QVERIFY2(titleRoom >= titleWidth, qPrintable(QStringLiteral("%1 < %2").arg(titleRoom).arg(titleWidth)));
    QVERIFY(!type.isEmpty());
    QVERIFY2(typeRoom >= typeWidth, qPrintable(QStringLiteral("%1: %2 < %3").arg(type).arg(typeRoom).arg(typeWidth)));
}

void TestFrenchUnderCLocale::calendar_monthsInFrench()
{
    // The calendar of the date filter's pickers, as the sidebar makes them.
    QDateEdit edit(QDate(2026, 12, 19));
    // Has to come first: calendarWidget() gives null while the popup is off.
    edit.setCalendarPopup(true);
    QCalendarWidget *calendar = edit.calendarWidget();
    QVERIFY(calendar);
    // Sets the page shown, so that the month does not depend on today's date.
    calendar->setSelectedDate(QDate(2026, 12, 19));
    // A name internal to Qt, hence the check for null before the text is read.
    auto *month = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
    QVERIFY(month);
    QCOMPARE(month->text(), QStringLiteral("décembre"));
    // Day 1 is Monday in Qt.
    QCOMPARE(calendar->locale().dayName(1, QLocale::ShortFormat), QStringLiteral("lun."));
}

void TestFrenchUnderCLocale::backupHistory_sizesInFrench()
{
    m_app = std::make_unique<WindowServices>();
    // The history is put in directly, so the row can be read without making a backup.
    m_app->backups().setBackupHistory({ BackupLog { QUuid::createUuid(), Timestamp::fromDateTime(kWhen),
        m_home->root() + QStringLiteral("/Vorn.vornbackup"), 1'500'000 } });
    // The services are held by the fixture, so they outlive this model and go in cleanup().
    BackupHistoryModel model(m_app->backups());
    const QModelIndex row = model.index(0);
    QCOMPARE(row.data(BackupHistoryModel::DateTextRole).toString(), QStringLiteral("19/12/2026 14:05"));
    QCOMPARE(row.data(BackupHistoryModel::SizeTextRole).toString(), QStringLiteral("Taille : 1,5 Mo"));
}

// The locale is the process's own from its start: Qt reads it from the environment once.
int main(int argc, char *argv[])
{
    // LC_ALL outranks the other LC_ variables and LANG, while LANGUAGE is a separate list of
    // preferred languages that could still bring in the tester's own. All of it has to be settled
    // before Qt first asks for the system locale.
    qunsetenv("LC_TIME");
    qunsetenv("LANGUAGE");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    TestSupport::isolateProcess();
    // As the application starts: its own set-up makes the interface French, not the test's.
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vorn"));
    QApplication::setApplicationName(QStringLiteral("Vorn"));
    // Comes before the tests, so that every widget they make is created with French already in
    // place.
    installFrenchTranslations(app);
    TestFrenchUnderCLocale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FrenchUnderCLocale.moc"
