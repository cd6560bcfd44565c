/*
 * Opens the real dialogs behind QtPrompter and checks what a user would meet in them: starting
 * folder, texts, accessible names, parent, and where the keyboard goes afterwards. A prompter call
 * blocks in its dialog's event loop, so a test first arms whenShown() and then makes the call. The
 * polling timer fires inside that loop and passes the dialog to the test's handler, which notes
 * its state in locals and closes it. Only then does the call return, and the comparisons follow. A
 * handler that left its dialog open would leave the test blocked.
 */
#include "WidgetTestSupport.h"
#include "health/HealthMarks.h"

#include "backups/BackupService.h"
#include "detail/ui/ItemEditDialog.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/QtPrompter.h"
#include "records/LinkStore.h"
#include "sync/SyncService.h"
#include "wiring/AppServices.h"

#include <QAccessible>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace TestSupport;

// The real dialogs as the prompter sets them up: open and save panels, the alert of the edit
// sheet, the text prompt.
class TestQtPrompterPanels : public QObject
{
    Q_OBJECT

private slots:
    void openPanel_filesOrFolders_data();
    void openPanel_filesOrFolders();
    void savePanel_addsFilterExtension_data();
    void savePanel_addsFilterExtension();
    void panels_startInHomeThenLastFolder();
    void sheetAlert_belongsToTheSheetAndFocusReturnsToIt();
    void textPrompt_showsItsMainLine();
    void alertIcon_namedAfterItsStyle_data();
    void alertIcon_namedAfterItsStyle();
    void prompts_giveTheKeyboardBackToTheirSheet_data();
    void prompts_giveTheKeyboardBackToTheirSheet();

private:
    // Runs `act` on the dialog of type T once it is up; `act` closes it.
    template <typename T> void whenShown(std::function<void(T *)> act);
    void whenPanelShows(std::function<void(QFileDialog *)> act) { whenShown<QFileDialog>(std::move(act)); }
};

// Polls every 10 ms because the dialog is created inside the blocking call, so the test has no
// pointer to it beforehand. The cast lets other modal windows pass: with T as QMessageBox, an open
// ItemEditDialog is ignored until the alert comes up over it. A handler that captures the test's
// locals by reference needs the dialog to come up before the test function returns.
template <typename T> void TestQtPrompterPanels::whenShown(std::function<void(T *)> act)
{
    auto *timer = new QTimer(this);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, [timer, act] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // The timer stops before `act` runs, so that an event loop entered by `act` cannot
            // tick it again for the same dialog. It is deleted later, not here, because it owns
            // the connection whose lambda, with its copy of `act`, is still running.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

void TestQtPrompterPanels::openPanel_filesOrFolders_data()
{
    QTest::addColumn<bool>("directories");
    QTest::addColumn<int>("fileMode");
    QTest::newRow("one file") << false << static_cast<int>(QFileDialog::ExistingFile);
    QTest::newRow("one folder") << true << static_cast<int>(QFileDialog::Directory);
}

void TestQtPrompterPanels::openPanel_filesOrFolders()
{
    QFETCH(bool, directories);
    QFETCH(int, fileMode);
    IsolatedHome home;
    QtPrompter prompter;
    Prompter::FilePanel panel;
    panel.directory = home.root();
    panel.acceptLabel = QStringLiteral("Choisir");
    panel.directories = directories;
    int seenMode = -1;
    bool dirsOnly = false;
    QString accept;
    whenPanelShows([&](QFileDialog *dialog) {
        seenMode = static_cast<int>(dialog->fileMode());
        dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        accept = dialog->labelText(QFileDialog::Accept);
        dialog->reject();
    });
    QCOMPARE(prompter.chooseOpenFile(panel), std::nullopt);
    QCOMPARE(seenMode, fileMode);
    QCOMPARE(dirsOnly, directories);
    QCOMPARE(accept, QStringLiteral("Choisir"));
}

void TestQtPrompterPanels::savePanel_addsFilterExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    // The first row leaves out the extension, which must then come from the filter *.vornbackup;
    // the second has it already and must not end in .vornbackup.vornbackup.
    QTest::newRow("without extension") << "Ma sauvegarde"
                                       << "Ma sauvegarde.vornbackup";
    QTest::newRow("with extension") << "Sauvegarde-Vorn.vornbackup"
                                    << "Sauvegarde-Vorn.vornbackup";
}

void TestQtPrompterPanels::savePanel_addsFilterExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    IsolatedHome home;
    QtPrompter prompter;
    Prompter::FilePanel panel;
    panel.directory = home.root();
    // In the first row the typed name differs from this proposal, so the result shows that the
    // field's text is used and not the proposed name.
    panel.proposedName = QStringLiteral("Sauvegarde-Vorn.vornbackup");
    panel.nameFilters = { QStringLiteral("Sauvegarde Vorn (*.vornbackup)") };
    whenPanelShows([typed](QFileDialog *dialog) {
        // Typed into the name field: selectFile() leaves the field alone once it has focus.
        auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (nameField)
            nameField->setText(typed);
        QMetaObject::invokeMethod(dialog, "accept"); // a protected slot
    });
    QCOMPARE(prompter.chooseSaveFile(panel), std::optional<QString>(home.root() + QLatin1Char('/') + saved));
}

