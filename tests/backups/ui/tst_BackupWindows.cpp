/*
 * Tests the backup settings window and the backup history dialog against a real backup service,
 * with a workspace that records requests to open or reveal files. Data is driven both ways: a test
 * changes the service and reads the widgets, or clicks, types and calls accessibility actions and
 * then reads the service or the recorded paths. QTest calls init before a test and cleanup after
 * it, so a test starts from a new home and new services. Windows must be gone before the services
 * they work on, and cleanup enforces that order.
 */
#include "WidgetTestSupport.h"

#include "backups/BackupService.h"
#include "backups/ui/BackupConfigWindow.h"
#include "backups/ui/BackupHistoryDelegate.h"
#include "backups/ui/BackupHistoryDialog.h"
#include "backups/ui/BackupHistoryModel.h"
#include "platform/ui/KeyboardContextMenus.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace TestSupport;

namespace
{

// Makes a history entry with a fresh id. The seconds are on Timestamp's reference scale, not Unix
// time. Tests that need several entries list the newest first themselves, for example 9.0 before
// 1.0, since this helper does no sorting.
BackupLog entry(const QString &path, qint64 size, double seconds)
{
    return BackupLog { QUuid::createUuid(), Timestamp::fromReferenceSeconds(seconds), path, size };
}

} // namespace

// QTest runs init and cleanup around each data row as well as each plain test, so rows of one
// table share no history or settings.
class TestBackupWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void config_oneWindowAtATime();
    void config_showsAndSetsStoreState();
    void config_followsChangesMadeElsewhere();
    void config_intervalWhileOffStartsNoTimer();
    void config_openFolderButton();

    void history_rowsShowDateFullPathAndSize_data();
    void history_rowsShowDateFullPathAndSize();
    void history_newEntryShowsAtTopAtOnce();
    void history_linkRevealsEvenMissingFile();
    void history_closeButton();
    void history_thousandsOfEntriesScroll();
    void history_longPathWrapsWhole();
    void history_rowMenuReveals_data();
    void history_rowMenuReveals();
    void history_rowReadsWholeAndOffersReveal();

private:
    // Uses the same slot on each call, which is what lets a test see whether a second call builds
    // a window or returns the one already open.
    BackupConfigWindow *openConfig();

    // Declared before m_services, so even without cleanup the services would be destroyed first,
    // while their home still exists.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_services;
    // Those of m_services.
    BackupService *m_backups = nullptr;
    RecordingWorkspace *m_workspace = nullptr;
    // The configuration window's slot, as the application keeps one.
    QPointer<BackupConfigWindow> m_configSlot;
};

void TestBackupWindows::init()
{
    // The home comes first so that the services are built with it in place; cleanup takes the two
    // down in the opposite order.
    m_home = std::make_unique<IsolatedHome>();
    m_services = std::make_unique<WindowServices>();
    m_backups = &m_services->backups();
    m_workspace = &m_services->workspace();
}

void TestBackupWindows::cleanup()
{
    // A test that opened no settings window, or closed it itself, leaves the slot null and skips
    // this block.
    if (BackupConfigWindow *window = m_configSlot) {
        window->close();
        // Closing leaves the deletion as a posted event. Sending the DeferredDelete events here
        // runs it at once, with no return to an event loop, so the check below can expect an empty
        // slot.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The window reads and writes the service, so it has to be destroyed before m_services is
    // reset below.
    QVERIFY(!m_configSlot);
    m_backups = nullptr;
    m_workspace = nullptr;
    m_services.reset();
    m_home.reset();
    // A dialog or menu that a test left open fails that test here and does not disturb the next
    // one.
    QVERIFY(visibleTopLevels().isEmpty());
}

BackupConfigWindow *TestBackupWindows::openConfig()
{
    return openBackupConfigWindow(m_configSlot, *m_backups, *m_workspace);
}

// Follows the slot through its life: empty, filled by the first call, reused by the second,
// emptied by closing, then filled again by a new window.
void TestBackupWindows::config_oneWindowAtATime()
{
    QVERIFY(!m_configSlot);
    BackupConfigWindow *first = openConfig();
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("Configuration sauvegarde"));
    QCOMPARE(first->size(), QSize(400, 230));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    QCOMPARE(first->minimumSize(), first->maximumSize());
    QVERIFY(!(first->windowFlags() & Qt::WindowMinimizeButtonHint));
    QCOMPARE(openConfig(), first);
    QCOMPARE(m_configSlot.data(), first);

    // Closing empties the slot; the next command builds a new window with the current settings.
    QPointer<BackupConfigWindow> closed = first;
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!closed);
    QVERIFY(!m_configSlot);
    // The interval changes while no window is open, so no signal can bring it to a widget. The
    // second window can show "1 jour" only by reading the service when it is built.
    m_backups->setAutoBackupIntervalOption(AutoBackupInterval::oneDay);
    BackupConfigWindow *second = openConfig();
    QVERIFY(second);
    QCOMPARE(second->intervalChoice()->currentText(), QStringLiteral("1 jour"));
}

