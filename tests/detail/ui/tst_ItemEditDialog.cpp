/*
 * Opens the real dialog against an isolated home and a live link store, acts on its child widgets
 * by object name, then checks what the sheet shows, what the store holds and sometimes the bytes
 * on disk. Each test gets fresh services from init(), and cleanup() checks that scripted answers
 * were used up and no window is left showing. A typical test puts a fiche in the store, opens a
 * sheet on it, sets fields and clicks the save button. Prompts never wait for a person: the answer
 * has to be queued on the prompter before the click that raises the prompt.
 */
#include "WidgetTestSupport.h"

#include "detail/ui/ItemEditDialog.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using namespace TestSupport;

// The edit sheet driven through its fields: new and edited fiches, validation, choosers.
class TestItemEditDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, and again for each row
    // of a data-driven one, so no row sees the store of the row before it.
    void init();
    void cleanup();

    void newFiche_defaults_data();
    void newFiche_defaults();
    void editFiche_loadsStoredValues();
    void save_newFicheTrimmedWithStoredNotes();
    void save_editKeepsDateFavouriteAttachmentsAndRoundTripsNotes();
    void save_blankTitleOrLinkAlertsAndSavesNothing_data();
    void save_blankTitleOrLinkAlertsAndSavesNothing();
    void save_alertGivesFocusBackToFirstEmptyField_data();
    void save_alertGivesFocusBackToFirstEmptyField();
    void fields_namedByTheirLabels();
    void category_outsideListShowsNoSelectionAndIsKept();
    void category_chosenInMenuIsSaved();
    void linkType_switchKeepsPathAndChangesLinkBlock();
    void chooseTarget_folderAndFile_data();
    void chooseTarget_folderAndFile();
    void chooseTarget_cancelledChangesNothing();
    void keys_escapeCancelsReturnSaves();
    void save_ficheGoneFromStoreClosesWithoutChange();
    void save_unchangedFicheKeepsNoBreakSpaces_data();
    void save_unchangedFicheKeepsNoBreakSpaces();
    void noBreakSpaces_typedPastedAndCopiedAreKept();
    void save_duplicateAsksFirst_data();
    void save_duplicateAsksFirst();

private:
    // Without an item the sheet creates a new fiche; with one it edits the fiche of that id. The
    // caller owns the sheet, so it is destroyed when the test function returns.
    std::unique_ptr<ItemEditDialog> openSheet(std::optional<LinkItem> item = std::nullopt);
    LinkItem storedFiche();
    // Looks through all descendants for a widget with both the object name and the type T. A miss
    // aborts through qFatal because QVERIFY expands to a plain return, which does not compile in a
    // function that returns a value.
    template <typename T> T *child(QWidget *view, const char *name)
    {
        T *widget = view->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    // Finds a link type button by its visible text, so rewording a label in the dialog breaks the
    // tests that use it.
    QAbstractButton *segment(ItemEditDialog *view, const QString &label);

    // Declared before m_app so that, members being destroyed in reverse order, the services still
    // go first if cleanup() did not release them.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
};

void TestItemEditDialog::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = std::make_unique<WindowServices>();
}

void TestItemEditDialog::cleanup()
{
    // Must come before the reset, since the prompter belongs to m_app. An answer left over means
    // the dialog did not ask a question the test had counted on.
    QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
    // Reverse of the order in init(): the store's data file lies in the isolated home, so the
    // services are released while that home still exists.
    m_app.reset();
    m_home.reset();
    // Sheets held by a test's local pointers are already destroyed by now, so a window still
    // visible here is one that escaped its owner.
    QVERIFY(visibleTopLevels().isEmpty());
}

std::unique_ptr<ItemEditDialog> TestItemEditDialog::openSheet(std::optional<LinkItem> item)
{
    // The sheet works on its own LinkItem, so a test can change the store behind an open sheet and
    // see how saving copes.
    auto view = std::make_unique<ItemEditDialog>(m_app->services(), std::move(item));
    // open() shows the dialog and returns at once, where exec() would block in its own event loop
    // and the test could not go on to drive the fields.
    view->open();
    return view;
}

