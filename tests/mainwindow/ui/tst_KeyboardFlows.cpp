// The main window driven with the keyboard alone, under a window manager, with the real
// dialogs: where the keyboard goes after each dialog, the Tab order of the detail pane, Return
// on each button of the edit sheet, the favourite and preferences commands.
#include "WindowManagerSession.h"

#include "categories/ui/CategoryManagerDialog.h"
#include "detail/ui/AttachmentsPanel.h"
#include "detail/ui/DetailHooks.h"
#include "detail/ui/DetailPane.h"
#include "detail/ui/ItemEditDialog.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Settings.h"
#include "platform/ui/QtPrompter.h"
#include "shell/ui/ApplicationMenus.h"
#include "shell/ui/PreferencesDialog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace TestSupport;

namespace
{

QWidget *focused()
{
    return QApplication::focusWidget();
}

// Object name, then the accessible name in brackets when there is one, such as
// "trashButton[Supprimer la pièce jointe « piece-1.txt »]". The rows of attachments reuse the same
// object names, so the bracketed part tells them apart. A null widget gives "(none)", which keeps
// a failed comparison readable.
QString nameOf(QWidget *w)
{
    if (!w)
        return QStringLiteral("(none)");
    const QString accessible = w->accessibleName();
    return w->objectName() + (accessible.isEmpty() ? QString() : QStringLiteral("[%1]").arg(accessible));
}

// Sends the key to the widget that has the keyboard, or to the active window when none has. The
// key is delivered before this returns, but what it sets off may finish later, hence the QTRY
// checks in the callers.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = focused() ? focused() : QApplication::activeWindow();
    QVERIFY2(target, "no widget has the keyboard");
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Tab until `target` has the keyboard; false when it is not reached in a round of the window.
bool tabTo(QWidget *target)
{
    // The focused widget is asked for again at each turn, since each Tab moves it. No key is sent
    // when `target` already has the keyboard, and the limit of 60 ends the loop when Tab never
    // reaches it.
    for (int i = 0; i < 60 && focused() != target; ++i)
        QTest::keyClick(focused(), Qt::Key_Tab);
    return focused() == target;
}

} // namespace

// Each test, and each data row of a test, gets its own home, services and window from init() and
// loses them in cleanup(), so no fiche, undo step or focus carries over. Tests act through key
// presses and read the outcome from the store, which is where the changes end up, and from the
// focused widget.
class TestKeyboardFlows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void attachments_addAndRemoveKeepTheKeyboardInThePanel();
    void detailPane_tabOrder_data();
    void detailPane_tabOrder();
    void editSheet_returnPressesTheFocusedButton_data();
    void editSheet_returnPressesTheFocusedButton();
    void favorite_commandAndShortcutToggleTheSelectedFiche();
    void undo_controlZInTheListUndoesInTheSearchFieldEditsTheField();
    void preferences_openWithControlComma();
    void categoryManager_addKeepsTheKeyboardInTheField();
    void list_arrowSelectsTheUnselectedCurrentRow();

private:
    // Runs `act` on the modal dialog of type T once it is up; `act` closes it.
    template <typename T> void whenModal(std::function<void(T *)> act);
    // Adds a fiche to the store with files named piece-1.txt, piece-2.txt and so on. The returned
    // item is a copy taken at that moment: later changes have to be read from the store by its id.
    LinkItem addFiche(const QString &title, int attachments = 0);
    void select(const LinkItem &fiche);
    DetailPane *detail() const;
    // Looks the child up at each call instead of keeping a pointer, and gives null when there is
    // no pane or no child of that name and type.
    template <typename T = QWidget> T *inDetail(const char *name) const
    {
        T *found = detail() ? detail()->findChild<T *>(QString::fromLatin1(name)) : nullptr;
        return found;
    }

    // Declared in order of dependence: the services are built from the prompter and from what
    // m_app holds, and the shell from the services. cleanup() releases them in the reverse order.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    std::unique_ptr<QtPrompter> m_prompter;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<ShellWindows> m_shell;
    // Becomes null by itself if the window is destroyed elsewhere, so the delete in cleanup()
    // cannot hit a dead window.
    QPointer<MainWindow> m_window;
};

