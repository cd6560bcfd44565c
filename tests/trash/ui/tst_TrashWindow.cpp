/*
 * Drives the trash window with simulated key presses, then checks its rows, the focus, the store
 * and the files on disk. Each test starts from a new isolated home and new services, built by
 * init() and released by cleanup(). The longest test takes the same fiches through deletion,
 * restore, permanent deletion and emptying, so each of its steps relies on the rows left by the
 * one before. The other two cover closing with Escape and opening from the main window's menu bar.
 */
#include "WidgetTestSupport.h"

#include "mainwindow/ui/MainWindow.h"
#include "platform/DateText.h"
#include "shell/ui/ApplicationMenus.h"
#include "trash/ui/TrashWindow.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTreeView>

#include <memory>

using namespace TestSupport;

// "Corbeille", as a person drives it from the keyboard.
class TestTrashWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keyboard_restoresDeletesAndEmpties();
    void escapeCloses_andTheFocusGoesBack();
    void fileMenu_opensIt();

private:
    LinkItem addFiche(const QString &title);

    // Declared before m_services so that implicit destruction also drops the services first, the
    // same order as in cleanup().
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_services;
};

void TestTrashWindow::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_services = std::make_unique<WindowServices>();
}

void TestTrashWindow::cleanup()
{
    // Objects released with deleteLater() are destroyed here, while the store and prompter handed
    // to the windows still exist. Resetting the services first would reverse that order.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_services.reset();
    m_home.reset();
    QVERIFY(visibleTopLevels().isEmpty());
}

LinkItem TestTrashWindow::addFiche(const QString &title)
{
    LinkStore &store = m_services->store();
    const LinkItem item = webFiche(title);
    store.addItem(item);
    // A non-empty result counts as a failed attachment. It only logs a warning, so the test goes
    // on and would fail later, where it looks for the file.
    if (!store.attachFile(item.id, m_home->makeFile(title + QStringLiteral(".txt"), title.toUtf8())).isEmpty())
        qWarning() << "no copy";
    // Read back from the store because the local item was built before the file was attached.
    return *store.item(item.id);
}