// Fills even the fields the sheet has no widget for here, such as date, favourite and attachments,
// with non-default values, so a save that drops one is noticed. The returned item serves as the
// baseline for comparison.
LinkItem TestItemEditDialog::storedFiche()
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Rapport annuel");
    item.path = QStringLiteral("/home/u/rapport.pdf");
    item.category = fallbackCategory();
    item.notes = notesToHTML(QStringLiteral("ligne une\nligne deux"));
    // The fractional seconds make a date that loses precision on the way through an edit compare
    // unequal.
    item.createdAt = Timestamp::fromReferenceSeconds(123456.789);
    item.isFavorite = true;
    item.attachments = { Attachment { QUuid::createUuid(), QStringLiteral("a.txt"), QStringLiteral("/x/a.txt") } };
    item.kind = LinkKind::file;
    m_app->store().addItem(item);
    return item;
}

QAbstractButton *TestItemEditDialog::segment(ItemEditDialog *view, const QString &label)
{
    // The search is confined to the link type control, so a button elsewhere in the sheet with the
    // same text cannot be picked.
    for (QAbstractButton *button : child<QWidget>(view, "linkTypeControl")->findChildren<QAbstractButton *>()) {
        if (button->text() == label)
            return button;
    }
    qFatal("no segment");
}

void TestItemEditDialog::newFiche_defaults_data()
{
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QString>("category");
    QTest::newRow("first of the list") << QStringList { "Achats", "Travail" } << "Achats";
    // With no category to offer, the new fiche still gets a category name instead of an empty one.
    QTest::newRow("empty list") << QStringList {} << "Sans catégorie";
}

void TestItemEditDialog::newFiche_defaults()
{
    QFETCH(QStringList, categories);
    QFETCH(QString, category);
    // The list is set before the sheet opens, so the default category is worked out from this
    // row's categories.
    m_app->store().replaceAll({}, categories, std::nullopt);
    auto view = openSheet();
    QCOMPARE(child<QLabel>(view.get(), "sheetTitle")->text(), QStringLiteral("Nouvelle fiche"));
    QCOMPARE(child<QPushButton>(view.get(), "saveButton")->text(), QStringLiteral("Ajouter"));
    QCOMPARE(child<QPushButton>(view.get(), "cancelButton")->text(), QStringLiteral("Annuler"));
    QCOMPARE(child<QLineEdit>(view.get(), "titleField")->placeholderText(), QStringLiteral("Titre de la fiche"));
    QCOMPARE(child<QLineEdit>(view.get(), "pathField")->text(), QString());
    QCOMPARE(child<QLineEdit>(view.get(), "pathField")->placeholderText(), QStringLiteral("https://…"));
    QCOMPARE(view->linkKind(), LinkKind::url);
    QVERIFY(segment(view.get(), QStringLiteral("Lien Internet"))->isChecked());
    QCOMPARE(view->category(), category);
    QStringList segments;
    for (QAbstractButton *b : child<QWidget>(view.get(), "linkTypeControl")->findChildren<QAbstractButton *>())
        segments << b->text();
    QCOMPARE(segments, (QStringList { "Lien Internet", "Fichier local", "Dossier" }));
    QCOMPARE(child<QWidget>(view.get(), "linkTypeControl")->width(), 320);

    // Only title and link are filled in, so the category that reaches the store is the default and
    // not a choice made in the menu.
    child<QLineEdit>(view.get(), "titleField")->setText(QStringLiteral("Site"));
    child<QLineEdit>(view.get(), "pathField")->setText(QStringLiteral("https://example.org"));
    child<QPushButton>(view.get(), "saveButton")->click();
    QCOMPARE(m_app->store().items().size(), 1);
    QCOMPARE(m_app->store().items().first().category, category);
    QCOMPARE(m_app->store().categories(), categories); // the category is not added to the list
}

void TestItemEditDialog::editFiche_loadsStoredValues()
{
    const LinkItem item = storedFiche();
    auto view = openSheet(item);
    QCOMPARE(child<QLabel>(view.get(), "sheetTitle")->text(), QStringLiteral("Modifier la fiche"));
    QCOMPARE(child<QPushButton>(view.get(), "saveButton")->text(), QStringLiteral("Enregistrer"));
    QCOMPARE(child<QLineEdit>(view.get(), "titleField")->text(), item.title);
    QCOMPARE(child<QLineEdit>(view.get(), "pathField")->text(), item.path);
    QCOMPARE(child<QPlainTextEdit>(view.get(), "notesEditor")->toPlainText(), QStringLiteral("ligne une\nligne deux"));
    QCOMPARE(view->linkKind(), LinkKind::file);
    QCOMPARE(child<QLabel>(view.get(), "linkLabel")->text(), QStringLiteral("Fichier local"));
    QCOMPARE(child<QComboBox>(view.get(), "categoryMenu")->currentText(), fallbackCategory());
}