// Has to be called before the key that opens the dialog, because a modal dialog can hold that key
// press until it is closed. The timer then looks every 10 ms from within the dialog's own event
// loop.
template <typename T> void TestKeyboardFlows::whenModal(std::function<void(T *)> act)
{
    auto *timer = new QTimer(this);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, [timer, act] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        // Being modal is not enough: the window manager activates the dialog a little later, and
        // keys sent before that could miss their widget.
        if (dialog && dialog->isActiveWindow()) {
            // Stopped before `act` runs, since `act` may turn the event loop again and a second
            // tick would run it twice. The timer is emitting this very signal, so it is deleted
            // later rather than at once.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

void TestKeyboardFlows::initTestCase()
{
    WindowManagerSession *session = WindowManagerSession::current();
    QVERIFY(session);
    // Looked at before failure(): a session that gives a reason to skip is reported as skipped,
    // not failed. Either outcome here keeps the tests of the class from running.
    if (!session->skipReason().isEmpty())
        QSKIP(qPrintable(session->skipReason()));
    QVERIFY2(session->failure().isEmpty(), qPrintable(session->failure()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

// Builds from the bottom up: home, services, prompter, shell, then window. Tests start only once
// the window is active, as key presses depend on it.
void TestKeyboardFlows::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = std::make_unique<WindowServices>();
    // Set before the window opens, so that no warning of this kind takes the keyboard in the
    // middle of a test.
    m_app->settings().setValue(Settings::kWarnOldBackup, false);
    m_prompter = std::make_unique<QtPrompter>();
    AppServices &base = m_app->services();
    // The same services as m_app's, except for the prompter: QtPrompter asks its questions in real
    // message boxes, which the tests answer through whenModal<QMessageBox>.
    m_services = std::make_unique<AppServices>(AppServices { .store = base.store,
        .sync = base.sync,
        .backups = base.backups,
        .prompter = *m_prompter,
        .workspace = base.workspace,
        .longWorks = base.longWorks,
        .settings = base.settings,
        .healthMarks = base.healthMarks,
        .fullText = base.fullText });
    // `windows` is not among the members given above; its hooks are put in here, before the shell
    // and the window receive the services.
    DetailHooks::install(m_services->windows);
    m_shell = std::make_unique<ShellWindows>(*m_services);
    m_window = MainWindow::openNew(*m_services);
    // The window needs the services and the services need the prompter, so the prompter can be
    // given its parent only now.
    m_prompter->setParent(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void TestKeyboardFlows::cleanup()
{
    // The window goes first, while everything it was opened with is still alive.
    delete m_window.data();
    m_shell.reset();
    // Carries out the pending deleteLater() calls now. Left for later, those objects would be
    // destroyed after the services they may still refer to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_services.reset();
    m_prompter.reset();
    m_app.reset();
    m_home.reset();
    // A dialog left open is reported against the test that opened it, instead of disturbing the
    // next one.
    QVERIFY(visibleTopLevels().isEmpty());
}

LinkItem TestKeyboardFlows::addFiche(const QString &title, int attachments)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://exemple.fr/") + title;
    item.category = fallbackCategory();
    item.createdAt = Timestamp::now();
    for (int i = 1; i <= attachments; ++i) {
        const QString name = QStringLiteral("piece-%1.txt").arg(i);
        item.attachments.append(Attachment { QUuid::createUuid(), name, m_home->makeFile(name) });
    }
    m_app->store().addItem(item);
    return item;
}

// Selects through the content view, then waits for the detail pane, which may appear only after
// some turns of the event loop. Callers can use inDetail() afterwards.
void TestKeyboardFlows::select(const LinkItem &fiche)
{
    m_window->content()->setSelectedItemID(fiche.id);
    QTRY_VERIFY(detail());
    QTRY_VERIFY(detail()->isVisible());
}

DetailPane *TestKeyboardFlows::detail() const
{
    return m_window ? m_window->findChild<DetailPane *>() : nullptr;
}

// Space on "Ajouter une pièce jointe…", a file typed in the panel and Return: the keyboard
// stays on the button, never on the fiche's own "Supprimer" two presses away from deleting
// the fiche. Removing a row keeps it in the panel, on the row that takes its place.
void TestKeyboardFlows::attachments_addAndRemoveKeepTheKeyboardInThePanel()
{
    const LinkItem fiche = addFiche(QStringLiteral("Rapport"), 1);
    select(fiche);
    auto *add = inDetail<QPushButton>("addAttachmentButton");
    add->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), add);

    const QString source = m_home->makeFile(QStringLiteral("facture.pdf"), "%PDF-1.4");
    // The full path is typed in the panel's name field, so the folder the panel opens on does not
    // matter.
    whenModal<QFileDialog>([source](QFileDialog *panel) {
        auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setFocus();
        name->setText(source);
        QTest::keyClick(name, Qt::Key_Return);
    });
    press(Qt::Key_Space);
    // The fiche started with one attachment, so two means the new one is stored. The next checks
    // wait for the work to end and the window to be active again, because the focus is settled
    // only then.
    QTRY_COMPARE(m_app->store().item(fiche.id)->attachments.size(), 2);
    QTRY_VERIFY(!m_services->longWorks.busy());
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_COMPARE(nameOf(focused()), nameOf(add));

    // Shift+Tab reaches the new row, just above the button.
    press(Qt::Key_Backtab);
    QCOMPARE(nameOf(focused()), QStringLiteral("trashButton[Supprimer la pièce jointe « facture.pdf »]"));

    // Back to the first row's trash, and Return on the question's default: removed.
    while (nameOf(focused()) != QStringLiteral("trashButton[Supprimer la pièce jointe « piece-1.txt »]"))
        press(Qt::Key_Backtab);
    // Set up while the keyboard is on the first row's trash; Space below then opens the question.
    // Its text is checked before Return accepts the default answer.
    whenModal<QMessageBox>([](QMessageBox *question) {
        QCOMPARE(question->text(), QStringLiteral("Supprimer cette pièce jointe ?"));
        QTest::keyClick(question, Qt::Key_Return);
    });
    press(Qt::Key_Space);
    QTRY_COMPARE(m_app->store().item(fiche.id)->attachments.size(), 1);
    QTRY_VERIFY(m_window->isActiveWindow());
    // piece-1.txt was the first of two rows; facture.pdf moves up into its place and its trash
    // button gets the keyboard.
    QTRY_COMPARE(nameOf(focused()), QStringLiteral("trashButton[Supprimer la pièce jointe « facture.pdf »]"));

    // The last one: the keyboard goes to the add button, still in the panel.
    whenModal<QMessageBox>([](QMessageBox *question) { QTest::keyClick(question, Qt::Key_Return); });
    press(Qt::Key_Space);
    QTRY_VERIFY(m_app->store().item(fiche.id)->attachments.isEmpty());
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_COMPARE(nameOf(focused()), nameOf(add));
    QVERIFY(m_app->store().item(fiche.id)); // the fiche itself is there
}

void TestKeyboardFlows::detailPane_tabOrder_data()
{
    QTest::addColumn<int>("attachments");
    QTest::addColumn<QStringList>("order");
    // Entries are written as nameOf() gives them: those without brackets are controls with no
    // accessible name.
    const QStringList head { QStringLiteral("editButton"), QStringLiteral("openButton"),
        QStringLiteral("notesBox[Notes]") };
    const QStringList tail { QStringLiteral("addAttachmentButton"), QStringLiteral("deleteButton"),
        QStringLiteral("closeButton") };
    QTest::newRow("no attachment") << 0 << head + tail;
    QStringList rows;
    for (const char *file : { "piece-1.txt", "piece-2.txt" }) {
        const QString quoted = QStringLiteral("« %1 »").arg(QString::fromLatin1(file));
        rows << QStringLiteral("previewButton[Aperçu de la pièce jointe %1]").arg(quoted)
             << QStringLiteral("openButton[Ouvrir la pièce jointe %1]").arg(quoted)
             << QStringLiteral("trashButton[Supprimer la pièce jointe %1]").arg(quoted);
    }
    // Three stops before the rows, three for each of the two files and three after: twelve in all,
    // against six without attachments.
    QTest::newRow("two attachments") << 2 << head + rows + tail;
}

// From "Modifier" to "Fermer", in the order the controls stand on screen.
void TestKeyboardFlows::detailPane_tabOrder()
{
    QFETCH(int, attachments);
    QFETCH(QStringList, order);
    select(addFiche(QStringLiteral("Rapport"), attachments));
    QWidget *edit = inDetail("editButton");
    edit->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), edit);
    QStringList seen { nameOf(edit) };
    // The five extra steps let an unexpected stop show up in the comparison below, while still
    // ending the loop if "Fermer" is never reached. With six expected names it gives up at eleven.
    while (seen.size() < order.size() + 5 && focused() != inDetail("closeButton")) {
        press(Qt::Key_Tab);
        seen << nameOf(focused());
    }
    QCOMPARE(seen, order);
    // And back the same way.
    QStringList back { nameOf(focused()) };
    while (back.size() < order.size() && focused() != edit) {
        press(Qt::Key_Backtab);
        // Added at the front, so the names collected backwards end up in forward order and compare
        // with the same list.
        back.prepend(nameOf(focused()));
    }
    QCOMPARE(back, order);
}

void TestKeyboardFlows::editSheet_returnPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button"); // Tab goes there from the title, Return presses it
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("panelOpened");
    QTest::newRow("Annuler") << QStringLiteral("cancelButton") << false << false;
    QTest::newRow("Enregistrer") << QStringLiteral("saveButton") << true << false;
    // Nothing is saved here: Return only opens the file panel, and the test then leaves the sheet
    // with Escape.
    QTest::newRow("Choisir…") << QStringLiteral("chooseButton") << false << true;
    QTest::newRow("title field, the default") << QStringLiteral("titleField") << true << false;
}

