// Quitting while the data file lacks some changes or a backup is under way: closing the last
// main window or "Quitter" asks first, once, and "Annuler" keeps everything open and going.
#include "TestSupport.h"
#include "WidgetTestSupport.h"
// The test helper that holds a long work's worker.
#include "../../platform/ui/WorkerGate.h"
// Writes that fail as on a full disk.
#include "../../backups/FileSizeLimit.h"

#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemDelegate.h"
#include "mainwindow/ui/ItemListModel.h"
#include "mainwindow/ui/ItemListView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Settings.h"
#include "platform/ui/LongWork.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace TestSupport;

namespace
{

LinkItem fiche(const QString &title)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://example.org/") + title;
    item.category = QStringLiteral("Sans catégorie");
    item.createdAt = Timestamp::fromReferenceSeconds(1000);
    return item;
}

void clickStar(MainWindow *window, int row)
{
    ContentView *view = window->content();
    const QRect rect = view->listView()->visualRect(view->listModel()->index(row));
    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, ItemDelegate::starRect(rect).center());
}

QAction *quitAction(MainWindow *window)
{
    return window->findChild<QAction *>(QStringLiteral("quitAction"));
}

// Runs the application's event loop, as the program does, until something quits it; -1 when
// nothing did within a few seconds.
int runUntilQuit(const std::function<void()> &start)
{
    QTimer::singleShot(0, qApp, start);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    guard.start(5000);
    return QApplication::exec();
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        Settings::store().clear();
        m_app = std::make_unique<WindowServices>();
        m_app->settings().setValue(Settings::kWarnOldBackup, false);
        m_app->store().addItem(fiche(QStringLiteral("Une")));
        m_window = MainWindow::openNew(m_app->services());
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }
    void cleanup()
    {
        QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
        // Whatever a test left unsaved must not hold the windows open here.
        m_full.reset();
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_app.reset();
        m_home.reset();
        QVERIFY(visibleTopLevels().isEmpty());
    }

    void unsavedChanges_closeOrQuitAsks_cancelKeepsWindow_data();
    void unsavedChanges_closeOrQuitAsks_cancelKeepsWindow();
    void unsavedChanges_quitConfirmed_closesEveryWindowAskingOnce();
    void saved_quitAsksNothing();
    void causeGone_quitSavesAndAsksNothing();
    void otherWindowOpen_closingOneAsksNothing();
    void backupCommands_keepTheKeyboardThroughTheirWork_data();
    void backupCommands_keepTheKeyboardThroughTheirWork();
    void backupUnderWay_quitAsks_data();
    void backupUnderWay_quitAsks();
    void undo_aFicheChangedElsewhereStaysAndTheWindowSaysSo();

private:
    // A full disk, then a change through the window, whose save fails. (A folder in place of
    // the data file would not fail it: the sync service takes that for another machine's write.)
    void failSaving()
    {
        QVERIFY(m_app->store().flush());
        m_full = std::make_unique<FileSizeLimit>(rlim_t(readFile(m_home->dataFile()).size() / 2));
        clickStar(m_window, 0);
        QTRY_VERIFY(!m_app->store().saveError().isEmpty());
        QVERIFY(m_app->store().hasUnsavedChanges());
    }
    void checkQuestion(const ScriptedPrompter::Shown &asked) const
    {
        QCOMPARE(asked.kind, QStringLiteral("ask"));
        QCOMPARE(asked.style, Prompter::Style::warning);
        QCOMPARE(asked.title, QStringLiteral("Quitter sans enregistrer ?"));
        QVERIFY2(asked.text.contains(m_app->store().saveError()), qPrintable(asked.text));
        QVERIFY(asked.text.contains(QStringLiteral("seront perdues")));
        QCOMPARE(asked.buttons, (QStringList { QStringLiteral("Quitter"), QStringLiteral("Annuler") }));
    }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    MainWindow *m_window = nullptr;
    // While it lives, the data file cannot be written.
    std::unique_ptr<FileSizeLimit> m_full;
};

void tst_MainWindow::undo_aFicheChangedElsewhereStaysAndTheWindowSaysSo()
{
    LinkStore &store = m_app->store();
    const QUuid id = store.items().first().id;
    store.toggleFavorite(id);
    QVERIFY(store.flush());
    const SavedData read = store.collection().saved();
    SavedData changed = read;
    changed.items.first().title = QStringLiteral("Une, revue ailleurs");
    store.takeIn(changedOn(QStringLiteral("machineb"), read, changed), true, 1);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));

    m_app->prompter().expectAlerts();
    m_window->undoAction()->trigger();
    QCOMPARE(store.item(id)->title, QStringLiteral("Une, revue ailleurs"));
    QVERIFY(store.item(id)->isFavorite);
    const QList<ScriptedPrompter::Shown> &shown = m_app->prompter().shown();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last().title, QStringLiteral("Annulation incomplète"));
    QCOMPARE(
        shown.last().text, QStringLiteral("Une fiche changée depuis sur un autre appareil est restée telle quelle."));
}