void TestItemEditDialog::save_newFicheTrimmedWithStoredNotes()
{
    auto view = openSheet();
    QSignalSpy accepted(view.get(), &QDialog::accepted);
    // Taken before the save so the creation date can be bracketed between this moment and the
    // check below, without needing a fixed clock.
    const Timestamp before = Timestamp::now();
    child<QLineEdit>(view.get(), "titleField")->setText(QStringLiteral(" \tMon site\u00a0 "));
    child<QLineEdit>(view.get(), "pathField")->setText(QStringLiteral("\t https://example.org/a  "));
    child<QPlainTextEdit>(view.get(), "notesEditor")->setPlainText(QStringLiteral("première\n<b>seconde</b>"));
    child<QPushButton>(view.get(), "saveButton")->click();
    QCOMPARE(accepted.count(), 1);
    QVERIFY(!view->isVisible());
    QCOMPARE(m_app->store().items().size(), 1);
    const LinkItem saved = m_app->store().items().first();
    QCOMPARE(saved.title, QStringLiteral("Mon site"));
    QCOMPARE(saved.path, QStringLiteral("https://example.org/a"));
    // Notes go between a fixed prefix and suffix with the line feed turned into <br>, while the
    // typed <b> tags pass through unescaped. Comparing UTF-8 bytes also pins down the encoding of
    // "première".
    QCOMPARE(saved.notes->toUtf8(),
        storedNotesPrefix().toUtf8() + "première<br><b>seconde</b>" + storedNotesSuffix().toUtf8());
    QCOMPARE(saved.kind, LinkKind::url);
    QVERIFY(!saved.isFavorite);
    QVERIFY(saved.attachments.isEmpty());
    QVERIFY(saved.createdAt >= before && saved.createdAt <= Timestamp::now());
    // 32 hexadecimal digits and 4 hyphens make 36 characters. A null UUID prints at the same
    // length, which is why the isNull() check follows.
    QCOMPARE(saved.id.toString(QUuid::WithoutBraces).size(), 36);
    QVERIFY(!saved.id.isNull());
    // Empty notes are stored as the empty paragraph, never left absent.
    auto second = openSheet();
    child<QLineEdit>(second.get(), "titleField")->setText(QStringLiteral("B"));
    // A different address from the first fiche; the same one would raise the duplicate question,
    // and no answer is queued for it.
    child<QLineEdit>(second.get(), "pathField")->setText(QStringLiteral("https://b.org"));
    child<QPushButton>(second.get(), "saveButton")->click();
    QCOMPARE(m_app->store().items().last().notes, storedNotesPrefix() + storedNotesSuffix());
}

void TestItemEditDialog::save_editKeepsDateFavouriteAttachmentsAndRoundTripsNotes()
{
    const LinkItem item = storedFiche();
    auto view = openSheet(item);
    child<QLineEdit>(view.get(), "titleField")->setText(QStringLiteral("Rapport 2026 "));
    // The empty line in the middle matters: two line feeds in a row must come back as two, not be
    // merged into one break.
    child<QPlainTextEdit>(view.get(), "notesEditor")->setPlainText(QStringLiteral("un\ndeux\n\ntrois"));
    segment(view.get(), QStringLiteral("Dossier"))->click();
    child<QPushButton>(view.get(), "saveButton")->click();
    // Still one fiche: saving an edit replaces the entry with the same id instead of adding a
    // second one.
    QCOMPARE(m_app->store().items().size(), 1);
    const LinkItem saved = *m_app->store().item(item.id);
    QCOMPARE(saved.title, QStringLiteral("Rapport 2026"));
    QCOMPARE(saved.kind, LinkKind::directory);
    QCOMPARE(saved.createdAt, item.createdAt);
    QCOMPARE(saved.isFavorite, true);
    QCOMPARE(saved.attachments, item.attachments);
    QCOMPARE(saved.notes, notesToHTML(QStringLiteral("un\ndeux\n\ntrois")));
    // Reopened, the editor shows the lines as typed.
    auto again = openSheet(saved);
    QCOMPARE(child<QPlainTextEdit>(again.get(), "notesEditor")->toPlainText(), QStringLiteral("un\ndeux\n\ntrois"));
    again->reject();
}

