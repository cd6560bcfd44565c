/*
 * Exercises the licence viewer, the About window and the main window's menu bar through real
 * widgets. Every test starts with a fresh home directory, and afterwards what is still visible is
 * closed and destroyed before that home goes away. The licence tests hand folders of PDF files to
 * PDFWindowController; the About and menu tests work through ShellWindows, a bare
 * AboutWindowController or actions looked up by their French text. Open windows are found again
 * through visibleTopLevels, so a step that leaves one open changes the counts of the next.
 */
#include "WidgetTestSupport.h"

#include "backups/ui/BackupConfigWindow.h"
#include "backups/ui/BackupHistoryDialog.h"
#include "categories/ui/CategoryManagerDialog.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MainWindow.h"
#include "shell/ui/AboutWindow.h"
#include "shell/ui/ApplicationMenus.h"
#include "shell/ui/PDFWindowController.h"
#include "shell/ui/PreferencesDialog.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPdfView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace
{

// The macro is a string literal joined to the suffix at compile time, and cleanPath then removes
// the two parent steps: a data folder of "/a/tests/data" and "LICENSE" give "/a/LICENSE".
QString sourceFile(const QString &relative)
{
    // The data folder need not exist, so the path is resolved as text.
    return QDir::cleanPath(QStringLiteral(VORN_TEST_DATA_DIR "/../../") + relative);
}

QString collapsed(QString text)
{
    // Each run of spaces, tabs or line breaks becomes one space, so "Le\n  texte " gives "Le
    // texte". Two texts that differ only in their layout then compare equal.
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// Windows are recognised by their exact title and only while visible; a licence window that was
// built but not shown is not in the list.
QList<QWidget *> licenceWindows()
{
    QList<QWidget *> found;
    for (QWidget *w : visibleTopLevels()) {
        if (w->windowTitle() == QLatin1String("Licence"))
            found.append(w);
    }
    return found;
}

// Looks one level deep, at the direct entries of each menu, and returns the first whose text is
// identical, ampersand included. `menu` is written only on a match, so after a null result the
// caller's pointer keeps its old value.
QAction *findAction(QMenuBar *bar, const QString &text, QMenu **menu = nullptr)
{
    for (QAction *top : bar->actions()) {
        // An entry that sits directly on the bar has no menu to search.
        if (!top->menu())
            continue;
        for (QAction *action : top->menu()->actions()) {
            if (action->text() == text) {
                if (menu)
                    *menu = top->menu();
                return action;
            }
        }
    }
    return nullptr;
}

} // namespace

// Qt Test pairs each slot ending in "_data" with the slot of the same name and runs that slot once
// per row. init and cleanup surround each row, not just each slot, so rows share no files.
class TestAboutAndLicence : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void licence_lookupOrder_data();
    void licence_lookupOrder();
    void licence_missingWritesLineAndStaysEmpty();
    void licence_windowShape();
    void licence_shippedDocumentIsTheLicenseText();

    void about_singleInstanceHiddenOnClose();
    void about_contents();
    void about_licenceButtonOpensNewWindowEachTime();

    void menus_commandsAndPlaces();
    void menus_openWithAltAndTheirOwnLetter_data();
    void menus_openWithAltAndTheirOwnLetter();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestAboutAndLicence::init()
{
    m_home = std::make_unique<IsolatedHome>();
}

void TestAboutAndLicence::cleanup()
{
    for (QWidget *w : visibleTopLevels())
        w->close();
    // A window that deletes itself on close merely posts that deletion. Sending the event here
    // destroys it now, while its home still exists, instead of during a later test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_home.reset();
}

// An empty `shown` means that no file may be found. With both spellings present "licence.pdf" must
// win, and the last row requires the name to match in case and extension too.
void TestAboutAndLicence::licence_lookupOrder_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("shown");
    QTest::newRow("both") << QStringList { QStringLiteral("licence.pdf"), QStringLiteral("license.pdf") }
                          << QStringLiteral("licence.pdf");
    QTest::newRow("licence only") << QStringList { QStringLiteral("licence.pdf") } << QStringLiteral("licence.pdf");
    QTest::newRow("license only") << QStringList { QStringLiteral("license.pdf") } << QStringLiteral("license.pdf");
    QTest::newRow("other names only") << QStringList { QStringLiteral("Licence.PDF"), QStringLiteral("licence.txt") }
                                      << QString();
}

