// The two "Fichier" commands as the user runs them, through the scripted prompter, and links
// dropped on the list.
#include "../../backups/FileSizeLimit.h"
#include "../../platform/ui/WorkerGate.h"
#include "TestSupport.h"
#include "WidgetTestSupport.h"

#include "bookmarks/BookmarkFile.h"
#include "bookmarks/ui/BookmarkCommands.h"
#include "bookmarks/ui/BookmarkImportDialog.h"
#include "detail/ui/DetailHooks.h"
#include "detail/ui/ItemEditDialog.h"
#include "detail/ui/NotesRendering.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemListView.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Settings.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"
#include "shell/ui/ApplicationMenus.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

#include <memory>

using namespace TestSupport;

namespace
{

QString fixture(const char *name)
{
    return QStringLiteral(VORN_TEST_DATA_DIR "/bookmarks/") + QString::fromLatin1(name);
}

// The data folder's files and their bytes.
QMap<QString, QByteArray> folderContents(const QString &folder)
{
    // Keyed by file name, so comparing two snapshots shows a file added or removed as well as one
    // whose bytes changed. Subfolders are not entered.
    QMap<QString, QByteArray> contents;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        contents.insert(name, readFile(dir.filePath(name)));
    return contents;
}

} // namespace

// Runs the commands against a real window and store. A test queues the file panel's answer before
// it starts a command, then reads from the prompter's shown() which panels and alerts appeared, in
// order. The category question goes through a callback instead, so it never counts among them.
class TestBookmarkCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menu_commandsInFileMenu();
    void import_addsFichesAndTellsCounts();
    void import_leavesEverythingAsItWas_data();
    void import_leavesEverythingAsItWas();
    void import_cancelStopsDeepFile();
    void import_descriptionsShowAsText();
    void export_writesFileThatImportsBack();
    void dialog_defaultsToFallbackCategory();
    void drop_opensNewFicheSheet_data();
    void drop_opensNewFicheSheet();

private:
    void addFiche(const QString &title, const QString &path);
    // Runs a command and waits for its end.
    void runToEnd(const std::function<void()> &command);

    // These four are built in this order by init(), each later one from parts of the earlier, and
    // cleanup() takes them down in reverse.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    std::unique_ptr<BookmarkCommands> m_commands;
    // A QPointer turns null if the window is destroyed early, which keeps the delete in cleanup()
    // valid.
    QPointer<MainWindow> m_window;
    // What the category question answers; nullopt cancels.
    std::optional<QString> m_looseCategory = QStringLiteral("Importés");
    // The file names for which the category question was asked; an empty list means the import
    // ended before it.
    QStringList m_askedFiles;
};

void TestBookmarkCommands::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = std::make_unique<WindowServices>();
    m_app->settings().setValue(Settings::kWarnOldBackup, false);
    DetailHooks::install(m_app->services().windows);
    // All tests run on one object, and a row of import_leavesEverythingAsItWas sets this to
    // nullopt, so it has to be put back each time.
    m_looseCategory = QStringLiteral("Importés");
    m_askedFiles.clear();
    // The callback stands in for the category dialog. It reads m_looseCategory when it is called,
    // so a test can still change the answer after init().
    m_commands = std::make_unique<BookmarkCommands>(m_app->store(), m_app->prompter(), m_app->longWorks(),
        [this](QWidget *, const QString &fileName, const QStringList &) {
            m_askedFiles.append(fileName);
            return m_looseCategory;
        });
    addBookmarkCommands(m_app->services(), *m_commands);
    m_window = new MainWindow(m_app->services());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestBookmarkCommands::cleanup()
{
    delete m_window;
    // Objects released with deleteLater() normally wait for the event loop. They are destroyed
    // here, while the services they may use still exist and before the check that no window stays
    // visible.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_commands.reset();
    m_app.reset();
    m_home.reset();
    QVERIFY(visibleTopLevels().isEmpty());
}

// Does not flush, so a test that compares the data file has to do that itself.
void TestBookmarkCommands::addFiche(const QString &title, const QString &path)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = path;
    item.category = fallbackCategory();
    item.createdAt = Timestamp::fromReferenceSeconds(1000);
    m_app->store().addItem(item);
}

void TestBookmarkCommands::runToEnd(const std::function<void()> &command)
{
    // The spy exists before the command starts, so an end signalled during the call itself is
    // counted too.
    QSignalSpy finished(m_commands.get(), &BookmarkCommands::finished);
    command();
    // A failure here returns only from this helper. The calling test goes on, so its later checks
    // may fail as a consequence.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(!m_app->longWorks().busy());
}