void TestItemEditDialog::save_blankTitleOrLinkAlertsAndSavesNothing_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::newRow("title of spaces") << "   \t "
                                     << "https://example.org";
    QTest::newRow("empty title") << ""
                                 << "https://example.org";
    // U+2003 is an em space, so a link made only of Unicode white space counts as blank too.
    QTest::newRow("link of spaces") << "Titre"
                                    << " \u2003 ";
    QTest::newRow("both empty") << ""
                                << "";
}

void TestItemEditDialog::save_blankTitleOrLinkAlertsAndSavesNothing()
{
    QFETCH(QString, title);
    QFETCH(QString, path);
    auto view = openSheet();
    // Pending writes are forced out first so that the bytes read next are a settled baseline;
    // otherwise a late write of earlier state could look like a change made by the refused save.
    QVERIFY(m_app->store().flush());
    const QByteArray before = readFile(m_home->dataFile());
    child<QLineEdit>(view.get(), "titleField")->setText(title);
    child<QLineEdit>(view.get(), "pathField")->setText(path);
    // Announced before the click, because the alert is raised while click() is still running.
    m_app->prompter().expectAlerts();
    child<QPushButton>(view.get(), "saveButton")->click();
    QCOMPARE(m_app->prompter().shown().size(), 1);
    QCOMPARE(m_app->prompter().shown().first().title, QStringLiteral("Champs requis"));
    QCOMPARE(m_app->prompter().shown().first().text, QStringLiteral("Le titre et le lien ne doivent pas être vides."));
    QCOMPARE(m_app->prompter().shown().first().buttons, QStringList { QStringLiteral("OK") });
    QVERIFY(view->isVisible());
    QCOMPARE(child<QLineEdit>(view.get(), "titleField")->text(), title); // everything typed stays
    QVERIFY(m_app->store().items().isEmpty());
    // Without this flush, a fiche wrongly saved could still be waiting in memory and the file
    // comparison would pass for the wrong reason.
    QVERIFY(m_app->store().flush());
    QCOMPARE(readFile(m_home->dataFile()), before);
    view->reject();
}

void TestItemEditDialog::save_alertGivesFocusBackToFirstEmptyField_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("focused");
    QTest::newRow("empty title") << ""
                                 << "https://example.org"
                                 << "titleField";
    QTest::newRow("empty link") << "Titre"
                                << " "
                                << "pathField";
    // When both fields are blank, the title wins because it is the first of the two.
    QTest::newRow("both empty, the title first") << " "
                                                 << ""
                                                 << "titleField";
}

void TestItemEditDialog::save_alertGivesFocusBackToFirstEmptyField()
{
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QString, focused);
    auto view = openSheet();
    view->activateWindow();
    // Qt reports a focus widget only for the active window, so the focus checks below mean nothing
    // until the window system has activated the sheet.
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    child<QLineEdit>(view.get(), "titleField")->setText(title);
    child<QLineEdit>(view.get(), "pathField")->setText(path);
    m_app->prompter().expectAlerts();
    // Clicked, the button takes the focus, as with the mouse.
    QTest::mouseClick(child<QPushButton>(view.get(), "saveButton"), Qt::LeftButton);
    QCOMPARE(m_app->prompter().shown().size(), 1);

    QWidget *field = child<QLineEdit>(view.get(), qPrintable(focused));
    QCOMPARE(QApplication::focusWidget(), field);
    // Typing through the focus widget shows that the field really takes keys after the alert. Only
    // the ending is checked, as the field may already hold a blank: " " may become " x".
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
    QVERIFY(qobject_cast<QLineEdit *>(field)->text().endsWith(QLatin1Char('x')));
    QSignalSpy rejected(view.get(), &QDialog::rejected);
    // Escape pressed in the refocused field must still close the sheet, so the alert has not left
    // the keyboard handling in a different state.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!view->isVisible());
    QVERIFY(m_app->store().items().isEmpty());
}

void TestItemEditDialog::fields_namedByTheirLabels()
{
    auto view = openSheet();
    // Reads the name that a screen reader would announce, which can be missing or stale even when
    // the visible label is right.
    const auto nameOf
        = [](QWidget *widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name); };
    QCOMPARE(nameOf(child<QLineEdit>(view.get(), "titleField")), QStringLiteral("Titre"));
    QCOMPARE(nameOf(child<QPlainTextEdit>(view.get(), "notesEditor")), QStringLiteral("Notes"));
    // The link field is named after the link type shown.
    QCOMPARE(nameOf(child<QLineEdit>(view.get(), "pathField")), QStringLiteral("URL du site"));
    segment(view.get(), QStringLiteral("Dossier"))->click();
    QCOMPARE(nameOf(child<QLineEdit>(view.get(), "pathField")), QStringLiteral("Dossier"));
    view->reject();
}