// Starts from the state of a new home, which is enabled with 15 minutes, then checks that a change
// in a widget reaches the service at once, with no confirming button.
void TestBackupWindows::config_showsAndSetsStoreState()
{
    BackupConfigWindow *window = openConfig();
    QCheckBox *enabled = window->enabledSwitch();
    QComboBox *interval = window->intervalChoice();
    QCOMPARE(enabled->text(), QStringLiteral("Activer la sauvegarde automatique"));
    QVERIFY(enabled->isChecked());
    QStringList labels;
    for (int i = 0; i < interval->count(); ++i)
        labels << interval->itemText(i);
    QCOMPARE(labels,
        (QStringList { QStringLiteral("5 minutes"), QStringLiteral("15 minutes"), QStringLiteral("1 heure"),
            QStringLiteral("1 jour") }));
    QCOMPARE(interval->currentText(), QStringLiteral("15 minutes"));
    QCOMPARE(interval->width(), 260);

    // Each change acts at once on the store and restarts its timer.
    interval->setCurrentIndex(2);
    // Index 2 of the labels above is "1 heure", so the timer must run at 3600 * 1000 = 3,600,000
    // milliseconds.
    QCOMPARE(m_backups->autoBackupIntervalOption(), AutoBackupInterval::oneHour);
    QCOMPARE(m_backups->autoBackupTimerInterval(), 3600 * 1000);
    enabled->click();
    QVERIFY(!m_backups->autoBackupEnabled());
    // An interval of -1 means that no timer is running. The list stays enabled meanwhile, so an
    // interval can be chosen while backups are off.
    QCOMPARE(m_backups->autoBackupTimerInterval(), -1);
    QVERIFY(interval->isEnabled());
    enabled->click();
    QVERIFY(m_backups->autoBackupEnabled());
    // Turning backups off must not lose the chosen interval: the timer comes back at one hour, not
    // at the 15 minutes of a new home.
    QCOMPARE(m_backups->autoBackupTimerInterval(), 3600 * 1000);
}

void TestBackupWindows::config_followsChangesMadeElsewhere()
{
    BackupConfigWindow *window = openConfig();
    // The spies are attached after the window is open, so they count just the two changes made
    // below and not what building the window may do.
    QSignalSpy intervalChanges(m_backups, &BackupService::autoBackupIntervalOptionChanged);
    QSignalSpy enabledChanges(m_backups, &BackupService::autoBackupEnabledChanged);
    m_backups->setAutoBackupIntervalOption(AutoBackupInterval::fiveMinutes);
    m_backups->setAutoBackupEnabled(false);
    QCOMPARE(window->intervalChoice()->currentText(), QStringLiteral("5 minutes"));
    QVERIFY(!window->enabledSwitch()->isChecked());
    // Following the store must not write the value back.
    QCOMPARE(intervalChanges.count(), 1);
    QCOMPARE(enabledChanges.count(), 1);
}

// The interval and the switch are separate settings. Choosing "5 minutes" while off is stored but
// leaves the timer at -1; switching on then starts it with the stored value, 300 * 1000
// milliseconds.
void TestBackupWindows::config_intervalWhileOffStartsNoTimer()
{
    BackupConfigWindow *window = openConfig();
    window->enabledSwitch()->click();
    window->intervalChoice()->setCurrentIndex(0);
    QCOMPARE(m_backups->autoBackupIntervalOption(), AutoBackupInterval::fiveMinutes);
    QCOMPARE(m_backups->autoBackupTimerInterval(), -1);
    window->enabledSwitch()->click();
    QCOMPARE(m_backups->autoBackupTimerInterval(), 300 * 1000);
}