void TestBookmarkCommands::menu_commandsInFileMenu()
{
    QStringList texts;
    for (QAction *action : m_window->fileMenu()->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    QCOMPARE(texts,
        (QStringList { QStringLiteral("Nouvelle fenêtre"), QStringLiteral("—"),
            QStringLiteral("&Importer des signets…"), QStringLiteral("&Exporter des signets…"), QStringLiteral("—"),
            QStringLiteral("Quitter") }));

    // The import runs from the menu: the open panel first, filtered on bookmark files.
    m_app->prompter().answerFile(std::nullopt);
    m_window->findChild<QAction *>(QStringLiteral("importBookmarksAction"))->trigger();
    QTRY_COMPARE(m_app->prompter().shown().size(), 1);
    const ScriptedPrompter::Shown &panel = m_app->prompter().shown().first();
    QCOMPARE(panel.kind, QStringLiteral("open"));
    QCOMPARE(panel.panel.nameFilters, QStringList { QStringLiteral("Signets (*.html *.htm *.csv)") });
    // The panel comes before the category question, so cancelling it must leave the callback
    // uncalled.
    QVERIFY(m_askedFiles.isEmpty()); // cancelled at the panel: nothing more asked

    m_app->prompter().answerFile(std::nullopt);
    m_window->findChild<QAction *>(QStringLiteral("exportBookmarksAction"))->trigger();
    // shown() keeps growing within a test: the import panel was the first entry, this one is the
    // second.
    QTRY_COMPARE(m_app->prompter().shown().size(), 2);
    QCOMPARE(m_app->prompter().shown().last().kind, QStringLiteral("save"));
    QCOMPARE(
        m_app->prompter().shown().last().panel.nameFilters, QStringList { QStringLiteral("Signets (*.html *.htm)") });
}

void TestBookmarkCommands::import_addsFichesAndTellsCounts()
{
    // Put in first, so it stays at index 0 and the imported links start at index 1.
    addFiche(QStringLiteral("Déjà là"), QStringLiteral("https://GIT.example.org"));
    m_app->prompter().answerFile(fixture("firefox.html"));
    m_app->prompter().expectAlerts();
    runToEnd([this] { m_commands->importBookmarks(m_window->content()); });

    QCOMPARE(m_askedFiles, QStringList { QStringLiteral("firefox.html") });
    const QList<ScriptedPrompter::Shown> &shown = m_app->prompter().shown();
    // The open panel and the final alert.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.last().kind, QStringLiteral("alert"));
    QCOMPARE(shown.last().title, QStringLiteral("Importation terminée"));
    QCOMPARE(shown.last().text,
        QStringLiteral("3 fiches importées, 2 doublons ignorés, 2 liens ignorés (javascript:, place:)"));

    const LinkStore &store = m_app->store();
    // One link from before plus the three imported; duplicates and refused links add nothing.
    QCOMPARE(store.items().size(), 4);
    QCOMPARE(store.items().at(1).title, QStringLiteral("Obtenir de l'aide"));
    QCOMPARE(store.items().at(1).category, QStringLiteral("Importés"));
    QCOMPARE(store.items().at(2).category, QStringLiteral("Barre personnelle"));
    for (const QString &category : { QStringLiteral("Importés"), QStringLiteral("Barre personnelle"),
             QStringLiteral("Barre personnelle / Outils") })
        QVERIFY2(store.categories().contains(category), qPrintable(category));
    // In the data file, not only in memory.
    LinkStore reread(m_app->store().folder().root());
    // Nothing in this test calls flush(), so the command must have saved before it signalled its
    // end.
    reread.load();
    QCOMPARE(reread.items(), store.items());
    QCOMPARE(reread.categories(), store.categories());
}

void TestBookmarkCommands::import_leavesEverythingAsItWas_data()
{
    // `how` picks the branch that the test takes. "page" has no branch of its own and runs to its
    // end like a normal import, but on a file that holds no bookmarks.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("alert"); // empty: none
    QTest::newRow("category question cancelled") << QStringLiteral("question") << QString();
    QTest::newRow("cancelled while reading") << QStringLiteral("cancel") << QString();
    QTest::newRow("not a bookmark file") << QStringLiteral("page")
                                         << QStringLiteral("Ce fichier n’est pas un fichier de signets.");
    QTest::newRow("data file cannot be written") << QStringLiteral(
        "full") << QStringLiteral("Aucune fiche n’a été importée : le fichier de données n’a pas pu être enregistré");
}

void TestBookmarkCommands::import_leavesEverythingAsItWas()
{
    QFETCH(QString, how);
    QFETCH(QString, alert);
    addFiche(QStringLiteral("Avant"), QStringLiteral("https://avant.example/"));
    const QList<LinkItem> items = m_app->store().items();
    const QStringList categories = m_app->store().categories();
    // Memory and file have to agree before the snapshot. An unsaved link would make the last two
    // checks fail whatever the import does.
    QVERIFY(m_app->store().flush());
    const QMap<QString, QByteArray> data = folderContents(m_home->dataFolder());

    // Only the "page" row reads an unsuitable file. The others get a real bookmark file, so what
    // stops them is the condition the row sets up.
    m_app->prompter().answerFile(fixture(how == u"page" ? "page.html" : "chromium.html"));
    if (!alert.isEmpty())
        m_app->prompter().expectAlerts();
    if (how == u"question") {
        m_looseCategory = std::nullopt;
        // With no category given, no background work starts: the call has already ended when it
        // returns, so there is nothing to wait for.
        m_commands->importBookmarks(m_window->content());
        QVERIFY(!m_app->longWorks().busy());
    } else if (how == u"cancel") {
        // The gate holds the worker, so the cancel arrives while the import is still under way.
        // Without it, a small file could be read to its end first.
        WorkerGate gate(m_app->longWorks(), 0);
        QSignalSpy finished(m_commands.get(), &BookmarkCommands::finished);
        m_commands->importBookmarks(m_window->content());
        QVERIFY(gate.waitUntilHeld());
        m_app->longWorks().current()->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    } else if (how == u"full") {
        // Leaves 10 bytes above the present size, too few for the new links. The limit must stay
        // in scope until runToEnd() returns, since the save happens during that wait.
        const FileSizeLimit limit(rlim_t(data.value(QStringLiteral("VornData.json")).size() + 10));
        runToEnd([this] { m_commands->importBookmarks(m_window->content()); });
    } else {
        runToEnd([this] { m_commands->importBookmarks(m_window->content()); });
    }

    const QList<ScriptedPrompter::Shown> &shown = m_app->prompter().shown();
    // One entry is the open panel alone; two are the panel and the alert.
    QCOMPARE(shown.size(), alert.isEmpty() ? 1 : 2);
    if (!alert.isEmpty()) {
        QCOMPARE(shown.last().title, QStringLiteral("Échec de l’importation"));
        // Only the beginning is compared, so the text may go on with the cause of the failure.
        QVERIFY2(shown.last().text.startsWith(alert), qPrintable(shown.last().text));
    }
    QCOMPARE(m_app->store().items(), items);
    QCOMPARE(m_app->store().categories(), categories);
    QVERIFY(!m_app->store().hasUnsavedChanges());
    // Compares the whole folder, so a temporary file left behind fails the test as surely as a
    // changed data file.
    QCOMPARE(folderContents(m_home->dataFolder()), data);
}

void TestBookmarkCommands::import_cancelStopsDeepFile()
{
    // 200,000 nested lists, 3 MB: the reading must reach its reports, and stop at "Annuler".
    QByteArray bytes("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n");
    // The lists are never closed, so the link after them sits at the full depth.
    for (int i = 0; i < 200000; ++i)
        bytes += "<DL><p>\n  ";
    bytes += "<DT><A HREF=\"https://deep.example/\">Profond</A>\n";
    const QString path = m_home->makeFile(QStringLiteral("profond.html"), bytes);
    QAction *import = m_window->findChild<QAction *>(QStringLiteral("importBookmarksAction"));
    m_app->prompter().answerFile(path);
    // This spy spans the first two runs, hence the counts of 1 and then 2. The last run goes
    // through runToEnd(), which has a spy of its own.
    QSignalSpy finished(m_commands.get(), &BookmarkCommands::finished);
    {
        // Held at the first report from inside the reading, past the start.
        WorkerGate gate(m_app->longWorks(), 1);
        m_commands->importBookmarks(m_window->content());
        QVERIFY(gate.waitUntilHeld());
        // The menu action is disabled while the import runs, which keeps a second one from being
        // started there; it must be enabled again after the cancel.
        QVERIFY(!import->isEnabled());
        QProgressDialog *dialog = m_app->longWorks().current()->dialog();
        QVERIFY(dialog);
        // A QProgressDialog can wait for its minimum duration before it appears, so its visibility
        // is polled. The button is then clicked as a user would click it.
        QTRY_VERIFY(dialog->isVisible());
        auto *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Annuler"));
        cancel->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    }
    QVERIFY(!m_app->longWorks().busy());
    QVERIFY(import->isEnabled());
    QVERIFY(m_app->store().items().isEmpty());
    QCOMPARE(m_app->prompter().shown().size(), 1); // the panel; no alert after a cancel

    // Quitting meanwhile stops the reading too, and nothing is added.
    {
        WorkerGate gate(m_app->longWorks(), 1);
        m_app->prompter().answerFile(path);
        m_commands->importBookmarks(m_window->content());
        QVERIFY(gate.waitUntilHeld());
        // The count is checked straight after this call, with no waiting: stopForQuit() has to
        // bring the work to its end before it returns, because no event loop may follow when the
        // application quits.
        m_app->longWorks().current()->stopForQuit();
        QCOMPARE(finished.count(), 2);
    }
    QVERIFY(!m_app->longWorks().busy());
    QVERIFY(m_app->store().items().isEmpty());

    // The same file read to its end: the link is there.
    m_app->prompter().answerFile(path);
    m_app->prompter().expectAlerts();
    // Run without a gate. It shows that the file does yield a link, so the empty store after the
    // two earlier runs was due to the stop and not to the content.
    runToEnd([this] { m_commands->importBookmarks(m_window->content()); });
    QCOMPARE(m_app->prompter().shown().last().text, QStringLiteral("1 fiche importée"));
    QCOMPARE(m_app->store().items().size(), 1);
}

void TestBookmarkCommands::import_descriptionsShowAsText()
{
    m_app->prompter().answerFile(fixture("descriptions.html"));
    m_app->prompter().expectAlerts();
    runToEnd([this] { m_commands->importBookmarks(m_window->content()); });
    QCOMPARE(m_app->prompter().shown().last().text, QStringLiteral("3 fiches importées"));
    // Maps each title to its notes as plain text after rendering. The notes are stored as HTML, so
    // a description that contains tags survives only if it was escaped on the way in.
    QMap<QString, QString> shown;
    for (const LinkItem &item : m_app->store().items()) {
        const std::unique_ptr<QTextDocument> rendered = renderNotes(item.notes, NoteFont::fromSettings());
        QVERIFY(rendered);
        // Trimmed: the rendering of the stored frame may end in a space.
        shown.insert(item.title, rendered->toPlainText().trimmed());
        // Reads the optional without a check of its own, so every link in this fixture needs a
        // description.
        QVERIFY2(!item.notes->contains(QLatin1String("<script")), qPrintable(*item.notes));
    }
    // The detail pane shows each description as the file says it.
    QCOMPARE(shown.value(QStringLiteral("PHP")), QStringLiteral("<?php phpinfo(); ?>"));
    QCOMPARE(shown.value(QStringLiteral("BR")), QStringLiteral("La balise <br> coupe…"));
    QCOMPARE(shown.value(QStringLiteral("Pinboard")),
        QStringLiteral("<blockquote>Une citation</blockquote> & un <script>alert(1)</script>"));

    // The export writes them back as the file had them.
    const QString path = m_home->root() + QStringLiteral("/export.html");
    m_app->prompter().answerFile(path);
    runToEnd([this] { m_commands->exportBookmarks(m_window->content()); });
    const QByteArray exported = readFile(path);
    // What the pane shows as "<" and ">" must be written as &lt; and &gt;, and a plain "&" as
    // &amp;, or another reader would take the description for markup.
    QVERIFY(exported.contains("<DD>&lt;?php phpinfo(); ?&gt;\n"));
    QVERIFY(exported.contains("<DD>La balise &lt;br&gt; coupe…\n"));
    QVERIFY(exported.contains(
        "<DD>&lt;blockquote&gt;Une citation&lt;/blockquote&gt; &amp; un &lt;script&gt;alert(1)&lt;/script&gt;\n"));
}

void TestBookmarkCommands::export_writesFileThatImportsBack()
{
    addFiche(QStringLiteral("Un"), QStringLiteral("https://un.example/"));
    // Adds a category with no links, to see that the export does not drop empty folders.
    m_app->store().addSubCategory(fallbackCategory(), QStringLiteral("Sous"));
    const QString path = m_home->root() + QStringLiteral("/export.html");
    m_app->prompter().answerFile(path);
    // Called once for the two exports below, each of which ends in an alert.
    m_app->prompter().expectAlerts();
    runToEnd([this] { m_commands->exportBookmarks(m_window->content()); });
    QCOMPARE(m_app->prompter().shown().last().title, QStringLiteral("Exportation terminée"));
    QCOMPARE(m_app->prompter().shown().last().text, QStringLiteral("1 fiche exportée."));
    // The file is checked by parsing it again, so the test depends on what an import would read
    // and not on the exact layout.
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(readFile(path));
    QCOMPARE(parsed.links.size(), 1);
    QCOMPARE(parsed.links.first().folders, QStringList { fallbackCategory() });
    QCOMPARE(parsed.folders.size(), 2); // "Sans catégorie" and its empty sub-folder

    // Into a folder that does not exist: told, and nothing written.
    const QString nowhere = m_home->root() + QStringLiteral("/absent/export.html");
    m_app->prompter().answerFile(nowhere);
    runToEnd([this] { m_commands->exportBookmarks(m_window->content()); });
    QCOMPARE(m_app->prompter().shown().last().title, QStringLiteral("Échec de l’exportation"));
    QVERIFY(!m_app->prompter().shown().last().text.isEmpty());
    // Neither the file nor, therefore, its missing parent folder may have been created.
    QVERIFY(!QFileInfo::exists(nowhere));
}

void TestBookmarkCommands::dialog_defaultsToFallbackCategory()
{
    BookmarkImportDialog dialog(QStringLiteral("signets.html"), { QStringLiteral("Amis"), QStringLiteral("Travail") });
    QCOMPARE(dialog.looseCategory(), fallbackCategory());
    // The two categories passed in, plus the fallback one that the dialog adds.
    QCOMPARE(dialog.categoryPicker()->count(), 3);
    dialog.categoryPicker()->setCurrentIndex(dialog.categoryPicker()->findText(QStringLiteral("Travail")));
    QCOMPARE(dialog.looseCategory(), QStringLiteral("Travail"));
    // Typed text is accepted as a new category once its outer spaces are removed. Text that is
    // only spaces counts as no choice and gives the fallback category again.
    dialog.categoryPicker()->setEditText(QStringLiteral("  Nouvelle  "));
    QCOMPARE(dialog.looseCategory(), QStringLiteral("Nouvelle"));
    dialog.categoryPicker()->setEditText(QStringLiteral("   "));
    QCOMPARE(dialog.looseCategory(), fallbackCategory());
}

void TestBookmarkCommands::drop_opensNewFicheSheet_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    // In this format the first line is the address and the second the title. The plain address in
    // the next row brings no title, so the field is expected to be empty.
    QTest::newRow("browser link") << QStringLiteral("text/x-moz-url") << QByteArray("https://example.com/a\nUn article")
                                  << QStringLiteral("Un article") << QStringLiteral("https://example.com/a")
                                  << int(LinkKind::url);
    QTest::newRow("address") << QStringLiteral("text/uri-list") << QByteArray("https://example.com/b\r\n") << QString()
                             << QStringLiteral("https://example.com/b") << int(LinkKind::url);
    // This row and the next use paths that must exist on the machine. Nothing in the two addresses
    // tells a file from a folder, and the title is the last part of the path.
    QTest::newRow("file") << QStringLiteral("text/uri-list") << QByteArray("file:///etc/hostname")
                          << QStringLiteral("hostname") << QStringLiteral("/etc/hostname") << int(LinkKind::file);
    QTest::newRow("folder") << QStringLiteral("text/uri-list") << QByteArray("file:///etc") << QStringLiteral("etc")
                            << QStringLiteral("/etc") << int(LinkKind::directory);
}

