// The windows while the store is still decoding the data file: the list says "Chargement…",
// the search typed meanwhile is kept, and every data-changing action of every window leaves
// the data folder as it was.
#include "WidgetTestSupport.h"

#include "../../reliability/TreeSnapshot.h"

#include "backups/BackupService.h"
#include "bookmarks/ui/BookmarkCommands.h"
#include "categories/ui/CategoryManagerDialog.h"
#include "detail/ui/AttachmentsPanel.h"
#include "detail/ui/DetailHooks.h"
#include "detail/ui/DetailPane.h"
#include "detail/ui/ItemEditDialog.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemListView.h"
#include "mainwindow/ui/MainWindow.h"
#include "mainwindow/ui/MessageBar.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"
#include "shell/ui/ApplicationMenus.h"
#include "shell/ui/LaunchHandler.h"
#include "sync/DataFolderMove.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

using namespace TestSupport;

namespace
{

QToolButton *toolButton(ContentView *view, const QString &name)
{
    return view->toolBar()->findChild<QToolButton *>(name);
}

// Finds a button by its visible text, or returns null. The callers below dereference the result at
// once, so a reworded label must be changed here too.
QPushButton *barButton(MessageBar *bar, const QString &text)
{
    for (QPushButton *button : bar->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class TestStartupLoading : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void whileLoading_noWindowChangesTheDataFolder_thenTheFichesArrive();

private:
    std::unique_ptr<IsolatedHome> m_home;
    LinkItem m_withAttachment;
    QString m_archive;
    QString m_source;
};

// Fills the data folder through a store and a backup service that are local to this function, so
// both are gone before the test opens the same folder with its own services.
void TestStartupLoading::init()
{
    m_home = std::make_unique<IsolatedHome>();
    // The files of an earlier run: three fiches, one with an attachment, a snapshot, a backup.
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    store.addCategory(QStringLiteral("Travail"));
    for (const char *title : { "alpha", "beta", "gamma" })
        store.addItem(webFiche(QString::fromLatin1(title)));
    m_withAttachment = store.items().at(1);
    QVERIFY(store.attachFile(m_withAttachment.id, m_home->makeFile(QStringLiteral("piece.txt"))).isEmpty());
    // Taken again from the store: the copy made before attachFile() does not carry the attachment,
    // which the test later needs for its delete attempt.
    m_withAttachment = *store.item(m_withAttachment.id);
    m_archive = m_home->root() + QStringLiteral("/files/archive.vornbackup");
    QVERIFY(backups.exportBackupTo(m_archive).ok);
    backups.performAutoBackup();
    // Both this file and the archive lie under the home's "files" folder, outside the data folder,
    // so they play no part in the before and after comparison.
    m_source = m_home->makeFile(QStringLiteral("autre.txt"), "autre");
}

void TestStartupLoading::cleanup()
{
    // Widgets given to deleteLater() are destroyed only when that event is delivered, and no event
    // loop runs here. Delivering it now keeps them from being mistaken for windows left open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(visibleTopLevels().isEmpty());
    m_home.reset();
}

// Runs in two halves around the gate. While it is shut, each action is tried and must be refused
// or ignored, and the folder is then compared with its first snapshot; once it is open, the same
// window must come to life with what was typed kept.
void TestStartupLoading::whileLoading_noWindowChangesTheDataFolder_thenTheFichesArrive()
{
    const QString home = Paths::applicationSupportDirectory();
    // Taken before the services exist, so that anything they write on starting counts as a change
    // as well.
    const TreeSnapshot::Tree before = TreeSnapshot::take(home);
    const QByteArray fileBefore = readFile(m_home->dataFile());

    LoadGate gate;
    WindowServices app(gate);
    ShellWindows shellWindows(app.services());
    // The category question of an import is answered by this function with the fallback category,
    // without going through the prompter.
    BookmarkCommands bookmarks(app.store(), app.prompter(), app.longWorks(),
        [](QWidget *, const QString &, const QStringList &) { return std::optional<QString>(fallbackCategory()); });
    addBookmarkCommands(app.services(), bookmarks);
    DetailHooks::install(app.services().windows);
    // The main windows go before the services they were built on.
    const auto closeWindows = qScopeGuard([] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<MainWindow *>(w))
                w->deleteLater();
        }
        // deleteLater() alone would leave the windows alive until some later event loop. The guard
        // is declared after the services, so it runs before their destructors and the windows are
        // really gone by then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    ScriptedPrompter &prompter = app.prompter();
    // Refusals arrive as alerts: from here on they are recorded without needing a scripted answer.
    // Questions still need one, and an unexpected question fails the test.
    prompter.expectAlerts();
    LinkStore &store = app.store();
    QVERIFY(store.isLoading());

    QPointer<MainWindow> window = MainWindow::openNew(app.services());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ContentView *view = window->content();
    QVERIFY(view->loadingLabel()->isVisible());
    QCOMPARE(view->loadingLabel()->text(), QStringLiteral("Chargement…"));
    QVERIFY(!view->listView()->isVisible());
    for (const char *name : { "newFicheButton", "categoriesButton", "exportButton", "restoreButton" })
        QVERIFY2(!toolButton(view, QString::fromLatin1(name))->isEnabled(), name);
    QVERIFY(toolButton(view, QStringLiteral("historyButton"))->isEnabled());

    // What changes nothing works: typing in the search field.
    QTest::keyClicks(view->searchField(), QStringLiteral("alp"));
    QCOMPARE(view->searchField()->text(), QStringLiteral("alp"));

    // The main window's commands, through their buttons and called outright.
    for (QToolButton *button : view->toolBarButtons())
        QTest::mouseClick(button, Qt::LeftButton);
    // The history button is enabled, so the clicks above reached it; this returns to the list
    // before the commands are called outright.
    view->setShowingBackupHistory(false);
    view->setEditingContext(EditingContext::makeNew());
    QVERIFY(!view->editSheet());
    view->setShowingCategoryManager(true);
    QVERIFY(!view->categorySheet());
    view->restoreBackup();
    view->exportBackup();
    QCOMPARE(prompter.shown().last().title, QStringLiteral("Échec de la sauvegarde"));
    QCOMPARE(prompter.shown().last().text, LinkStore::loadingRefusal());
    // Prompts are answered synchronously, so the answer has to be queued before the call that
    // asks. This one is for the confirmation of the snapshot restore.
    prompter.answerButton(0);
    view->restoreLatestSnapshot();
    QCOMPARE(prompter.shown().last().text, LinkStore::loadingRefusal());
    // No answer is queued for this call: if it asked for confirmation, the prompter would fail the
    // test.
    view->deleteRows({ 0, 1, 2 });
    // click() acts on a button that is not visible too, so the bars need not be showing for their
    // actions to be tried.
    barButton(view->saveFailureBar(), QStringLiteral("Réessayer"))->click();
    barButton(view->dataFileBar(), QStringLiteral("Continuer avec une collection vide"))->click();
    // A backup opened from the file manager is offered only once the fiches are in.
    LaunchHandler launch(app.services());
    launch.handle({ m_archive });
    QCoreApplication::processEvents();
    // This opens a second main window, which the guard above also destroys, since it goes through
    // the top-level widgets.
    window->findChild<QAction *>(QStringLiteral("newWindowAction"))->trigger();
    // The file menu's commands over the whole collection wait for it: an export would write
    // none of it, and the health check would take every attachment copy for one no fiche names.
    const QStringList collectionCommands { QStringLiteral("importBookmarksAction"),
        QStringLiteral("exportBookmarksAction"), QStringLiteral("healthCheckAction") };
    for (const QString &name : collectionCommands) {
        QAction *action = window->findChild<QAction *>(name);
        QVERIFY2(action && !action->isEnabled(), qPrintable(name));
    }
    // The commands that follow must not prompt at all, not even with a refusal, so the count is
    // compared again after them.
    const qsizetype shownBeforeCommands = prompter.shown().size();
    const QString bookmarkFile = m_home->makeFile(QStringLiteral("signets.html"),
        "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><A HREF=\"https://example.org/s\">s</A></DL>");
    bookmarks.importBookmarks(view);
    bookmarks.importBookmarksFrom(view, bookmarkFile);
    bookmarks.exportBookmarks(view);
    QVERIFY(!app.longWorks().busy());
    shellWindows.showHealthCheck();
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible() || w->windowTitle() != QStringLiteral("Vérifier la collection"),
            "the health check opened while loading");
    // No panel was asked for: nothing started.
    QCOMPARE(prompter.shown().size(), shownBeforeCommands);
    // Moving the data folder elsewhere.
    const QString elsewhere = m_home->root() + QStringLiteral("/ailleurs");
    QVERIFY(QDir().mkpath(elsewhere));
    // The callback agrees to whatever it is asked, so a refusal can't come from there. The target
    // must also stay empty, which shows that no copying began.
    QVERIFY(!DataFolderMove::move(store, app.sync(), elsewhere, [] { return true; }).ok);
    QVERIFY(QDir(elsewhere).isEmpty());