void TestItemEditDialog::category_outsideListShowsNoSelectionAndIsKept()
{
    LinkItem item = storedFiche();
    // Gives the fiche a category that the list does not contain, as an old fiche might have, then
    // reads it back so the sheet opens on the updated copy.
    m_app->store().updateItem(item.id, item.title, item.path, QStringLiteral("Ancienne"), item.notes, item.kind);
    item = *m_app->store().item(item.id);
    auto view = openSheet(item);
    QComboBox *menu = child<QComboBox>(view.get(), "categoryMenu");
    // Index -1 is Qt's value for no selection. The menu must not fall back to its first entry,
    // since the save below would then silently replace "Ancienne" with it.
    QCOMPARE(menu->currentIndex(), -1);
    QCOMPARE(menu->count(), static_cast<int>(m_app->store().categories().size()));
    child<QPushButton>(view.get(), "saveButton")->click();
    QCOMPARE(m_app->store().item(item.id)->category, QStringLiteral("Ancienne"));
}

void TestItemEditDialog::category_chosenInMenuIsSaved()
{
    m_app->store().addCategory(QStringLiteral("Travail"));
    m_app->store().addSubCategory(QStringLiteral("Travail"), QStringLiteral("Projets"));
    const LinkItem item = storedFiche();
    auto view = openSheet(item);
    QComboBox *menu = child<QComboBox>(view.get(), "categoryMenu");
    QStringList offered;
    for (int i = 0; i < menu->count(); ++i)
        offered << menu->itemText(i);
    // The menu offers exactly the store's list in the same order, subcategories included, written
    // as "Travail / Projets".
    QCOMPARE(offered, m_app->store().categories());
    const int index = menu->findText(QStringLiteral("Travail / Projets"));
    QVERIFY(index >= 0);
    menu->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the user, so
    // the test has to emit it for the dialog to see a choice.
    emit menu->activated(index); // as the user's choice in the pop-up reports it
    child<QPushButton>(view.get(), "saveButton")->click();
    QCOMPARE(m_app->store().item(item.id)->category, QStringLiteral("Travail / Projets"));
}

void TestItemEditDialog::linkType_switchKeepsPathAndChangesLinkBlock()
{
    auto view = openSheet();
    QLineEdit *path = child<QLineEdit>(view.get(), "pathField");
    QPushButton *choose = child<QPushButton>(view.get(), "chooseButton");
    // Neither a URL nor an absolute path, so the text would fit none of the link types; it must
    // still stay untouched at every switch.
    path->setText(QStringLiteral("quelque chose"));
    struct Row {
        const char *segment, *label, *placeholder;
        bool chooser;
    };
    // A new sheet starts on the Internet link, so that row comes last: the first click is then a
    // real change, and the last one checks that the chooser button is hidden again.
    for (const Row &row : { Row { "Fichier local", "Fichier local", "Chemin du fichier", true },
             Row { "Dossier", "Dossier", "Chemin du dossier", true },
             Row { "Lien Internet", "URL du site", "https://…", false } }) {
        segment(view.get(), QString::fromUtf8(row.segment))->click();
        QCOMPARE(child<QLabel>(view.get(), "linkLabel")->text(), QString::fromUtf8(row.label));
        QCOMPARE(path->placeholderText(), QString::fromUtf8(row.placeholder));
        QCOMPARE(choose->isVisible(), row.chooser);
        QCOMPARE(path->text(), QStringLiteral("quelque chose"));
    }
    QCOMPARE(choose->text(), QStringLiteral("Choisir…"));
    view->reject();
}

void TestItemEditDialog::chooseTarget_folderAndFile_data()
{
    QTest::addColumn<QString>("segmentLabel");
    QTest::addColumn<bool>("directories");
    QTest::addColumn<LinkKind>("kind");
    QTest::newRow("folder") << "Dossier" << true << LinkKind::directory;
    QTest::newRow("file") << "Fichier local" << false << LinkKind::file;
}