void TestTrashWindow::keyboard_restoresDeletesAndEmpties()
{
    LinkStore &store = m_services->store();
    const LinkItem older = addFiche(QStringLiteral("Ancienne"));
    const LinkItem newer = addFiche(QStringLiteral("Récente"));
    const LinkItem third = addFiche(QStringLiteral("Troisième"));
    store.deleteItem(older);
    QVERIFY(store.flush());
    // A restore's group, one entry for two fiches.
    store.replaceAll({}, { fallbackCategory() }, std::nullopt);
    QVERIFY(store.flush());
    Q_UNUSED(newer);
    Q_UNUSED(third);

    TrashWindow window(store, m_services->prompter());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTreeView *list = window.list();
    QCOMPARE(QApplication::focusWidget(), list);
    // Three fiches make two rows: "Ancienne" was deleted alone, and the two others left together
    // when replaceAll() put an empty list in their place.
    QCOMPARE(window.model()->rowCount(), 2);
    // The newest entry is chosen already.
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 0);
    QVERIFY(window.restoreButton()->isEnabled());
    // Newest first: the group, then the fiche deleted on its own, with its date and machine.
    const QModelIndex group = window.model()->index(0, TrashModel::title);
    QCOMPARE(
        group.data().toString(), LinkStore::replacedByRestore(QDate::currentDate()) + QStringLiteral(" (2 fiches)"));
    QCOMPARE(window.model()->index(1, TrashModel::title).data().toString(), QStringLiteral("Ancienne"));
    // The first tombstone is taken as that of "Ancienne", deleted before the group, although the
    // window lists it last.
    const Tombstone &gone = store.collection().deleted().first();
    QCOMPARE(window.model()->index(1, TrashModel::deletedAt).data().toString(),
        DateText::shortDateTime(gone.at.toDateTime().toLocalTime()));
    QCOMPARE(window.model()->index(1, TrashModel::machine).data().toString(), QSysInfo::machineHostName());

    // The group chosen from the keyboard, then "Restaurer" by Tab and Space: both come back.
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 1);
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 0);
    QVERIFY(window.restoreButton()->isEnabled());
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.restoreButton());
    QTest::keyClick(window.restoreButton(), Qt::Key_Space);
    // Restoring row 0 brings back both fiches of the group and leaves only "Ancienne" in the
    // trash.
    QCOMPARE(store.items().size(), 2);
    QCOMPARE(window.model()->rowCount(), 1);
    for (const LinkItem &item : store.items())
        QVERIFY(QFileInfo(item.attachments.first().filePath).isFile());

    // "Supprimer définitivement" asks first: declined, then accepted.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Tab);
    // keyClick() delivers to the widget it is given, so the second Tab must go to whichever widget
    // the first one reached.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window.deleteButton());
    // The answer is set before the key press, since the question comes up during it. Button 1
    // declines and the row stays; button 0, set next, confirms and the count falls from 1 to 0.
    m_services->prompter().answerButton(1);
    QTest::keyClick(window.deleteButton(), Qt::Key_Space);
    QCOMPARE(window.model()->rowCount(), 1);
    m_services->prompter().answerButton(0);
    QTest::keyClick(window.deleteButton(), Qt::Key_Space);
    QCOMPARE(m_services->prompter().shown().last().title, QStringLiteral("Supprimer définitivement ?"));
    QCOMPARE(m_services->prompter().shown().last().buttons.first(), QStringLiteral("Supprimer définitivement"));
    QCOMPARE(window.model()->rowCount(), 0);
    QVERIFY(window.emptyLabel()->isVisible());
    QVERIFY(store.flush());
    QVERIFY(!QDir(store.folder().trashFolder()).exists(uuidText(older.id)));

    // "Vider la corbeille" asks too.
    store.deleteItem(*store.item(newer.id));
    QVERIFY(store.flush());
    QTRY_COMPARE(window.model()->rowCount(), 1);
    window.emptyButton()->setFocus();
    m_services->prompter().answerButton(0);
    QTest::keyClick(window.emptyButton(), Qt::Key_Space);
    QCOMPARE(m_services->prompter().shown().last().title, QStringLiteral("Vider la corbeille ?"));
    QCOMPARE(window.model()->rowCount(), 0);
    QVERIFY(m_services->prompter().allAnswered());
}

void TestTrashWindow::escapeCloses_andTheFocusGoesBack()
{
    m_services->store().deleteItem(addFiche(QStringLiteral("Une")));
    QWidget before;
    auto *field = new QLineEdit(&before);
    before.show();
    QVERIFY(QTest::qWaitForWindowActive(&before));
    field->setFocus();
    QPointer<TrashWindow> slot;
    TrashWindow *window = showTrashWindow(slot, m_services->store(), m_services->prompter());
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(window->model()->rowCount(), 1);
    QTest::keyClick(window->list(), Qt::Key_Escape);
    // A QPointer turns null when its object is destroyed, so this waits for deletion, not just
    // hiding. `window` must not be used afterwards.
    QTRY_VERIFY(!slot);
    QTRY_COMPARE(QApplication::focusWidget(), field);
}

void TestTrashWindow::fileMenu_opensIt()
{
    m_services->store().deleteItem(addFiche(QStringLiteral("Une")));
    // Declared before the main window, so it outlives it. The action's effect is then read through
    // this object.
    ShellWindows shell(m_services->services());
    m_services->prompter().expectAlerts();
    auto window = std::make_unique<MainWindow>(m_services->services());
    auto *action = window->menuBar()->findChild<QAction *>(QStringLiteral("trashAction"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Corbeille…"));
    QVERIFY(action->isEnabled());
    action->trigger();
    QVERIFY(shell.trash());
    QCOMPARE(shell.trash()->windowTitle(), QStringLiteral("Corbeille"));
    QVERIFY(shell.trash()->isVisible());
    // Enabled without any selection made by the test, which needs the fiche deleted at the start.
    QVERIFY(shell.trash()->restoreButton()->isEnabled());
}

VORN_WIDGET_TEST_MAIN(TestTrashWindow)
#include "tst_TrashWindow.moc"