void TestKeyboardFlows::editSheet_returnPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(bool, saved);
    QFETCH(bool, panelOpened);
    LinkItem fiche = addFiche(QStringLiteral("Rapport"));
    if (button == QLatin1String("chooseButton")) {
        // "Choisir…" is there for a file.
        fiche.kind = LinkKind::file;
        fiche.path = m_home->makeFile(QStringLiteral("rapport.pdf"));
        // Stored before the fiche is selected, so that the sheet opens on a file and not on the
        // web address given by addFiche().
        m_app->store().updateItem(fiche.id, fiche.title, fiche.path, fiche.category, QString(), fiche.kind);
    }
    select(fiche);
    QWidget *edit = inDetail("editButton");
    edit->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ItemEditDialog *sheet = nullptr;
    // The sheet is searched for again at each try, until it exists and is active; the assignment
    // keeps the pointer for the steps below.
    QTRY_VERIFY((sheet = m_window->findChild<ItemEditDialog *>()) && sheet->isActiveWindow());
    auto *title = sheet->findChild<QLineEdit *>(QStringLiteral("titleField"));
    title->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), title);
    // Focus given as by Tab selects the whole text of a line edit. End drops that selection, so
    // typing makes "Rapport revu" instead of replacing the title with " revu".
    QTest::keyClick(title, Qt::Key_End);
    QTest::keyClicks(title, QStringLiteral(" revu"));
    auto *target = sheet->findChild<QWidget *>(button);
    QVERIFY(target);
    // For the title field row no Tab is sent, as the field already has the keyboard; Return there
    // tries the sheet's default button.
    QVERIFY2(tabTo(target), qPrintable(button));

    bool panelShown = false;
    if (panelOpened) {
        // Set up only when a panel is expected, and before Return opens it. Escape closes the
        // panel without choosing a file.
        whenModal<QFileDialog>([&panelShown](QFileDialog *panel) {
            panelShown = true;
            QTest::keyClick(panel, Qt::Key_Escape);
        });
    }
    press(Qt::Key_Return);
    if (panelOpened) {
        QTRY_VERIFY(panelShown);
        // Back in the sheet, on the button, with what was typed.
        QTRY_VERIFY(sheet->isActiveWindow());
        QTRY_COMPARE(focused(), target);
        QVERIFY(sheet->isVisible());
        QTest::keyClick(sheet, Qt::Key_Escape);
    }
    // The closed sheet may be hidden or already deleted, so it is searched for again rather than
    // reached through `sheet`.
    QTRY_VERIFY(!m_window->findChild<ItemEditDialog *>() || !m_window->findChild<ItemEditDialog *>()->isVisible());
    // The typed " revu" reaches the store only in the rows that save; otherwise the title is still
    // "Rapport".
    QCOMPARE(m_app->store().item(fiche.id)->title, saved ? QStringLiteral("Rapport revu") : QStringLiteral("Rapport"));
    // The keyboard is back where it was when the sheet opened.
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_COMPARE(nameOf(focused()), nameOf(inDetail("editButton")));
}