void TestAboutAndLicence::licence_lookupOrder()
{
    QFETCH(QStringList, present);
    QFETCH(QString, shown);
    // The bundled document serves as content for each candidate file, because the controller must
    // later report it as Ready. An empty read would make that failure hard to trace, so it is
    // caught here.
    const QByteArray pdf = readFile(QStringLiteral(":/licence.pdf"));
    QVERIFY(!pdf.isEmpty());
    for (const QString &name : present)
        m_home->makeFile(QStringLiteral("res/") + name, pdf);
    // makeFile puts its files below "files" in the home's root, hence the extra path segment.
    const QString folder = m_home->root() + QStringLiteral("/files/res");
    QCOMPARE(PDFWindowController::findLicence(folder), shown.isEmpty() ? QString() : QDir(folder).filePath(shown));
    // The row without a match ends here; a controller that finds nothing is the subject of the
    // next test.
    if (shown.isEmpty())
        return;
    ConsoleCapture console;
    // The controller belongs to its window.
    auto *controller = new PDFWindowController(folder);
    QCOMPARE(controller->documentPath(), QDir(folder).filePath(shown));
    QVERIFY(controller->view()->document());
    QCOMPARE(controller->document()->status(), QPdfDocument::Status::Ready);
    QVERIFY(console.lines().isEmpty());
    // This window was never shown, so cleanup would not find it among the visible ones and it must
    // be deleted by hand.
    delete controller->window();
}

// Tells two failures apart: with no candidate file exactly one console line is written, while a
// file that is found but cannot be loaded writes none. In both cases the view is left without a
// document.
void TestAboutAndLicence::licence_missingWritesLineAndStaysEmpty()
{
    ConsoleCapture console;
    auto *controller = new PDFWindowController(m_home->root());
    QCOMPARE(console.lines(), QStringList { QStringLiteral("⚠️ Aucun PDF licence/license trouvé.") });
    QVERIFY(!controller->view()->document());
    QCOMPARE(controller->window()->windowTitle(), QStringLiteral("Licence"));
    // A file that is not a PDF leaves the view empty, silently.
    console.clear();
    m_home->makeFile(QStringLiteral("bad/licence.pdf"), "not a pdf");
    auto *broken = new PDFWindowController(m_home->root() + QStringLiteral("/files/bad"));
    QVERIFY(console.lines().isEmpty());
    QVERIFY(!broken->view()->document());
    delete controller->window();
    delete broken->window();
}

void TestAboutAndLicence::licence_windowShape()
{
    // The QPointer turns null when the controller is destroyed, which is what the last check
    // reads; a plain pointer would be left dangling.
    QPointer<PDFWindowController> controller = new PDFWindowController;
    QWidget *window = controller->window();
    QVERIFY(!window->isVisible());
    QCOMPARE(window->size(), QSize(600, 800));
    QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
    // Built without a folder, the controller takes the document embedded in the application's
    // resources.
    QCOMPARE(controller->documentPath(), QStringLiteral(":/licence.pdf"));
    QCOMPARE(controller->view()->zoomMode(), QPdfView::ZoomMode::FitToWidth);
    controller->showWindow();
    QVERIFY(window->isVisible());
    // Closing discards the window and its controller.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!controller);
}