// Three panels on one prompter, each with a known starting folder: home when nothing is given,
// "Dossier choisi" after note.txt was picked there, and the caller's folder over the remembered
// one. The order matters, since the first choice is what the second panel has to remember.
void TestQtPrompterPanels::panels_startInHomeThenLastFolder()
{
    IsolatedHome home;
    const QString chosen = home.makeFile(QStringLiteral("Dossier choisi/note.txt"));
    QtPrompter prompter;
    QString started;
    const auto pick = [&](const QString &file) {
        // `file` is captured by value because pick() has returned, and its argument may be gone,
        // by the time the panel comes up; `started` lives in the test and can be a reference.
        whenPanelShows([&started, file](QFileDialog *dialog) {
            started = dialog->directory().absolutePath();
            if (file.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed whole: the panel need not have listed its folder yet.
            if (auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                nameField->setText(file);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    };

    // Not the process's working folder: the user's home.
    const QString formerCurrent = QDir::currentPath();
    QDir::setCurrent(home.root());
    pick(chosen);
    const std::optional<QString> first = prompter.chooseOpenFile({});
    // Put back before the first comparison: a failing QCOMPARE returns from the test at once and
    // would leave the later tests with the isolated root as their working folder.
    QDir::setCurrent(formerCurrent);
    QCOMPARE(first, std::optional<QString>(chosen));
    QCOMPARE(started, QDir(QDir::homePath()).absolutePath());
    // Then where the last file was chosen, for open and save panels alike.
    pick({});
    QCOMPARE(prompter.chooseSaveFile({}), std::nullopt);
    QCOMPARE(started, QFileInfo(chosen).absolutePath());
    // A folder given by the caller comes first.
    Prompter::FilePanel panel;
    panel.directory = home.root();
    pick({});
    QCOMPARE(prompter.chooseOpenFile(panel), std::nullopt);
    QCOMPARE(started, QDir(home.root()).absolutePath());
}

// Saves a sheet without a title, so that the sheet itself raises the alert through the prompter.
// The prompter's parent is the main window, yet the alert has to belong to the sheet: closing an
// alert of the main window could give the focus to the search field behind.
void TestQtPrompterPanels::sheetAlert_belongsToTheSheetAndFocusReturnsToIt()
{
    IsolatedHome home;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    RecordingWorkspace workspace;
    // As the application wires it: the main window is the prompter's own parent.
    QWidget mainWindow;
    auto *search = new QLineEdit(&mainWindow);
    new QVBoxLayout(&mainWindow);
    mainWindow.layout()->addWidget(search);
    QtPrompter prompter(&mainWindow);
    LongWorks longWorks;
    Settings::Notifier settings;
    HealthMarks healthMarks(store);
    FullTextService fullText(store, fullTextOptions());
    SyncService sync(store);
    // Designated initialisers must keep the order in which AppServices declares its members, or
    // this does not compile.
    AppServices services { .store = store,
        .sync = sync,
        .backups = backups,
        .prompter = prompter,
        .workspace = workspace,
        .longWorks = longWorks,
        .settings = settings,
        .healthMarks = healthMarks,
        .fullText = fullText };
    mainWindow.show();
    search->setFocus();

    auto *sheet = new ItemEditDialog(services, std::nullopt, &mainWindow);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ItemEditDialog> guard = sheet;
    sheet->open();
    sheet->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(sheet));
    auto *path = sheet->findChild<QLineEdit *>(QStringLiteral("pathField"));
    path->setText(QStringLiteral("https://example.org"));

    QWidget *alertParent = nullptr;
    int alertWidth = 0;
    int textLines = 0;
    QString alertText;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        alertParent = box->parentWidget();
        alertText = box->text();
        alertWidth = box->width();
        // Whole lines are counted by integer division: a label 40 pixels high with a line spacing
        // of 17 gives 2. If Qt's label is not found, the count stays 0 and the range check below
        // fails.
        if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            textLines = informative->height() / informative->fontMetrics().lineSpacing();
        box->buttons().first()->click();
    });
    // The click runs the save and, inside it, the alert's event loop, so mouseClick() returns once
    // the handler has closed the alert and its notes are complete.
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("saveButton")), Qt::LeftButton);

    QCOMPARE(alertText, QStringLiteral("Champs requis"));
    QCOMPARE(alertParent, sheet);
    QVERIFY2(alertWidth >= QtPrompter::kMinimumAlertWidth, qPrintable(QString::number(alertWidth)));
    QVERIFY2(textLines >= 1 && textLines <= 2, qPrintable(QString::number(textLines)));
    // The focus is back in the sheet, on the empty title, and Escape closes the sheet.
    QVERIFY(QTest::qWaitForWindowActive(sheet));
    QCOMPARE(QApplication::focusWidget(), sheet->findChild<QLineEdit *>(QStringLiteral("titleField")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // WA_DeleteOnClose deletes the dialog through a deferred event, so after Escape the sheet may
    // be hidden but still there, or already gone; the QPointer covers both.
    QVERIFY(!guard || !guard->isVisible());
}

// Checks both lines of the prompt as a screen reader gets them: the first must be among the
// visible labels, the second must name the field. The answer "Bureau" differs from the "Travail"
// passed in, so it has to come from what was put in the field.
void TestQtPrompterPanels::textPrompt_showsItsMainLine()
{
    QtPrompter prompter;
    QStringList shownTexts;
    QString fieldName;
    whenShown<QInputDialog>([&](QInputDialog *dialog) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->isVisible())
                shownTexts << QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        }
        auto *field = dialog->findChild<QLineEdit *>();
        fieldName = QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name);
        field->setText(QStringLiteral("Bureau"));
        dialog->accept();
    });
    QCOMPARE(prompter.askText(QStringLiteral("Renommer la catégorie"), QStringLiteral("Entrez le nouveau nom :"),
                 QStringLiteral("Travail")),
        std::optional<QString>(QStringLiteral("Bureau")));
    QVERIFY2(shownTexts.join(QLatin1Char('|')).contains(QStringLiteral("Renommer la catégorie")),
        qPrintable(shownTexts.join(QLatin1Char('|'))));
    QCOMPARE(fieldName, QStringLiteral("Entrez le nouveau nom :"));
}