void TestBackupWindows::config_openFolderButton()
{
    const RecordingWorkspace &workspace = *m_workspace;
    BackupConfigWindow *window = openConfig();
    QCOMPARE(window->openFolderButton()->text(), QStringLiteral("Ouvrir le dossier des sauvegardes"));
    window->openFolderButton()->click();
    // The folder may be either opened or revealed, but the click must make exactly one request in
    // total.
    QCOMPARE(workspace.opened.size() + workspace.revealed.size(), 1);
    // Opened targets are recorded as URLs and revealed ones as paths, so the first kind is
    // converted before the two are compared as directories.
    const QString target
        = workspace.opened.isEmpty() ? workspace.revealed.first() : workspace.opened.first().toLocalFile();
    QCOMPARE(QDir(target).absolutePath(), QDir(m_backups->autoBackupsFolder()).absolutePath());
}

// The sizes cover both sides of the step at 1000: 999 stays in bytes, 1500 becomes 1.5 kB, and
// 12,345,678 becomes 12.3 MB with one decimal.
void TestBackupWindows::history_rowsShowDateFullPathAndSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("zero bytes") << qint64(0);
    QTest::newRow("bytes") << qint64(999);
    QTest::newRow("decimal kilobytes") << qint64(1500);
    QTest::newRow("megabytes") << qint64(12'345'678);
}

void TestBackupWindows::history_rowsShowDateFullPathAndSize()
{
    QFETCH(qint64, size);
    const QString path = m_home->root() + QStringLiteral("/Sauvegardes/Vorn 18-12-2026.vornbackup");
    m_backups->setBackupHistory({ entry(path, size, 819'000'000.0) });
    BackupHistoryModel model(*m_backups);
    // The tester watches the model's signals and answers, and in this mode a breach of the item
    // model contract fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex row = model.index(0);
    // The expected date is computed in local time with the system locale, so the test does not
    // depend on the time zone or language of the machine running it.
    const QDateTime when = Timestamp::fromReferenceSeconds(819'000'000.0).toDateTime().toLocalTime();
    QCOMPARE(
        row.data(BackupHistoryModel::DateTextRole).toString(), QLocale::system().toString(when, QLocale::ShortFormat));
    QCOMPARE(row.data(BackupHistoryModel::PathRole).toString(), path);
    const QString sizeText = row.data(BackupHistoryModel::SizeTextRole).toString();
    // This expectation uses the same Qt formatting as a locale-independent check, so two sizes are
    // also compared below with digits written out, which would show a wrong unit system.
    QCOMPARE(sizeText,
        QStringLiteral("Taille : ") + QLocale::system().formattedDataSize(size, 1, QLocale::DataSizeSIFormat));
    // Decimal multiples: 1500 bytes are 1.5 kB, never 1.46 KiB.
    if (size == 1500)
        QVERIFY2(
            sizeText.contains(QStringLiteral("1,5")) || sizeText.contains(QStringLiteral("1.5")), qPrintable(sizeText));
    if (size == 0)
        QVERIFY2(sizeText.startsWith(QStringLiteral("Taille : 0")), qPrintable(sizeText));
}