void tst_MainWindow::unsavedChanges_closeOrQuitAsks_cancelKeepsWindow_data()
{
    QTest::addColumn<bool>("viaQuitAction");
    QTest::addColumn<int>("answer");
    QTest::newRow("close, Annuler") << false << 1;
    QTest::newRow("close, dismissed") << false << -1;
    QTest::newRow("Quitter, Annuler") << true << 1;
}

void tst_MainWindow::unsavedChanges_closeOrQuitAsks_cancelKeepsWindow()
{
    QFETCH(bool, viaQuitAction);
    QFETCH(int, answer);
    failSaving();
    m_app->prompter().answerButton(answer);
    if (viaQuitAction) {
        quitAction(m_window)->trigger();
        QTRY_COMPARE(m_app->prompter().shown().size(), 1); // after the menu has closed
    } else {
        QVERIFY(!m_window->close());
    }
    QCOMPARE(m_app->prompter().shown().size(), 1);
    checkQuestion(m_app->prompter().shown().first());
    QVERIFY(m_window->isVisible());
    QVERIFY(m_app->store().hasUnsavedChanges());

    // Closing the window itself once the user agrees.
    m_app->prompter().answerButton(0);
    QVERIFY(m_window->close());
    QCOMPARE(m_app->prompter().shown().size(), 2);
}

void tst_MainWindow::unsavedChanges_quitConfirmed_closesEveryWindowAskingOnce()
{
    QPointer<MainWindow> first(m_window);
    QPointer<MainWindow> second(MainWindow::openNew(m_app->services()));
    QVERIFY(QTest::qWaitForWindowExposed(second));
    failSaving();
    m_app->prompter().answerButton(0); // "Quitter"
    QCOMPARE(runUntilQuit([second] { quitAction(second)->trigger(); }), 0);
    QCOMPARE(m_app->prompter().shown().size(), 1);
    checkQuestion(m_app->prompter().shown().first());
    QVERIFY(!first || !first->isVisible());
    QVERIFY(!second || !second->isVisible());
}

void tst_MainWindow::saved_quitAsksNothing()
{
    clickStar(m_window, 0);
    // The save comes back by itself.
    QTRY_VERIFY(!m_app->store().hasUnsavedChanges());
    const QPointer<MainWindow> window(m_window);
    QCOMPARE(runUntilQuit([this] { quitAction(m_window)->trigger(); }), 0);
    QVERIFY(m_app->prompter().shown().isEmpty());
    QVERIFY(!window || !window->isVisible()); // a closed main window deletes itself
}

// Quitting tries once more first: when the cause has gone, the changes are written and
// nothing is asked.
void tst_MainWindow::causeGone_quitSavesAndAsksNothing()
{
    failSaving();
    m_full.reset();
    QVERIFY(m_window->close());
    QVERIFY(m_app->prompter().shown().isEmpty());
    QVERIFY(!m_app->store().hasUnsavedChanges());
    QString error;
    const std::optional<SavedData> saved = DataFileCodec::decode(readFile(m_home->dataFile()), &error);
    QVERIFY2(saved, qPrintable(error));
    QCOMPARE(saved->items.size(), 1);
    QVERIFY(saved->items.first().isFavorite);
}

// Closing one of two main windows loses nothing: the other goes on. The last one asks.
void tst_MainWindow::otherWindowOpen_closingOneAsksNothing()
{
    MainWindow *second = MainWindow::openNew(m_app->services());
    QVERIFY(QTest::qWaitForWindowExposed(second));
    failSaving();
    QVERIFY(m_window->close());
    QVERIFY(m_app->prompter().shown().isEmpty());
    m_app->prompter().answerButton(1);
    QVERIFY(!second->close());
    QCOMPARE(m_app->prompter().shown().size(), 1);
    QVERIFY(second->isVisible());
}

void tst_MainWindow::backupCommands_keepTheKeyboardThroughTheirWork_data()
{
    QTest::addColumn<int>("button"); // in the tool bar
    QTest::newRow("export") << 2;
    QTest::newRow("restore") << 3;
}