void TestKeyboardFlows::favorite_commandAndShortcutToggleTheSelectedFiche()
{
    const LinkItem fiche = addFiche(QStringLiteral("Rapport"));
    // A second fiche, so that the shortcut has to act on the selected one and not merely on the
    // only one.
    addFiche(QStringLiteral("Autre"));
    QListView *list = m_window->findChild<QListView *>(QStringLiteral("ficheList"));
    list->setFocus(Qt::TabFocusReason);
    select(fiche);
    // Given again after select(), so the shortcut is pressed from the list whatever opening the
    // pane did to the focus.
    list->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), list);

    QAction *favorite = m_window->content()->favoriteAction();
    QCOMPARE(favorite->text(), QStringLiteral("Favori"));
    QCOMPARE(favorite->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
    // In the "Édition" menu and in the list's context menu.
    QMenu *editMenu = m_window->menuBar()->findChild<QMenu *>(QStringLiteral("editMenu"));
    QVERIFY(editMenu);
    QVERIFY(editMenu->actions().contains(favorite));
    QVERIFY(list->actions().contains(favorite));
    // With this policy Qt builds the context menu from the widget's own actions, which is why
    // finding the action among them is enough.
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);

    const auto rowState = [list, &fiche] {
        // Read afresh, as a screen reader told of the change does (without one listening, Qt
        // tells the list's accessible rows nothing of the model's changes).
        if (QAccessibleInterface *old = QAccessible::queryAccessibleInterface(list))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
        QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list);
        for (int i = 0; view && i < view->childCount(); ++i) {
            QAccessibleInterface *row = view->child(i);
            if (row && row->text(QAccessible::Name).startsWith(fiche.title))
                return row->state();
        }
        // A row that is not found gives a default state, neither checkable nor checked. The check
        // on `checkable` just below therefore also proves that the row was found.
        return QAccessible::State();
    };
    QVERIFY(rowState().checkable);
    QVERIFY(!rowState().checked);

    press(Qt::Key_D, Qt::ControlModifier);
    QTRY_VERIFY(m_app->store().item(fiche.id)->isFavorite);
    // One key press has to show in four places: the store, the action's check mark, the row as a
    // screen reader sees it, and a selection that stays put.
    QVERIFY(favorite->isChecked());
    QVERIFY(rowState().checked);
    QCOMPARE(m_window->content()->selectedItemID(), std::optional<QUuid>(fiche.id));

    // From the detail pane too: the command is the window's.
    inDetail("editButton")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_D, Qt::ControlModifier);
    QTRY_VERIFY(!m_app->store().item(fiche.id)->isFavorite);
    QVERIFY(!favorite->isChecked());
    QVERIFY(!rowState().checked);

    // Nothing selected: nothing to toggle.
    m_window->content()->closeDetail();
    QVERIFY(!favorite->isEnabled());
}