// Tells the two ways the list may change apart. A new log must arrive as one inserted row, which
// lets a view keep its selection and scroll position; replacing the history must arrive as a model
// reset.
void TestBackupWindows::history_newEntryShowsAtTopAtOnce()
{
    m_backups->setBackupHistory({ entry(QStringLiteral("/a.vornbackup"), 10, 1.0) });
    BackupHistoryDialog view(*m_backups, *m_workspace);
    QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.show();
    QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(view.model(), &QAbstractItemModel::modelReset);
    // Each row's texts, as the rows drawn so far show them, follow their entry.
    const auto texts = [&view](int row) {
        const QModelIndex index = view.model()->index(row);
        return index.data(BackupHistoryModel::DateTextRole).toString() + QLatin1Char('|')
            + index.data(BackupHistoryModel::SizeTextRole).toString();
    };
    // The expected texts come from the service's own entry through the model's static formatters,
    // so a row still showing the texts of its former entry would differ.
    const auto expected = [](const BackupLog &entry) {
        return BackupHistoryModel::dateText(entry) + QLatin1Char('|') + BackupHistoryModel::sizeText(entry.fileSize);
    };
    QCOMPARE(texts(0), expected(m_backups->backupHistory().at(0)));

    const QString snapshot = m_home->makeFile(QStringLiteral("snap.vornbackup"), QByteArray(2048, 'x'));
    // The file really exists with 2048 bytes, and the service makes the log entry from its path
    // alone.
    m_backups->addBackupLog(snapshot);
    QCOMPARE(view.model()->rowCount(), 2);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(view.model()->index(0).data(BackupHistoryModel::PathRole).toString(), snapshot);
    QCOMPARE(view.model()->index(1).data(BackupHistoryModel::PathRole).toString(), QStringLiteral("/a.vornbackup"));
    for (int row = 0; row < 2; ++row)
        QCOMPARE(texts(row), expected(m_backups->backupHistory().at(row)));

    // Any other change (a restore, a reload) shows the new list whole.
    m_backups->setBackupHistory({ entry(QStringLiteral("/b.vornbackup"), 999'999, 86400.0 * 400),
        entry(QStringLiteral("/c.vornbackup"), 7, 2.0) });
    // Two entries replace two entries here, so an unchanged row count must not be taken for an
    // unchanged list.
    QCOMPARE(reset.count(), 1);
    for (int row = 0; row < 2; ++row)
        QCOMPARE(texts(row), expected(m_backups->backupHistory().at(row)));
    m_backups->setBackupHistory({});
    QCOMPARE(view.model()->rowCount(), 0);
    // Emptying the history also goes through a reset, the second one, rather than through row
    // removals.
    QCOMPARE(reset.count(), 2);
}

void TestBackupWindows::history_linkRevealsEvenMissingFile()
{
    // This file is not created. The link must still pass its path on, leaving it to the workspace
    // to deal with a file that is gone.
    const QString gone = m_home->root() + QStringLiteral("/deleted.vornbackup");
    m_backups->setBackupHistory({ entry(gone, 0, 5.0), entry(QStringLiteral("/other.vornbackup"), 5, 1.0) });
    const RecordingWorkspace &workspace = *m_workspace;
    BackupHistoryDialog view(*m_backups, *m_workspace);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QListView *list = view.list();
    const QRect firstRow = list->visualRect(view.model()->index(0));
    // The delegate draws the link and also computes its place, so the test asks it for the
    // rectangle. These are viewport coordinates, which is why the clicks below go to the viewport
    // and not to the list.
    const QRect link = view.delegate()->linkRect(firstRow);
    QVERIFY(firstRow.contains(link));
    // A click beside the link reveals nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(firstRow.right() - 2, link.center().y()));
    QVERIFY(workspace.revealed.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, link.center());
    QCOMPARE(workspace.revealed, QStringList { gone });
}

void TestBackupWindows::history_closeButton()
{
    BackupHistoryDialog view(*m_backups, *m_workspace);
    // open() shows the dialog modal to its window and returns at once, so the test can go on to
    // click the button; exec() would block here.
    view.open();
    QCOMPARE(view.windowModality(), Qt::WindowModal);
    QCOMPARE(view.closeButton()->toolTip(), QStringLiteral("Fermer"));
    QVERIFY(!view.closeButton()->icon().isNull());
    view.closeButton()->click();
    QVERIFY(!view.isVisible());
}

void TestBackupWindows::history_thousandsOfEntriesScroll()
{
    // Builds 5000 entries from newest to oldest, with seconds running from 5000 down to 1.
    QList<BackupLog> history;
    for (int i = 0; i < 5000; ++i)
        history.append(entry(QStringLiteral("/backups/AutoBackup-%1.vornbackup").arg(i), i * 1000, 5000.0 - i));
    m_backups->setBackupHistory(history);
    BackupHistoryDialog view(*m_backups, *m_workspace);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.model()->rowCount(), 5000);
    // With uniform sizes the view measures one row and reuses the result, which keeps thousands of
    // rows cheap to lay out. The price is that one height has to suit them all.
    QVERIFY(view.list()->uniformItemSizes());
    QScrollBar *bar = view.list()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const QModelIndex last = view.model()->index(4999);
    // The last row must come into view when the bar is at its end; a range computed from too small
    // a row height would stop short of it.
    QVERIFY(view.list()->viewport()->rect().intersects(view.list()->visualRect(last)));
}