void TestItemEditDialog::chooseTarget_folderAndFile()
{
    QFETCH(QString, segmentLabel);
    QFETCH(bool, directories);
    QFETCH(LinkKind, kind);
    auto view = openSheet();
    segment(view.get(), segmentLabel)->click();
    // The test never creates this folder; the path is only the answer the scripted panel returns,
    // with a space in it to show that it is taken over unchanged.
    const QString chosen = m_home->root() + QStringLiteral("/Mes documents");
    m_app->prompter().answerFile(chosen);
    child<QPushButton>(view.get(), "chooseButton")->click();
    const Prompter::FilePanel &panel = m_app->prompter().shown().last().panel;
    // The link type decides whether the panel picks folders or files. It is also what gets saved,
    // as the same type is checked on the sheet and then in the store.
    QCOMPARE(panel.directories, directories);
    QVERIFY(panel.title.isEmpty() && panel.nameFilters.isEmpty());
    QCOMPARE(child<QLineEdit>(view.get(), "pathField")->text(), chosen);
    QCOMPARE(view->linkKind(), kind);
    child<QLineEdit>(view.get(), "titleField")->setText(QStringLiteral("Docs"));
    child<QPushButton>(view.get(), "saveButton")->click();
    QCOMPARE(m_app->store().items().first().kind, kind);
    QCOMPARE(m_app->store().items().first().path, chosen);
}

void TestItemEditDialog::chooseTarget_cancelledChangesNothing()
{
    auto view = openSheet();
    segment(view.get(), QStringLiteral("Fichier local"))->click();
    child<QLineEdit>(view.get(), "pathField")->setText(QStringLiteral("/avant"));
    // An answer of nullopt plays the user closing the panel without choosing, which must not blank
    // the path already typed.
    m_app->prompter().answerFile(std::nullopt);
    child<QPushButton>(view.get(), "chooseButton")->click();
    QCOMPARE(child<QLineEdit>(view.get(), "pathField")->text(), QStringLiteral("/avant"));
    QCOMPARE(view->linkKind(), LinkKind::file);
    view->reject();
}

void TestItemEditDialog::keys_escapeCancelsReturnSaves()
{
    auto cancelled = openSheet();
    // Both fields are valid, so the empty store after Escape shows that the sheet discards its
    // contents and was not merely stopped by validation.
    child<QLineEdit>(cancelled.get(), "titleField")->setText(QStringLiteral("Titre"));
    child<QLineEdit>(cancelled.get(), "pathField")->setText(QStringLiteral("https://a.org"));
    QSignalSpy rejected(cancelled.get(), &QDialog::rejected);
    QTest::keyClick(child<QLineEdit>(cancelled.get(), "titleField"), Qt::Key_Escape);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(m_app->store().items().isEmpty());

    auto saved = openSheet();
    child<QLineEdit>(saved.get(), "titleField")->setText(QStringLiteral("Titre"));
    // The same address can be used again without a duplicate question because the first sheet was
    // cancelled and stored nothing.
    child<QLineEdit>(saved.get(), "pathField")->setText(QStringLiteral("https://a.org"));
    // Return in the notes is a line break, not a save.
    QTest::keyClick(child<QPlainTextEdit>(saved.get(), "notesEditor"), Qt::Key_Return);
    QVERIFY(m_app->store().items().isEmpty());
    // From a single-line field, Return does save. The sheet closes even though the key pressed in
    // the notes has already added a line there.
    QTest::keyClick(child<QLineEdit>(saved.get(), "pathField"), Qt::Key_Return);
    QCOMPARE(m_app->store().items().size(), 1);
    QVERIFY(!saved->isVisible());
}

void TestItemEditDialog::save_ficheGoneFromStoreClosesWithoutChange()
{
    const LinkItem item = storedFiche();
    auto view = openSheet(item);
    // Empties the store while the sheet is open, so the id it is editing no longer exists when it
    // saves.
    m_app->store().replaceAll({}, { fallbackCategory() }, std::nullopt);
    QVERIFY(m_app->store().flush());
    const QByteArray before = readFile(m_home->dataFile());
    QSignalSpy accepted(view.get(), &QDialog::accepted);
    child<QPushButton>(view.get(), "saveButton")->click();
    // The sheet closes as accepted although there is nothing to update; it must neither bring the
    // removed fiche back nor rewrite the file.
    QCOMPARE(accepted.count(), 1);
    QVERIFY(m_app->store().items().isEmpty());
    QVERIFY(m_app->store().flush());
    QCOMPARE(readFile(m_home->dataFile()), before);
}