void TestKeyboardFlows::undo_controlZInTheListUndoesInTheSearchFieldEditsTheField()
{
    QAction *undo = m_window->undoAction();
    QAction *redo = m_window->redoAction();
    QCOMPARE(undo->text(), QStringLiteral("Annuler"));
    // Holds only because init() starts from fresh services: adding the fiche further down already
    // counts as a step to undo.
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    QMenu *editMenu = m_window->menuBar()->findChild<QMenu *>(QStringLiteral("editMenu"));
    QVERIFY(editMenu);
    // value() gives null for a missing position, so a menu that is too short fails the comparison
    // instead of stopping the program.
    QCOMPARE(editMenu->actions().value(0), undo);
    QCOMPARE(editMenu->actions().value(1), redo);
    QCOMPARE(undo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(redo->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));

    const LinkItem fiche = addFiche(QStringLiteral("Rapport"));
    LinkStore &store = m_app->store();
    // Two steps can now be undone, the addition of the fiche and then the favourite. The command
    // names the latest one.
    store.toggleFavorite(fiche.id);
    QCOMPARE(undo->text(), QStringLiteral("Annuler l’ajout de « Rapport » aux favoris"));
    QVERIFY(undo->isEnabled());
    // A screen reader reads the step in the menu.
    const auto menuNames = [editMenu] {
        QStringList names;
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(editMenu);
        for (int i = 0; menu && i < menu->childCount(); ++i)
            names.append(menu->child(i)->text(QAccessible::Name));
        return names;
    };
    QVERIFY2(menuNames().contains(undo->text()), qPrintable(menuNames().join(QLatin1Char('|'))));
    QListView *list = m_window->findChild<QListView *>(QStringLiteral("ficheList"));
    list->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), list);
    press(Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY(!store.item(fiche.id)->isFavorite);
    QCOMPARE(redo->text(), QStringLiteral("Rétablir l’ajout de « Rapport » aux favoris"));
    // With the favourite undone, the next step back is the addition of the fiche itself.
    QCOMPARE(undo->text(), QStringLiteral("Annuler l’ajout de « Rapport »"));
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(store.item(fiche.id)->isFavorite);

    // In the search field, the keys are the field's own.
    auto *search = m_window->findChild<QLineEdit *>(QStringLiteral("searchField"));
    search->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), search);
    QTest::keyClicks(search, QStringLiteral("Rap"));
    QCOMPARE(search->text(), QStringLiteral("Rap"));
    press(Qt::Key_Z, Qt::ControlModifier);
    // Checks only that the field's text changed, since how many typed letters one undo takes back
    // is the field's own matter. The favourite has to stay, which shows that the key did not reach
    // the window's command.
    QVERIFY(search->text() != QStringLiteral("Rap"));
    QVERIFY(store.item(fiche.id)->isFavorite);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(search->text(), QStringLiteral("Rap"));
    QCOMPARE(undo->text(), QStringLiteral("Annuler l’ajout de « Rapport » aux favoris"));

    // The menu's command does the same; with nothing left to undo it is "Annuler", disabled.
    undo->trigger();
    QVERIFY(!store.item(fiche.id)->isFavorite);
    undo->trigger();
    QVERIFY(!store.item(fiche.id));
    QCOMPARE(undo->text(), QStringLiteral("Annuler"));
    QVERIFY(!undo->isEnabled());
}