// Keeps the PDF and the LICENSE file in step: a word changed in one and not in the other fails
// here. Both go through collapsed(), since the PDF breaks its lines and pages at other places.
void TestAboutAndLicence::licence_shippedDocumentIsTheLicenseText()
{
    const QString license = QString::fromUtf8(readFile(sourceFile(QStringLiteral("LICENSE"))));
    // Proves that the right file was read before it is compared; two empty texts would otherwise
    // count as equal.
    QVERIFY(license.contains(QStringLiteral("Les développeurs de Vorn")));
    QPdfDocument document;
    QCOMPARE(document.load(QStringLiteral(":/licence.pdf")), QPdfDocument::Error::None);
    QString text;
    // The space added after each page keeps its last word apart from the first word of the next:
    // "fin" and "Article" would otherwise join as "finArticle". collapsed() removes the surplus.
    for (int page = 0; page < document.pageCount(); ++page)
        text += document.getAllText(page).text() + QLatin1Char(' ');
    QCOMPARE(collapsed(text), collapsed(license));
}

void TestAboutAndLicence::about_singleInstanceHiddenOnClose()
{
    // The application's one controller, kept by its shell windows for the whole run.
    WindowServices services;
    ShellWindows shell(services.services());
    AboutWindowController &controller = shell.about();
    shell.showAbout();
    shell.showAbout();
    QCOMPARE(&shell.about(), &controller);
    QWidget *window = controller.window();
    QCOMPARE(visibleTopLevels(), QWidgetList { window });
    QCOMPARE(window->windowTitle(), QStringLiteral("À propos de Vorn"));
    QCOMPARE(window->size(), QSize(420, 500));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(window->minimumSize(), window->maximumSize());

    // The shift takes the window away from where it first opened. Without it, the final position
    // check could not tell a window that stays put from one placed afresh each time.
    window->move(window->pos() + QPoint(37, 21));
    const QPoint where = window->pos();
    QPointer<QWidget> guard = window;
    window->close();
    // A deletion posted by the close would run here, so a guard that is still set proves that
    // closing merely hid the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard);
    QVERIFY(!window->isVisible());
    shell.showAbout();
    QCOMPARE(shell.about().window(), window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->pos(), where);
}