void TestItemEditDialog::save_unchangedFicheKeepsNoBreakSpaces_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved"); // the stored notes after "Enregistrer"
    // Mixes U+00A0 with U+202F, the narrow no-break space, and adds a line feed, so that each
    // character has to survive the trip through the editor.
    const QString french = QStringLiteral("Prix\u00a0: 5\u00a0€\n« oui\u00a0» ; non\u202f!");
    QTest::newRow("as typed") << notesToHTML(french) << notesToHTML(french);
    // Three spellings of one character, &nbsp;, &#160; and &#xA0;, are all read as U+00A0 and come
    // out as the literal character, so here the saved notes differ from the stored ones.
    QTest::newRow("written as references") << "<p>Prix&nbsp;: 5&#160;€ « oui&#xA0;»</p>"
                                           << notesToHTML(QStringLiteral("Prix\u00a0: 5\u00a0€ « oui\u00a0»"));
    // Notes keep a no-break space at either end, whereas a title is trimmed of it.
    QTest::newRow("at the ends") << notesToHTML(QStringLiteral("\u00a0retrait\u00a0"))
                                 << notesToHTML(QStringLiteral("\u00a0retrait\u00a0"));
    QTest::newRow("beside markup") << notesToHTML(QStringLiteral("<b>Note</b>\u00a0: voir\u00a0<i>ici</i>"))
                                   << notesToHTML(QStringLiteral("<b>Note</b>\u00a0: voir\u00a0<i>ici</i>"));
}

void TestItemEditDialog::save_unchangedFicheKeepsNoBreakSpaces()
{
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    LinkItem item = storedFiche();
    m_app->store().updateItem(item.id, QStringLiteral("Rapport\u00a0: 2026"),
        QStringLiteral("/home/u/Mes\u00a0documents/r.pdf"), item.category, stored, item.kind);
    item = *m_app->store().item(item.id);
    auto view = openSheet(item);
    child<QPushButton>(view.get(), "saveButton")->click();
    QVERIFY(!view->isVisible());
    QVERIFY(m_app->store().flush());
    // A second store loaded from disk checks what was written and can be read again, not just what
    // the first store holds in memory.
    LinkStore reread(Paths::applicationSupportDirectory());
    reread.load();
    const LinkItem *written = reread.item(item.id);
    QVERIFY(written);
    QCOMPARE(written->notes, saved);
    QCOMPARE(written->title, QStringLiteral("Rapport\u00a0: 2026"));
    QCOMPARE(written->path, QStringLiteral("/home/u/Mes\u00a0documents/r.pdf"));
}