    // The other windows, built as if they had been open.
    {
        ItemEditDialog sheet(app.services(), std::nullopt, view);
        sheet.loadForm();
        sheet.findChild<QLineEdit *>(QStringLiteral("titleField"))->setText(QStringLiteral("delta"));
        sheet.findChild<QLineEdit *>(QStringLiteral("pathField"))->setText(QStringLiteral("https://example.org/d"));
        // The title and address are both filled in, so that the refusal comes from the loading and
        // not from an incomplete form.
        sheet.saveItem();
        QCOMPARE(prompter.shown().last().text, LinkStore::loadingRefusal());
        // A QDialog's result starts as Rejected, so this shows that the refused save did not
        // accept the sheet.
        QCOMPARE(sheet.result(), int(QDialog::Rejected));
        ItemEditDialog edit(app.services(), m_withAttachment, view);
        edit.loadForm();
        edit.saveItem();
    }
    {
        CategoryManagerDialog categories(store, prompter, view);
        categories.newCategoryField()->setText(QStringLiteral("Neuve"));
        categories.addCategoryButton()->click();
        categories.selectCategory(QStringLiteral("Sans catégorie"));
        // Answers are used in the order they were queued: this text goes to the rename and the
        // button below to the deletion. Leaving out one prompt would hand its answer to the next.
        prompter.answerText(QStringLiteral("Autre"));
        categories.renameButton()->click();
        prompter.answerButton(0);
        categories.deleteButton()->click();
    }
    {
        // The pane gets the copy kept by init(), since the fiches can't yet be had from the
        // loading store.
        DetailPane pane(m_withAttachment, app.services(), view);
        auto *attachments = pane.findChild<AttachmentsPanel *>();
        QVERIFY(attachments);
        attachments->attachFiles({ m_source });
        QCOMPARE(prompter.shown().last().text, LinkStore::loadingRefusal());
        prompter.answerButton(0);
        attachments->deleteAttachment(m_withAttachment.attachments.first());
        prompter.answerButton(0);
        pane.confirmDeleteItem();
    }
    // The automatic backup runs without a user's action, so it is tried as well; a snapshot
    // written now would show up in the tree comparison below.
    app.backups().performAutoBackup();
    // An answer left over would mean that one of the questions above was never asked, and that the
    // action behind it was not really tried.
    QVERIFY(prompter.allAnswered());
    QCOMPARE(readFile(m_home->dataFile()), fileBefore);
    const TreeSnapshot::Tree during = TreeSnapshot::take(home);
    QVERIFY2(during == before, qPrintable(TreeSnapshot::difference(before, during)));
    // The snapshot restore tried earlier asks under the same title, and only its text mentions
    // "instantané". A prompt with this title but without that word is the one for the opened
    // archive.
    for (const auto &shown : prompter.shown())
        QVERIFY2(shown.title != QStringLiteral("Restaurer les données ?")
                || shown.text.contains(QStringLiteral("instantané")),
            "the restore of the opened backup was offered while loading");