// The command is disabled while its work runs, which hands the keyboard on to the next
// button; once the work is over, the keyboard is back on the command.
void tst_MainWindow::backupCommands_keepTheKeyboardThroughTheirWork()
{
    QFETCH(int, button);
    const QString archive = m_home->root() + QStringLiteral("/Sauvegarde.vornbackup");
    if (button == 3)
        QVERIFY(m_app->backups().exportBackupTo(archive).ok);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_app->prompter().expectAlerts();
    m_app->prompter().answerFile(archive);
    if (button == 3)
        m_app->prompter().answerButton(0); // "Restaurer"
    QToolButton *command = m_window->content()->toolBarButtons().at(button);
    command->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), command);
    QTest::keyClick(command, Qt::Key_Space);
    QTRY_VERIFY(!m_app->longWorks().busy() && command->isEnabled());
    QCOMPARE(m_app->prompter().shown().last().title,
        button == 2 ? QStringLiteral("Sauvegarde terminée") : QStringLiteral("Restaurer les données ?"));
    QCOMPARE(QApplication::focusWidget(), command);
}

void tst_MainWindow::backupUnderWay_quitAsks_data()
{
    QTest::addColumn<bool>("viaQuitAction");
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("quits");
    QTest::newRow("Quitter, Quitter") << true << false << QList<int> { 0 } << true;
    QTest::newRow("Quitter, Annuler") << true << false << QList<int> { 1 } << false;
    QTest::newRow("close, Quitter") << false << false << QList<int> { 0 } << true;
    QTest::newRow("close, dismissed") << false << false << QList<int> { -1 } << false;
    // The work is stopped only once every question is agreed to.
    QTest::newRow("unsaved too, Quitter twice") << true << true << QList<int> { 0, 0 } << true;
    QTest::newRow("unsaved too, Quitter then Annuler") << true << true << QList<int> { 0, 1 } << false;
}

void tst_MainWindow::backupUnderWay_quitAsks()
{
    QFETCH(bool, viaQuitAction);
    QFETCH(bool, unsaved);
    QFETCH(QList<int>, answers);
    QFETCH(bool, quits);
    // Long enough an archive for the worker to report many times.
    const QUuid id = m_app->store().items().first().id;
    QVERIFY(m_app->store()
                .attachFile(id, m_home->makeFile(QStringLiteral("gros.bin"), QByteArray(4 << 20, 'x')))
                .isEmpty());
    const QString destination = m_home->root() + QStringLiteral("/Sauvegarde.vornbackup");
    QPointer<MainWindow> window(m_window);
    WorkerGate gate(m_app->longWorks());
    m_app->prompter().answerFile(destination);
    window->content()->toolBarButtons().at(2)->click();
    QVERIFY(gate.waitUntilHeld());
    // Once the export is held: the full disk must not fail what it wrote before.
    if (unsaved)
        failSaving();

    for (int answer : answers)
        m_app->prompter().answerButton(answer);
    if (viaQuitAction && quits) {
        QCOMPARE(runUntilQuit([window] { quitAction(window)->trigger(); }), 0);
    } else if (viaQuitAction) {
        quitAction(window)->trigger();
        QTRY_COMPARE(m_app->prompter().shown().size(), 1 + answers.size());
    } else {
        QCOMPARE(window->close(), quits);
    }
    const QList<ScriptedPrompter::Shown> &shown = m_app->prompter().shown();
    QCOMPARE(shown.size(), 1 + answers.size()); // the save panel, then the questions
    QCOMPARE(shown.at(1).kind, QStringLiteral("ask"));
    QCOMPARE(shown.at(1).style, Prompter::Style::warning);
    QCOMPARE(shown.at(1).title, QStringLiteral("Une sauvegarde est en cours. Quitter quand même ?"));
    QCOMPARE(shown.at(1).buttons, (QStringList { QStringLiteral("Quitter"), QStringLiteral("Annuler") }));
    if (unsaved)
        checkQuestion(shown.at(2));

    if (quits) {
        // Cancelled and waited for before the windows went: no archive, no partial file.
        QVERIFY(!m_app->longWorks().busy());
        QVERIFY(!window || !window->isVisible());
        QVERIFY(!QFileInfo::exists(destination));
        QCOMPARE(
            QDir(m_home->root()).entryList({ QStringLiteral(".Sauvegarde.vornbackup*") }, QDir::Files | QDir::Hidden),
            QStringList());
        QCOMPARE(QDir(m_home->tempDir()).entryList({ QStringLiteral("VornExport-*") }, QDir::AllEntries | QDir::Hidden),
            QStringList());
        QVERIFY(m_app->backups().backupHistory().isEmpty());
        return;
    }
    // Everything goes on: the backup completes as if nothing was asked.
    QVERIFY(window->isVisible());
    QVERIFY(m_app->longWorks().busy());
    m_app->prompter().expectAlerts();
    m_full.reset(); // room for the archive
    gate.open();
    QTRY_VERIFY(!m_app->longWorks().busy());
    QCOMPARE(m_app->prompter().shown().last().title, QStringLiteral("Sauvegarde terminée"));
    QVERIFY(QFileInfo::exists(destination));
    QCOMPARE(m_app->backups().backupHistory().size(), 1);
}

VORN_WIDGET_TEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