void TestQtPrompterPanels::alertIcon_namedAfterItsStyle_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("name");
    QTest::newRow("information") << int(Prompter::Style::information) << QStringLiteral("Information");
    QTest::newRow("warning") << int(Prompter::Style::warning) << QStringLiteral("Avertissement");
    QTest::newRow("critical") << int(Prompter::Style::critical) << QStringLiteral("Erreur");
}

// The picture of an alert is no bare "graphic" to a screen reader: it says what kind of news
// the alert brings, in alerts and in questions alike.
void TestQtPrompterPanels::alertIcon_namedAfterItsStyle()
{
    QFETCH(int, style);
    QFETCH(QString, name);
    QtPrompter prompter;
    for (const bool question : { false, true }) {
        QStringList graphics;
        whenShown<QMessageBox>([&](QMessageBox *box) {
            for (QLabel *label : box->findChildren<QLabel *>()) {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
                // A QLabel showing a pixmap reports the role Graphic and one showing text does
                // not, so the icon is found without knowing its object name. Hidden labels are
                // left out.
                if (label->isVisible() && iface->role() == QAccessible::Graphic)
                    graphics << iface->text(QAccessible::Name);
            }
            box->buttons().first()->click();
        });
        if (question) {
            prompter.ask(Prompter::Style(style), QStringLiteral("Supprimer la fiche ?"),
                QStringLiteral("Elle et ses copies."), { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
        } else {
            prompter.alert(Prompter::Style(style), QStringLiteral("Sauvegarde terminée"), QString());
        }
        // The whole list is compared: a picture without a name would add an empty string and a
        // second picture another entry, and either fails.
        QCOMPARE(graphics, QStringList { name });
    }
}

void TestQtPrompterPanels::prompts_giveTheKeyboardBackToTheirSheet_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("alert") << "alert";
    QTest::newRow("question") << "ask";
    QTest::newRow("text prompt") << "askText";
}

void TestQtPrompterPanels::prompts_giveTheKeyboardBackToTheirSheet()
{
    QFETCH(QString, kind);
    QWidget mainWindow;
    auto *search = new QLineEdit(&mainWindow);
    mainWindow.show();
    // The sheet is on the stack and has a parent, so it must be declared after mainWindow: it is
    // then destroyed first and leaves its parent's children. The other way round, mainWindow would
    // delete an object that `new` did not create.
    QDialog sheet(&mainWindow);
    auto *field = new QLineEdit(&sheet);
    sheet.open();
    sheet.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    field->setFocus();
    QtPrompter prompter(&mainWindow);

    QWidget *parent = nullptr;
    // T is plain QDialog here, which fits all three kinds of prompt but also the sheet. It must
    // therefore be armed after qWaitForWindowActive(), which handles events: an earlier timer
    // could tick while the sheet is the active modal window and reject the sheet instead of the
    // prompt.
    whenShown<QDialog>([&parent](QDialog *dialog) {
        parent = dialog->parentWidget();
        dialog->reject();
    });
    if (kind == QLatin1String("alert"))
        prompter.alert(Prompter::Style::warning, QStringLiteral("Titre"), QStringLiteral("Texte"));
    else if (kind == QLatin1String("ask"))
        prompter.ask(Prompter::Style::warning, QStringLiteral("Titre"), QStringLiteral("Texte"),
            { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
    else
        prompter.askText(QStringLiteral("Titre"), QStringLiteral("Texte"), QString());
    QCOMPARE(parent, &sheet);
    // Typing goes on in the sheet, not in the main window behind it.
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(!search->hasFocus());
}

VORN_WIDGET_TEST_MAIN(TestQtPrompterPanels)
#include "tst_QtPrompterPanels.moc"