void TestBookmarkCommands::drop_opensNewFicheSheet()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, bytes);
    ContentView *view = m_window->content();
    QWidget *target = view->listView()->viewport();
    // The events keep only a pointer to this object, so it has to outlive both of them.
    QMimeData data;
    data.setData(format, bytes);
    const QPoint at = target->rect().center();
    // The events are sent by hand, with no real drag. The enter event goes first and must be
    // accepted, as in a real drag, where a refused one is followed by no drop.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());

    auto *sheet = qobject_cast<ItemEditDialog *>(view->editSheet());
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    // The sheet must be in the state for a new link, not for editing one that exists.
    QVERIFY(view->editingContext() && view->editingContext()->isNew());
    QTEST(sheet->findChild<QLineEdit *>(QStringLiteral("titleField"))->text(), "title");
    QTEST(sheet->findChild<QLineEdit *>(QStringLiteral("pathField"))->text(), "path");
    QTEST(int(sheet->linkKind()), "kind");
    QVERIFY(m_app->store().items().isEmpty()); // nothing before "Ajouter"

    // A text that is no link is refused before the drop.
    QMimeData prose;
    prose.setText(QStringLiteral("du texte"));
    QDragEnterEvent refused(at, Qt::CopyAction, &prose, Qt::LeftButton, {});
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());
    // Closes the sheet without adding anything, before cleanup() deletes the window and checks
    // that none is left visible.
    sheet->reject();
}

VORN_WIDGET_TEST_MAIN(TestBookmarkCommands)
#include "tst_BookmarkCommands.moc"