// Checks that a path too long for one line makes the rows taller instead of being cut, and that
// widening the window undoes this.
void TestBackupWindows::history_longPathWrapsWhole()
{
    QString longPath = m_home->root() + QStringLiteral("/Sauvegardes");
    for (int i = 0; i < 8; ++i)
        longPath += QStringLiteral("/Un dossier au nom assez long %1").arg(i);
    longPath += QStringLiteral("/Vorn 18-12-2026.vornbackup");
    const int pathWidth = QFontMetrics(BackupHistoryDelegate::pathFont()).horizontalAdvance(longPath);
    const int lineSpacing = QFontMetrics(BackupHistoryDelegate::pathFont()).lineSpacing();

    m_backups->setBackupHistory({ entry(QStringLiteral("/a.vornbackup"), 1, 9.0) });
    BackupHistoryDialog view(*m_backups, *m_workspace);
    view.resize(500, 420);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Height of a row whose path fits on one line, kept as the base for both later comparisons.
    const int shortRow = view.list()->visualRect(view.model()->index(0)).height();

    // Not the first row: every row keeps room for the longest path of the history.
    m_backups->addBackupLog(m_home->makeFile(QStringLiteral("new.vornbackup")));
    // Appending to the current list puts the long path at index 2, after the new file and
    // "/a.vornbackup", so the height measured at row 0 is not that of its own path.
    m_backups->setBackupHistory(m_backups->backupHistory() + QList<BackupLog> { entry(longPath, 2, 1.0) });
    QCOMPARE(view.model()->index(2).data(BackupHistoryModel::PathRole).toString(), longPath);
    const QRect first = view.list()->visualRect(view.model()->index(0));
    // Least number of lines the path needs: a path of 1600 pixels in a viewport of 480 gives 1600
    // / 480 + 1 = 4. The base height already holds one line, hence lines - 1 below.
    const int lines = pathWidth / view.list()->viewport()->width() + 1;
    QVERIFY2(lines >= 3, qPrintable(QString::number(lines)));
    QVERIFY2(first.height() >= shortRow + (lines - 1) * lineSpacing,
        qPrintable(QStringLiteral("%1 < %2 + %3 lines").arg(first.height()).arg(shortRow).arg(lines)));
    QCOMPARE(view.list()->visualRect(view.model()->index(2)).height(), first.height());
    QVERIFY(view.delegate()->linkRect(view.list()->visualRect(view.model()->index(2))).bottom()
        <= view.list()->visualRect(view.model()->index(2)).bottom());

    // Wide enough for the path on one line, the rows shrink back.
    view.resize(pathWidth + 200, 420);
    QCoreApplication::processEvents(); // the window system reports the new size
    QCOMPARE(view.list()->visualRect(view.model()->index(0)).height(), shortRow);
}

// The shiftF10 column matters only when fromKeyboard is true; the pointer row leaves it false.
void TestBackupWindows::history_rowMenuReveals_data()
{
    QTest::addColumn<bool>("fromKeyboard");
    QTest::addColumn<bool>("shiftF10");
    QTest::newRow("keyboard, focused row") << true << false;
    QTest::newRow("Shift+F10, focused row") << true << true;
    QTest::newRow("pointer, row under it") << false << false;
}

void TestBackupWindows::history_rowMenuReveals()
{
    QFETCH(bool, fromKeyboard);
    QFETCH(bool, shiftF10);
    m_backups->setBackupHistory(
        { entry(QStringLiteral("/b/new.vornbackup"), 2, 9.0), entry(QStringLiteral("/b/old.vornbackup"), 1, 1.0) });
    const RecordingWorkspace &workspace = *m_workspace;
    BackupHistoryDialog view(*m_backups, *m_workspace);
    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QListView *list = view.list();
    const QModelIndex second = view.model()->index(1);
    if (fromKeyboard) {
        list->setFocus();
        list->setCurrentIndex(second);
        if (shiftF10) {
            // As the application sets itself up.
            installKeyboardContextMenus(*static_cast<QApplication *>(QCoreApplication::instance()));
            QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        } else {
            // A keyboard request carries no useful position, here a null point, so the menu has to
            // be about the current row set above.
            QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
            QApplication::sendEvent(list, &request);
        }
    } else {
        // No current row is set in this case, so the second row can be found only through the
        // event's position, given in viewport coordinates.
        const QPoint inRow = list->visualRect(second).center();
        QContextMenuEvent request(QContextMenuEvent::Mouse, inRow, list->viewport()->mapToGlobal(inRow));
        QApplication::sendEvent(list->viewport(), &request);
    }
    // Sending the event has returned with the menu still open, so the menu must not block. That is
    // what allows the test to find it and trigger its action.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QAction *reveal = menu->actions().first();
#if defined(Q_OS_LINUX)
    QCOMPARE(reveal->text(), QStringLiteral("Afficher dans le gestionnaire de fichiers"));
#endif
    QCOMPARE(reveal->text(), BackupHistoryDelegate::linkText());
    reveal->trigger();
    menu->close();
    // The second entry's path, recorded once, shows that the menu acted on the requested row and
    // not on the first.
    QCOMPARE(workspace.revealed, QStringList { QStringLiteral("/b/old.vornbackup") });
}