void TestItemEditDialog::noBreakSpaces_typedPastedAndCopiedAreKept()
{
    const LinkItem item = storedFiche();
    auto view = openSheet(item);
    QLineEdit *title = child<QLineEdit>(view.get(), "titleField");
    QLineEdit *path = child<QLineEdit>(view.get(), "pathField");
    QPlainTextEdit *notes = child<QPlainTextEdit>(view.get(), "notesEditor");
    title->clear();
    QTest::keyClicks(title, QStringLiteral("Note\u00a0: vu"));
    path->clear();
    QTest::keyClicks(path, QStringLiteral("/home/u/Mes\u00a0documents"));
    notes->clear();
    QTest::keyClicks(notes, QStringLiteral("Prix\u00a0: 5"));
    QTest::keyClick(notes, Qt::Key_Return);
    // Pasting takes another route into the editor than typed keys do, so it is checked separately
    // for lost no-break spaces.
    QGuiApplication::clipboard()->setText(QStringLiteral("« collé\u00a0»"));
    notes->paste();
    // Shift+Return puts a line separator inside the paragraph; it is saved as a line feed.
    QTest::keyClick(notes, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(notes, QStringLiteral("fin\u00a0!"));
    // Return, the end of the paste and Shift+Return leave three lines, and both kinds of break are
    // expected as a plain line feed.
    const QString typed = QStringLiteral("Prix\u00a0: 5\n« collé\u00a0»\nfin\u00a0!");

    notes->selectAll();
    notes->copy();
    // Qt's toPlainText() turns no-break spaces into ordinary ones, so a copy built on it would
    // fail here; the clipboard must carry the characters as typed.
    QCOMPARE(QGuiApplication::clipboard()->text(), typed);

    child<QPushButton>(view.get(), "saveButton")->click();
    const LinkItem saved = *m_app->store().item(item.id);
    QCOMPARE(saved.title, QStringLiteral("Note\u00a0: vu"));
    QCOMPARE(saved.path, QStringLiteral("/home/u/Mes\u00a0documents"));
    QCOMPARE(saved.notes, notesToHTML(typed));
    // Reopened, the editor shows them again.
    auto again = openSheet(saved);
    // toRawText() is used because toPlainText() would hide a lost no-break space. It shows
    // paragraph breaks as U+2029, and the Shift+Return break is now one as well, since it was
    // stored as a line feed.
    QCOMPARE(child<QPlainTextEdit>(again.get(), "notesEditor")->document()->toRawText(),
        QStringLiteral("Prix\u00a0: 5\u2029« collé\u00a0»\u2029fin\u00a0!"));
    again->reject();
}

void TestItemEditDialog::save_duplicateAsksFirst_data()
{
    QTest::addColumn<bool>("editing"); // an edit of the stored fiche, else a new fiche
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("asks");
    QTest::newRow("new fiche, same normalised address") << false << "HTTPS://Exemple.org:443" << true;
    QTest::newRow("new fiche, other address") << false << "https://exemple.org/autre" << false;
    QTest::newRow("edit changes path to the other's") << true << "https://exemple.org/" << true;
    // The fiche being edited is itself in the store with this address, so it must not be reported
    // as its own duplicate.
    QTest::newRow("edit keeps its own path") << true << "https://moi.example/" << false;
}

void TestItemEditDialog::save_duplicateAsksFirst()
{
    QFETCH(bool, editing);
    QFETCH(QString, path);
    QFETCH(bool, asks);
    LinkItem other;
    other.id = QUuid::createUuid();
    other.title = QStringLiteral("Exemple");
    other.path = QStringLiteral("https://exemple.org/");
    other.category = fallbackCategory();
    m_app->store().addItem(other);
    // Copied from the other fiche and then given its own id, title and path, so the two differ in
    // nothing that could confuse the duplicate check.
    LinkItem own = other;
    own.id = QUuid::createUuid();
    own.title = QStringLiteral("Moi");
    own.path = QStringLiteral("https://moi.example/");
    m_app->store().addItem(own);
    const auto before = m_app->store().items();

    // The answers are button positions: 1 is "Annuler", 0 is "Enregistrer". Cancelling goes first
    // because it leaves the store as it was, so the second pass starts from the same two fiches.
    for (const int answer : { 1, 0 }) {
        auto view = openSheet(editing ? std::optional<LinkItem>(own) : std::nullopt);
        child<QLineEdit>(view.get(), "titleField")->setText(QStringLiteral("Nouveau"));
        child<QLineEdit>(view.get(), "pathField")->setText(path);
        if (asks)
            m_app->prompter().answerButton(answer);
        // The prompter keeps its prompts across passes, so the count before the click is what
        // shows whether this save raised one.
        const qsizetype shown = m_app->prompter().shown().size();
        child<QPushButton>(view.get(), "saveButton")->click();
        if (!asks) {
            QCOMPARE(m_app->prompter().shown().size(), shown);
            QVERIFY(!view->isVisible());
            // Without a question there is no second answer to try, and the fiche has now been
            // saved, so one pass completes the row.
            return;
        }
        const auto &question = m_app->prompter().shown().last();
        QCOMPARE(question.title, QStringLiteral("Cette adresse est déjà dans « Exemple ». Enregistrer quand même ?"));
        QCOMPARE(question.buttons, (QStringList { QStringLiteral("Enregistrer"), QStringLiteral("Annuler") }));
        if (answer == 1) {
            // "Annuler": the sheet stays as it was, nothing saved.
            QVERIFY(view->isVisible());
            QCOMPARE(child<QLineEdit>(view.get(), "titleField")->text(), QStringLiteral("Nouveau"));
            QCOMPARE(child<QLineEdit>(view.get(), "pathField")->text(), path);
            QCOMPARE(m_app->store().items(), before);
        } else {
            QVERIFY(!view->isVisible());
            // Two fiches become three for a new one and stay two for an edit.
            QCOMPARE(m_app->store().items().size(), before.size() + (editing ? 0 : 1));
            QVERIFY(std::any_of(m_app->store().items().cbegin(), m_app->store().items().cend(),
                [&](const LinkItem &i) { return i.title == u"Nouveau" && i.path == path; }));
        }
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included at the
// end, after the full class definition.
VORN_WIDGET_TEST_MAIN(TestItemEditDialog)
#include "tst_ItemEditDialog.moc"
