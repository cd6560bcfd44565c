// Starting Vorn with a backup (from the file manager, or handed over by a later start): the main
// window comes up, then the restore confirmation for that file.
#include "TestSupport.h"
#include "WidgetTestSupport.h"

#include "detail/ui/DetailHooks.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Settings.h"
#include "records/LinkStore.h"
#include "shell/ui/LaunchHandler.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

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

// Keeps the store's order, so comparing with a one-title list also proves that no other fiche is
// left beside it.
QStringList titles(const LinkStore &store)
{
    QStringList out;
    for (const LinkItem &item : store.items())
        out.append(item.title);
    return out;
}

// Filters by type as well as visibility: an edit sheet or another dialog on screen is not counted
// as a main window. A minimized window still counts, since Qt keeps it visible.
QList<MainWindow *> visibleMainWindows()
{
    QList<MainWindow *> out;
    for (QWidget *w : visibleTopLevels()) {
        if (auto *window = qobject_cast<MainWindow *>(w))
            out.append(window);
    }
    return out;
}

} // namespace

// Each test plays a start of the application by passing its arguments to handle(), then looks at
// the windows, the prompts recorded by the scripted prompter, and the store or its data file.
// Answers have to be scripted before the prompt comes up, and cleanup() fails a test that leaves
// one unused.
class tst_LaunchHandler : public QObject
{
    Q_OBJECT

private slots:
    // The backup is exported between two changes to the store, so archive and store each hold one
    // fiche with a different title. A test can then tell from the title alone whether a restore
    // took place. The handler comes last because it is built on the services.
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        Settings::store().clear();
        m_services = std::make_unique<WindowServices>();
        // Several tests count the prompts exactly; a reminder about an old backup would be one
        // more.
        m_services->settings().setValue(Settings::kWarnOldBackup, false);
        m_store = &m_services->store();
        m_prompter = &m_services->prompter();
        // The archive holds "Archivée"; the store then moves on to "Actuelle".
        m_store->addItem(fiche(QStringLiteral("Archivée")));
        m_archive = m_home->root() + QStringLiteral("/Sauvegarde.vornbackup");
        QVERIFY(m_services->backups().exportBackupTo(m_archive).ok);
        m_store->deleteItem(m_store->items().at(0));
        m_store->addItem(fiche(QStringLiteral("Actuelle")));
        m_handler = std::make_unique<LaunchHandler>(m_services->services());
    }
    // Takes things down in reverse: windows first, then the handler, the services and the home
    // folder, so that nothing outlives what it was built on.
    void cleanup()
    {
        QVERIFY2(m_prompter->allAnswered(), "a scripted answer was not used");
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            w->close();
        // Closing a window set to delete itself only posts the deletion. No event loop runs here,
        // so it is delivered by hand while the services still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_handler.reset();
        // Both point into m_services and would dangle after its reset.
        m_store = nullptr;
        m_prompter = nullptr;
        m_services.reset();
        m_home.reset();
        QVERIFY(visibleTopLevels().isEmpty());
    }

    void backup_cancelled_changesNothing()
    {
        // Writes the pending changes first, so that the bytes read next already hold "Actuelle".
        QVERIFY(m_store->flush());
        const QByteArray before = readFile(m_home->dataFile());
        // The number is an index into the buttons checked below: 0 is "Restaurer", 1 is "Annuler".
        m_prompter->answerButton(1); // "Annuler"
        m_handler->handle({ m_archive });

        QCOMPARE(visibleMainWindows().size(), 1);
        QCOMPARE(m_prompter->shown().size(), 1);
        const auto &asked = m_prompter->shown().first();
        QCOMPARE(asked.kind, QStringLiteral("ask"));
        QCOMPARE(asked.style, Prompter::Style::warning);
        QCOMPARE(asked.title, QStringLiteral("Restaurer les données ?"));
        QCOMPARE(asked.text, QStringLiteral("Cette opération écrasera toutes les données actuelles."));
        QCOMPARE(asked.buttons, (QStringList { QStringLiteral("Restaurer"), QStringLiteral("Annuler") }));
        QCOMPARE(titles(*m_store), QStringList { QStringLiteral("Actuelle") });
        // Without this second flush an unchanged file could merely mean that a change had not been
        // written yet.
        QVERIFY(m_store->flush());
        QCOMPARE(readFile(m_home->dataFile()), before);
    }

    void backup_confirmed_restoresIntoTheShownWindow()
    {
        m_prompter->answerButton(0); // "Restaurer"
        m_handler->handle({ m_archive });
        // The restore runs on a worker; the store takes its result on the main thread.
        QTRY_COMPARE(titles(*m_store), QStringList { QStringLiteral("Archivée") });
        // The view is checked as well as the store: the window opened before the restore has to
        // show the restored fiche, not what it listed at first.
        const QList<MainWindow *> windows = visibleMainWindows();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->content()->displayedItems().size(), 1);
    }

    // A later start without a backup only brings the open window forward; none is added.
    void noBackup_reusesTheOpenWindowAndAsksNothing()
    {
        MainWindow *open = MainWindow::openNew(m_services->services());
        open->showMinimized();
        m_handler->handle({});
        // Comparing pointers, not just the count, shows that it is the same window and not a
        // replacement.
        QCOMPARE(visibleMainWindows(), QList<MainWindow *> { open });
        QVERIFY(!open->isMinimized());
        QVERIFY(m_prompter->shown().isEmpty());
    }

    // What another process hands over is checked again; anything but a backup asks nothing.
    void handedOverJunk_isIgnored_data()
    {
        // "@" stands for the test's home folder, made in init().
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("other file") << QStringList { QStringLiteral("@/files/notes.txt") };
        QTest::newRow("missing backup") << QStringList { QStringLiteral("@/absente.vornbackup") };
        QTest::newRow("option") << QStringList { QStringLiteral("--purge") };
        // Both arguments name the archive that init() really made, so this row turns on their
        // number, not on the file.
        QTest::newRow("two backups") << QStringList { QStringLiteral("@/Sauvegarde.vornbackup"),
            QStringLiteral("@/Sauvegarde.vornbackup") };
    }
    void handedOverJunk_isIgnored()
    {
        QFETCH(QStringList, arguments);
        m_home->makeFile(QStringLiteral("notes.txt"));
        // Done here because Qt Test calls the data function before init(), when this row's home
        // folder does not exist yet.
        arguments.replaceInStrings(QStringLiteral("@"), m_home->root());
        m_handler->handle(arguments);
        // The arguments are dropped but the start is not: a main window still comes up.
        QCOMPARE(visibleMainWindows().size(), 1);
        QVERIFY(m_prompter->shown().isEmpty());
        QCOMPARE(titles(*m_store), QStringList { QStringLiteral("Actuelle") });
    }

    // With a dialog open, the confirmation waits until it is closed.
    void openDialog_confirmationWaitsForIt()
    {
        MainWindow *open = MainWindow::openNew(m_services->services());
        auto *sheet = new QDialog(open);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once with the dialog modal, whereas exec() would block the test here.
        sheet->open();
        QVERIFY(QApplication::activeModalWidget());

        // "Annuler", queued now although the question comes later, from the retry timer.
        // Cancelling keeps a restore from running on into cleanup().
        m_prompter->answerButton(1);
        m_handler->handle({ m_archive });
        QVERIFY(m_prompter->shown().isEmpty());
        QVERIFY(m_handler->retryTimer().isActive());
        // Looking again while the dialog is still open asks nothing and keeps waiting.
        QSignalSpy looks(&m_handler->retryTimer(), &QTimer::timeout);
        // With an interval of 0 the timer fires on the next pass of the event loop, so the test
        // need not sit out the handler's own delay.
        m_handler->retryTimer().setInterval(0);
        m_handler->retryTimer().start();
        QTRY_VERIFY(looks.count() >= 1);
        QVERIFY(m_prompter->shown().isEmpty());
        QVERIFY(m_handler->retryTimer().isActive());
        // The handler is not called again: the timer that is still running finds the dialog gone
        // and asks.
        sheet->close();
        QTRY_COMPARE(m_prompter->shown().size(), 1);
        QCOMPARE(m_prompter->shown().first().title, QStringLiteral("Restaurer les données ?"));
        QCOMPARE(visibleMainWindows(), QList<MainWindow *> { open });
    }

    // A "vorn:add" link opens "Nouvelle fiche" filled in, in a web-link fiche; "Ajouter" saves it.
    void link_opensTheFilledSheet_savedOnlyByAdd()
    {
        DetailHooks::install(m_services->services().windows);
        QVERIFY(m_store->flush());
        const QByteArray before = readFile(m_home->dataFile());
        // Percent escapes are decoded once: "%3A%2F%2F" becomes "://" and "Un%20article" becomes
        // "Un article", as the two fields show below.
        m_handler->handle({ QStringLiteral("vorn:add?url=https%3A%2F%2Fexample.org%2Farticle&title=Un%20article") });
        const QList<MainWindow *> windows = visibleMainWindows();
        QCOMPARE(windows.size(), 1);
        QDialog *sheet = windows.first()->content()->editSheet();
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Nouvelle fiche"));
        QCOMPARE(sheet->findChild<QLineEdit *>(QStringLiteral("titleField"))->text(), QStringLiteral("Un article"));
        QCOMPARE(sheet->findChild<QLineEdit *>(QStringLiteral("pathField"))->text(),
            QStringLiteral("https://example.org/article"));
        QVERIFY(windows.first()->content()->editingContext()->isNew());
        QCOMPARE(windows.first()->content()->editingContext()->draft()->kind, LinkKind::url);
        // Nothing is saved while the sheet is open.
        QVERIFY(m_store->flush());
        QCOMPARE(readFile(m_home->dataFile()), before);
        QCOMPARE(titles(*m_store), QStringList { QStringLiteral("Actuelle") });

        sheet->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
        // The sheet may go away only after a few events, hence the wait for editSheet() to become
        // null.
        QTRY_VERIFY(!windows.first()->content()->editSheet());
        QVERIFY(m_store->flush());
        // Read from the file rather than the store, to prove that the new fiche reached the disk.
        const SavedData saved = readSaved(m_home->dataFile());
        const LinkItem *added = titled(saved.items, QStringLiteral("Un article"));
        QVERIFY(added);
        QCOMPARE(added->path, QStringLiteral("https://example.org/article"));
        QCOMPARE(added->kind, LinkKind::url);
    }

    // The first two rows use the right verb with an address that is not a web one; the third has a
    // good address and a verb other than "add". In the last, "%zz" is no percent escape, as z is
    // not a hexadecimal digit.
    void link_refused_saysWhyAndOpensNothing_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("javascript") << QStringLiteral("vorn:add?url=javascript%3Aalert(document.cookie)");
        QTest::newRow("file") << QStringLiteral("vorn:add?url=file%3A%2F%2F%2Fhome");
        QTest::newRow("other verb") << QStringLiteral("vorn:delete?url=https%3A%2F%2Fa.example");
        QTest::newRow("malformed") << QStringLiteral("vorn:add?url=%zz");
    }
    void link_refused_saysWhyAndOpensNothing()
    {
        QFETCH(QString, link);
        DetailHooks::install(m_services->services().windows);
        m_prompter->expectAlerts();
        // Has to exist before handle() runs, or the line logged by the refusal would be missed.
        ConsoleCapture console;
        m_handler->handle({ link });
        QCOMPARE(m_prompter->shown().size(), 1);
        QCOMPARE(m_prompter->shown().first().kind, QStringLiteral("alert"));
        QCOMPARE(m_prompter->shown().first().title, LaunchHandler::linkRefusedTitle());
        QVERIFY(!m_prompter->shown().first().text.isEmpty());
        QVERIFY(console.contains(QStringLiteral("⚠️ Lien vorn: refusé :")));
        for (MainWindow *window : visibleMainWindows())
            QVERIFY(!window->content()->editSheet());
    }

    // A result activated in the desktop's search shows its fiche, even one the filters hide.
    void showItem_selectsTheFicheInTheShownWindow()
    {
        const QUuid id = m_store->items().first().id;
        m_handler->handle({ QStringLiteral("--show-item"), uuidText(id) });
        QList<MainWindow *> windows = visibleMainWindows();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->content()->selectedItemID(), std::optional<QUuid>(id));
        // The search text matches no title here, so the fiche is filtered out of the list before
        // it is asked for a second time.
        windows.first()->content()->searchField()->setText(QStringLiteral("introuvable"));
        windows.first()->content()->closeDetail();
        m_handler->handle({ QStringLiteral("--show-item"), uuidText(id) });
        QCOMPARE(windows.first()->content()->selectedItemID(), std::optional<QUuid>(id));
        // A fiche that is gone changes nothing.
        m_handler->handle({ QStringLiteral("--show-item"), uuidText(QUuid::createUuid()) });
        QCOMPARE(windows.first()->content()->selectedItemID(), std::optional<QUuid>(id));
    }

    // A page that opens fifty links in a second gets one sheet; the others are refused, not queued.
    void links_fiftyAtOnce_oneSheetTheOthersRefused()
    {
        DetailHooks::install(m_services->services().windows);
        m_prompter->expectAlerts();
        ConsoleCapture console;
        // One arg() call replaces both "%1", the lowest marker, and leaves "%2F", "%3A" and "%20"
        // alone although they look like markers too. For i = 7 the title is "Page%207", which
        // decodes to "Page 7".
        for (int i = 0; i < 50; ++i)
            m_handler->handle({ QStringLiteral("vorn:add?url=https%3A%2F%2Fexample.org%2F%1&title=Page%20%1").arg(i) });
        const QList<MainWindow *> windows = visibleMainWindows();
        QCOMPARE(windows.size(), 1);
        QDialog *sheet = windows.first()->content()->editSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<QLineEdit *>(QStringLiteral("titleField"))->text(), QStringLiteral("Page 0"));
        int refusals = 0;
        for (const QString &line : console.lines())
            refusals += line.startsWith(QStringLiteral("⚠️ Lien vorn: refusé :")) ? 1 : 0;
        // The first of the 50 links holds the sheet, as its title "Page 0" shows, which leaves 49
        // to refuse.
        QCOMPARE(refusals, 49);
        // Once the sheet is gone nothing comes after it.
        sheet->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        QTRY_VERIFY(!windows.first()->content()->editSheet());
        // Gives a link that had been queued after all the chance to open its sheet before the next
        // check.
        QCoreApplication::processEvents();
        QVERIFY(!windows.first()->content()->editSheet());
        QCOMPARE(titles(*m_store), QStringList { QStringLiteral("Actuelle") });
    }

private:
    // Members are destroyed in reverse order, so the handler goes before the services and these
    // before the home folder, even if cleanup() stopped early.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_services;
    // Those of m_services.
    ScriptedPrompter *m_prompter = nullptr;
    LinkStore *m_store = nullptr;
    std::unique_ptr<LaunchHandler> m_handler;
    QString m_archive;
};

VORN_WIDGET_TEST_MAIN(tst_LaunchHandler)
#include "tst_LaunchHandler.moc"