// Walks the list as a screen reader does: the list itself, then a row, its full name, its actions
// and its focus, and last the rows after the history has changed.
void TestBackupWindows::history_rowReadsWholeAndOffersReveal()
{
    const QString path = QStringLiteral("/b/Sauvegardes/Vorn.vornbackup");
    m_backups->setBackupHistory(
        { entry(QStringLiteral("/b/new.vornbackup"), 2, 819'100'000.0), entry(path, 1500, 819'000'000.0) });
    const RecordingWorkspace &workspace = *m_workspace;
    BackupHistoryDialog view(*m_backups, *m_workspace);
    view.show();
    view.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.list());
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Historique des sauvegardes"));
    QVERIFY(list->text(QAccessible::Description).contains(BackupHistoryDelegate::linkText()));
    QCOMPARE(list->childCount(), 2);
    QVERIFY(list->tableInterface());
    // The walk of the tree and the table reach the same row.
    QAccessibleInterface *row = list->child(1);
    QVERIFY(row);
    // Compares pointers, so both routes must hand out the same interface object for a row and not
    // two equal ones.
    QCOMPARE(list->tableInterface()->cellAt(1, 0), row);
    QCOMPARE(list->indexOfChild(row), 1);
    QCOMPARE(row->role(), QAccessible::ListItem);
    QCOMPARE(row->parent(), list);
    const QModelIndex index = view.model()->index(1);
    const QString name = row->text(QAccessible::Name);
    for (int role : { int(BackupHistoryModel::DateTextRole), int(BackupHistoryModel::PathRole),
             int(BackupHistoryModel::SizeTextRole) })
        QVERIFY2(name.contains(index.data(role).toString()), qPrintable(name));
    // Both rect() and childAt() use screen coordinates, so the centre of the row must lead back to
    // that row.
    QCOMPARE(list->childAt(row->rect().center().x(), row->rect().center().y()), row);

    // The link drawn in the row is the row's own action, found by its name.
    QAccessibleActionInterface *actions = row->actionInterface();
    QVERIFY(actions);
    // This wording is checked on Linux; the action itself is called below through linkText(),
    // which works whatever the platform's wording.
    const QString reveal = QStringLiteral("Afficher dans le gestionnaire de fichiers");
#if defined(Q_OS_LINUX)
    QVERIFY2(actions->actionNames().contains(reveal), qPrintable(actions->actionNames().join(QLatin1Char(','))));
    QCOMPARE(actions->actionNames().first(), reveal); // a screen reader's "activate"
    QCOMPARE(actions->localizedActionName(reveal), reveal);
#endif
    actions->doAction(BackupHistoryDelegate::linkText());
    QCOMPARE(workspace.revealed, QStringList { path });

    // Its focus action makes it the current row, which a screen reader then hears as focused.
    actions->doAction(QAccessibleActionInterface::setFocusAction());
    QCOMPARE(view.list()->currentIndex(), index);
    QVERIFY(row->state().focused);
    QCOMPARE(list->focusChild(), row);
    QVERIFY(!list->child(0)->state().focused);

    // A list that changed gives its rows again, at their new places.
    m_backups->setBackupHistory({ entry(path, 1500, 819'000'000.0) });
    // The row object fetched before the change is not used again. The remaining entry has moved
    // from row 1 to row 0, so it is asked for anew and must reveal the same path a second time.
    QCOMPARE(list->childCount(), 1);
    QVERIFY(!list->child(1));
    list->child(0)->actionInterface()->doAction(BackupHistoryDelegate::linkText());
    QCOMPARE(workspace.revealed, (QStringList { path, path }));
}

VORN_WIDGET_TEST_MAIN(TestBackupWindows)
#include "tst_BackupWindows.moc"