void TestKeyboardFlows::preferences_openWithControlComma()
{
    m_window->findChild<QListView *>(QStringLiteral("ficheList"))->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(focused());
    // Remembered after the wait, so the last check compares with the widget that really had the
    // keyboard when the shortcut was pressed.
    QWidget *before = focused();
    press(Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(m_shell->preferences() && m_shell->preferences()->isActiveWindow());
    press(Qt::Key_Escape);
    // Accepts both ways of closing: the dialog no longer exists, or it exists but is hidden.
    QTRY_VERIFY(!m_shell->preferences() || !m_shell->preferences()->isVisible());
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_COMPARE(focused(), before);
}

void TestKeyboardFlows::categoryManager_addKeepsTheKeyboardInTheField()
{
    auto *button = m_window->findChild<QToolButton *>(QStringLiteral("categoriesButton"));
    QVERIFY(button);
    button->click();
    CategoryManagerDialog *manager = nullptr;
    QTRY_VERIFY((manager = m_window->findChild<CategoryManagerDialog *>()) && manager->isActiveWindow());
    QTRY_VERIFY(qobject_cast<QLineEdit *>(focused()));
    // The cast relies on the check just above. The pointer is kept to prove later that the
    // keyboard came back to this same field.
    auto *field = static_cast<QLineEdit *>(focused());
    QTest::keyClicks(field, QStringLiteral("Lectures"));
    press(Qt::Key_Tab);
    QCOMPARE(qobject_cast<QPushButton *>(focused())->text(), QStringLiteral("Ajouter"));
    press(Qt::Key_Space);
    QTRY_VERIFY(m_app->store().categories().contains(QStringLiteral("Lectures")));
    // The press was made on "Ajouter", so the focus has to have been moved back on purpose, to an
    // emptied field ready for the next name.
    QCOMPARE(focused(), field);
    QVERIFY(field->text().isEmpty());
    press(Qt::Key_Escape);
    QTRY_VERIFY(!manager->isVisible());
    QTRY_VERIFY(m_window->isActiveWindow());
}

void TestKeyboardFlows::list_arrowSelectsTheUnselectedCurrentRow()
{
    const LinkItem first = addFiche(QStringLiteral("Premier"));
    addFiche(QStringLiteral("Second"));
    QListView *list = m_window->findChild<QListView *>(QStringLiteral("ficheList"));
    list->setFocus(Qt::TabFocusReason);
    // The only row of a search: current, not selected.
    QLineEdit *search = m_window->findChild<QLineEdit *>(QStringLiteral("searchField"));
    search->setText(QStringLiteral("Premier"));
    // The row is looked up by position next, so the list must first be down to the single match.
    QTRY_COMPARE(list->model()->rowCount(), 1);
    // Clear makes the row current and removes any selection, which is the state this test needs;
    // ClearAndSelect would select the row at once.
    list->selectionModel()->setCurrentIndex(list->model()->index(0, 0), QItemSelectionModel::Clear);
    list->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focused(), list);
    QVERIFY(!m_window->content()->selectedItemID());
    // With a single row, Down has nowhere to go and the current row does not change. The selection
    // therefore has to come from the key itself, not from a move to another row.
    press(Qt::Key_Down);
    QCOMPARE(m_window->content()->selectedItemID(), std::optional<QUuid>(first.id));
}

VORN_WINDOW_MANAGER_TEST_MAIN(TestKeyboardFlows)
#include "tst_KeyboardFlows.moc"