void TestAboutAndLicence::about_contents()
{
    RecordingWorkspace workspace;
    AboutWindowController controller(workspace);
    QStringList texts;
    for (QLabel *label : controller.window()->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Vorn")));
    // The version is written out in full and has to be changed together with the one the window
    // shows.
    QVERIFY(texts.contains(QStringLiteral("Version 3.0.11.25")));
#if defined(Q_OS_LINUX)
    QVERIFY(texts.contains(QStringLiteral("Vorn est un gestionnaire de liens et documents\npour Linux, écrit en Qt")));
#elif defined(Q_OS_MACOS)
    QVERIFY(texts.contains(QStringLiteral("Vorn est un gestionnaire de liens et documents\npour macOS, écrit en Qt")));
#endif
    QCOMPARE(controller.licenceButton()->text(), QStringLiteral("Voir la licence"));

    QLabel *link = controller.websiteLink();
    QVERIFY(link->text().contains(QStringLiteral(">Visiter le site web</a>")));
    QVERIFY(productWebsite().isValid());
    QCOMPARE(productWebsite().scheme(), QStringLiteral("https"));
    // A link for screen readers, followed by its press action.
    QAccessibleInterface *linkIface = QAccessible::queryAccessibleInterface(link);
    QCOMPARE(linkIface->role(), QAccessible::Link);
    QCOMPARE(linkIface->text(QAccessible::Name), QStringLiteral("Visiter le site web"));
    QVERIFY(linkIface->actionInterface());
    // The press goes through the accessibility interface, with no mouse event. Comparing the whole
    // list also proves that the address was opened exactly once.
    linkIface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(workspace.opened, QList<QUrl> { productWebsite() });

    const auto labels = controller.window()->findChildren<QLabel *>();
    // A text label returns a null pixmap, so the first label with a real one is the icon.
    const auto iconLabel
        = std::find_if(labels.cbegin(), labels.cend(), [](QLabel *label) { return !label->pixmap().isNull(); });
    QVERIFY(iconLabel != labels.cend());
    QCOMPARE(
        QAccessible::queryAccessibleInterface(*iconLabel)->text(QAccessible::Name), QStringLiteral("Icône de Vorn"));

    const QPixmap icon = roundedAppIcon(110, 22, 1.0);
    QCOMPARE(icon.size(), QSize(110, 110));
    // Pixels run from 0 to 109 in a 110-pixel square, so (0, 0) and (109, 109) are opposite
    // corners and (55, 55) lies at the centre.
    const QImage image = icon.toImage();
    // Clipped corners are transparent; the middle is the drawn icon.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(109, 109)), 0);
    QCOMPARE(qAlpha(image.pixel(55, 55)), 255);
}

void TestAboutAndLicence::about_licenceButtonOpensNewWindowEachTime()
{
    RecordingWorkspace workspace;
    AboutWindowController controller(workspace);
    controller.showWindow();
    controller.licenceButton()->click();
    controller.licenceButton()->click();
    // The About window is visible as well, so the windows are filtered by title before they are
    // counted.
    const QList<QWidget *> windows = licenceWindows();
    QCOMPARE(windows.size(), 2);
    QVERIFY(windows.at(0) != windows.at(1));
}

void TestAboutAndLicence::menus_commandsAndPlaces()
{
    WindowServices services;
    ShellWindows shell(services.services());
    // The main window is never shown in this test. visibleTopLevels therefore lists just what the
    // commands open, and a size of 1 after two triggers means that the second trigger reused the
    // window.
    MainWindow window(services.services());
    QMenuBar *bar = window.menuBar();

    QStringList titles;
    for (QAction *top : bar->actions())
        titles << top->text();
    QVERIFY2(titles.contains(QStringLiteral("&Sauvegarde")), qPrintable(titles.join(QLatin1Char(','))));

    QMenu *backupMenu = nullptr;
    QAction *configure = findAction(bar, QStringLiteral("Configuration sauvegarde\u2026"), &backupMenu);
    QVERIFY(configure);
    QCOMPARE(backupMenu->title(), QStringLiteral("&Sauvegarde"));
    QVERIFY(configure->shortcut().isEmpty());

    QAction *about = findAction(bar, QStringLiteral("À propos de Vorn"));
    QVERIFY(about);
    QCOMPARE(about->menuRole(), QAction::AboutRole);
    QVERIFY(about->shortcut().isEmpty());
    int aboutItems = 0;
    for (QAction *top : bar->actions()) {
        // Each action adds 1 when it has either role. Qt moves both to the application menu on
        // macOS, where a second such entry would compete with the first.
        for (QAction *action : top->menu()->actions())
            aboutItems += action->menuRole() == QAction::AboutRole || action->menuRole() == QAction::AboutQtRole;
    }
    QCOMPARE(aboutItems, 1);

    QAction *preferences = findAction(bar, QStringLiteral("Préférences…"));
    QVERIFY(preferences);
    QCOMPARE(preferences->menuRole(), QAction::PreferencesRole);
    QVERIFY(findAction(bar, QStringLiteral("Nouvelle fenêtre")));
    QVERIFY(findAction(bar, QStringLiteral("Quitter")));

    configure->trigger();
    configure->trigger();
    QWidgetList shown = visibleTopLevels();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first()->windowTitle(), QStringLiteral("Configuration sauvegarde"));
    QCOMPARE(shown.first(), shell.backupConfiguration());
    shown.first()->close();
    // The backup window deletes itself on close, and the shell's pointer reads null once the
    // posted deletion has run. The About window further down is kept, so it is closed without this
    // step.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!shell.backupConfiguration());

    about->trigger();
    about->trigger();
    shown = visibleTopLevels();
    QCOMPARE(shown, QWidgetList { shell.about().window() });
    shown.first()->close();

    // "Vérifier la collection…" sits in "Fichier", above "Quitter", and opens one window.
    QMenu *fileMenu = nullptr;
    QAction *check = findAction(bar, QStringLiteral("Vérifier la collection…"), &fileMenu);
    QVERIFY(check);
    QCOMPARE(fileMenu->title(), QStringLiteral("&Fichier"));
    const QList<QAction *> fileActions = fileMenu->actions();
    // A lower index is higher in the menu. If "Quitter" were absent its index would be -1 and the
    // comparison would fail.
    QVERIFY(fileActions.indexOf(check) < fileActions.indexOf(findAction(bar, QStringLiteral("Quitter"))));
    check->trigger();
    check->trigger();
    shown = visibleTopLevels();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first(), shell.healthCheck());
    QCOMPARE(shown.first()->windowTitle(), QStringLiteral("Vérifier la collection"));
    shown.first()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!shell.healthCheck());

    preferences->trigger();
    shown = visibleTopLevels();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first()->windowTitle(), QStringLiteral("Préférences"));
    QCOMPARE(shown.first(), shell.preferences());
    shown.first()->close();

    // The main window's sheets are ours.
    const ContentViewHooks &hooks = services.services().windows;
    QVERIFY(hooks.categoryManager && hooks.backupHistory);
    ContentView &content = *window.content();
    // The caller owns the dialogs these hooks return. Locals are destroyed in reverse order, so
    // both go before the main window whose content they were given.
    std::unique_ptr<QDialog> categories(hooks.categoryManager(content));
    QVERIFY(qobject_cast<CategoryManagerDialog *>(categories.get()));
    std::unique_ptr<QDialog> history(hooks.backupHistory(content));
    QVERIFY(qobject_cast<BackupHistoryDialog *>(history.get()));
}