    // The decode let through: the fiches arrive, the search typed meanwhile applies, the
    // commands come back, and the waiting backup is offered (and declined).
    const qsizetype shownBefore = prompter.shown().size();
    // Queued before the gate opens, because the question comes up while the event loop runs in the
    // waits below, where nothing could answer it.
    prompter.answerButton(1);
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(!store.isLoading(), 60000);
    QCOMPARE(store.items().size(), 3);
    QVERIFY(view->listView()->isVisible());
    QVERIFY(!view->loadingLabel()->isVisible());
    // Of "alpha", "beta" and "gamma", only the first matches the "alp" typed during loading, so
    // one row shows although the store holds three.
    QCOMPARE(view->displayedItems().size(), 1);
    QCOMPARE(view->displayedItems().first().title, QStringLiteral("alpha"));
    for (QToolButton *button : view->toolBarButtons())
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    for (const QString &name : collectionCommands)
        QVERIFY2(window->findChild<QAction *>(name)->isEnabled(), qPrintable(name));
    // The offer may come after loading has ended, so it gets a wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(prompter.allAnswered(), 60000);
    // shownBefore was the number of prompts before the gate opened, so it is also the index of the
    // first one shown afterwards.
    QCOMPARE(prompter.shown().at(shownBefore).title, QStringLiteral("Restaurer les données ?"));
    // The last backup is recent: no warning about its age, which was not known while loading.
    for (const auto &shown : prompter.shown())
        QVERIFY(shown.title != QStringLiteral("⚠️ Sauvegarde ancienne"));
    // Neither finishing the load nor declining the restore may rewrite the data file.
    QCOMPARE(readFile(m_home->dataFile()), fileBefore);
}

VORN_WIDGET_TEST_MAIN(TestStartupLoading)
#include "tst_StartupLoading.moc"