void TestAboutAndLicence::menus_openWithAltAndTheirOwnLetter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("title");
    QTest::newRow("Alt+F") << int(Qt::Key_F) << QStringLiteral("&Fichier");
    // The accented letter is a key of its own: this menu answers to Alt+É and not to Alt+E.
    QTest::newRow("Alt+É") << int(Qt::Key_Eacute) << QStringLiteral("&Édition");
    QTest::newRow("Alt+S") << int(Qt::Key_S) << QStringLiteral("&Sauvegarde");
    QTest::newRow("Alt+A") << int(Qt::Key_A) << QStringLiteral("&Aide");
}

void TestAboutAndLicence::menus_openWithAltAndTheirOwnLetter()
{
    QFETCH(int, key);
    QFETCH(QString, title);
    WindowServices services;
    services.prompter().expectAlerts(); // a store never backed up is reminded of it once shown
    ShellWindows shell(services.services());
    MainWindow window(services.services());
    // No two menus share a letter.
    QList<QKeySequence> mnemonics;
    for (QAction *top : window.menuBar()->actions()) {
        // mnemonic("&Fichier") gives Alt+F, and a title without an ampersand gives an empty
        // sequence. Two menus on one letter would make the shortcut ambiguous, and the key press
        // below would open neither directly.
        const QKeySequence mnemonic = QKeySequence::mnemonic(top->text());
        QVERIFY2(!mnemonic.isEmpty(), qPrintable(top->text()));
        QVERIFY2(!mnemonics.contains(mnemonic), qPrintable(top->text()));
        mnemonics.append(mnemonic);
    }

    window.show();
    window.activateWindow();
    // Shortcuts act in the active window, so a key sent before activation could be lost.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key(key), Qt::AltModifier);
    // With no popup open this is null, and the cast passes null on to the check below.
    auto *opened = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(opened);
    QCOMPARE(opened->title(), title);
    opened->close();
    window.close();
}

VORN_WIDGET_TEST_MAIN(TestAboutAndLicence)
#include "tst_AboutAndLicence.moc"
