/*
 * Drives the category manager dialog with clicks and key presses, then compares the store's
 * categories, the strings in the list and the dialog's labels. Before each test, init() fills a
 * store in an isolated home and shows a dialog built on that store and a scripted prompter;
 * cleanup() takes them down in reverse. A test that leads to a question queues its answer first,
 * clicks, then reads back what was asked. select() goes through a real click on the list, so the
 * dialog learns of a selection the way it would from a user.
 */
#include "WidgetTestSupport.h"

#include "categories/ui/CategoryManagerDialog.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QTest>

#include <memory>

using namespace TestSupport;

// Qt Test runs each private slot as a test, except init(), cleanup() and the _data slots. init()
// and cleanup() also run around every data row, so a category added or deleted in one row is gone
// in the next.
class TestCategoryManagerDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opens_listsStoreOrderWithNothingSelected();
    void addButton_enabledOnlyForNonBlankText_data();
    void addButton_enabledOnlyForNonBlankText();
    void add_sendsTextAsTypedAndClearsField();
    void add_duplicateChangesNothingButClearsField();
    void returnInField_addsNothing();
    void subCategories_chainThroughSelectedEntries();
    void rename_data();
    void rename();
    void rename_keepsFormerNameSelected();
    void delete_answers_data();
    void delete_answers();
    void delete_parentKeepsSubCategories();
    void escape_closesSheet();
    void tab_visitsEachVisibleControlOnce_data();
    void tab_visitsEachVisibleControlOnce();
    void controls_haveFrenchNames();

private:
    QStringList listed() const;
    void select(const QString &name);

    // Declared in order of dependence: the dialog is built from the store and the prompter, and
    // the store from a path looked up while the isolated home exists. Members are destroyed from
    // the last to the first, which is the order cleanup() follows too.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<CategoryManagerDialog> m_view;
};

void TestCategoryManagerDialog::init()
{
    // Has to come before the path lookup on the next line, so that the lookup happens with the
    // isolated home in place.
    m_home = std::make_unique<IsolatedHome>();
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    m_store->load();
    // Both names go in before the dialog is built, so its opening list must already hold them. The
    // tests below count on them being there.
    m_store->addCategory(QStringLiteral("Travail"));
    m_store->addCategory(QStringLiteral("Loisirs"));
    m_prompter = std::make_unique<ScriptedPrompter>();
    m_view = std::make_unique<CategoryManagerDialog>(*m_store, *m_prompter);
    m_view->show();
}

void TestCategoryManagerDialog::cleanup()
{
    // An answer that was queued but not used fails the test here: it means the dialog did not ask
    // the question the test had prepared for.
    QVERIFY(m_prompter->allAnswered());
    // The dialog goes first because it was handed references to the store and the prompter.
    m_view.reset();
    m_prompter.reset();
    m_store.reset();
    m_home.reset();
    // With the dialog destroyed, any top-level window still visible is one that a test left open.
    QVERIFY(visibleTopLevels().isEmpty());
}

QStringList TestCategoryManagerDialog::listed() const
{
    // Reads the strings of the view's own model, not the store, so comparing the two shows whether
    // the dialog followed a change. The model must be a QStringListModel itself: with a proxy in
    // between, the cast would give null.
    return qobject_cast<QStringListModel *>(m_view->list()->model())->stringList();
}

// Selects by a mouse click and then checks that the dialog took the name over. A failed check
// leaves this helper, not the test that called it: the test is marked as failed but runs on.
void TestCategoryManagerDialog::select(const QString &name)
{
    const int row = static_cast<int>(listed().indexOf(name));
    QVERIFY2(row >= 0, qPrintable(name));
    const QModelIndex index = m_view->list()->model()->index(row, 0);
    // A row outside the visible part has a rectangle outside the viewport, and a click there would
    // miss it.
    m_view->list()->scrollTo(index);
    // visualRect() is in viewport coordinates, so the click is sent to the viewport and not to the
    // list widget around it.
    QTest::mouseClick(m_view->list()->viewport(), Qt::LeftButton, {}, m_view->list()->visualRect(index).center());
    QCOMPARE(m_view->selectedCategory(), name);
}

void TestCategoryManagerDialog::opens_listsStoreOrderWithNothingSelected()
{
    QCOMPARE(listed(), m_store->categories());
    // The dialog's remembered category and the view's selected rows are checked separately because
    // they can differ, as they do after a rename.
    QCOMPARE(m_view->selectedCategory(), std::nullopt);
    QVERIFY(m_view->list()->selectionModel()->selectedRows().isEmpty());
    // With nothing selected, a prompt stands in for the sub-category, rename and delete controls.
    // The selection further down must swap them.
    QCOMPARE(m_view->subCategoryPrompt()->text(), QStringLiteral("Sélectionnez une catégorie à gauche."));
    QVERIFY(m_view->subCategoryPrompt()->isVisible());
    QVERIFY(!m_view->newSubCategoryField()->isVisible());
    QCOMPARE(m_view->renamePrompt()->text(), QStringLiteral("Sélectionnez une catégorie pour la renommer."));
    QVERIFY(!m_view->renameButton()->isVisible());
    QCOMPARE(m_view->deletePrompt()->text(), QStringLiteral("Sélectionnez une catégorie à supprimer."));
    QVERIFY(!m_view->deleteButton()->isVisible());
    QCOMPARE(m_view->newCategoryField()->placeholderText(), QStringLiteral("Nom…"));
    QVERIFY(m_view->newCategoryField()->text().isEmpty());
    QVERIFY(m_view->minimumWidth() >= 700 && m_view->minimumHeight() >= 600);

    select(QStringLiteral("Travail"));
    QVERIFY(m_view->newSubCategoryField()->isVisible());
    QCOMPARE(m_view->newSubCategoryField()->placeholderText(), QStringLiteral("Sous-catégorie…"));
    QCOMPARE(m_view->renameButton()->text(), QStringLiteral("Renommer « Travail »"));
    QCOMPARE(m_view->deleteButton()->text(), QStringLiteral("Supprimer « Travail »"));
    QVERIFY(!m_view->renamePrompt()->isVisible());
}

void TestCategoryManagerDialog::addButton_enabledOnlyForNonBlankText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("spaces") << QStringLiteral("   ") << false;
    QTest::newRow("tabs and spaces") << QStringLiteral("\t \t") << false;
    QTest::newRow("name") << QStringLiteral("Maison") << true;
    // Enabling depends on whether anything but white space is left, so padding around a name does
    // not count against it.
    QTest::newRow("padded name") << QStringLiteral("  Maison ") << true;
}

void TestCategoryManagerDialog::addButton_enabledOnlyForNonBlankText()
{
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    m_view->newCategoryField()->setText(text);
    QCOMPARE(m_view->addCategoryButton()->isEnabled(), enabled);
    // The sub-category field is hidden until a category is selected, hence the click between the
    // two halves. Both fields follow the same rule.
    select(QStringLiteral("Travail"));
    m_view->newSubCategoryField()->setText(text);
    QCOMPARE(m_view->addSubCategoryButton()->isEnabled(), enabled);
}

void TestCategoryManagerDialog::add_sendsTextAsTypedAndClearsField()
{
    QTest::keyClicks(m_view->newCategoryField(), QStringLiteral("  Maison "));
    QTest::mouseClick(m_view->addCategoryButton(), Qt::LeftButton);
    // The padding is gone by the time the name is stored: "  Maison " is typed and "Maison" is
    // looked for. Clearing the field then disables the button again, as for any blank text.
    QVERIFY(m_store->categories().contains(QStringLiteral("Maison")));
    QCOMPARE(listed(), m_store->categories());
    QVERIFY(m_view->newCategoryField()->text().isEmpty());
    QVERIFY(!m_view->addCategoryButton()->isEnabled());
}

void TestCategoryManagerDialog::add_duplicateChangesNothingButClearsField()
{
    const QStringList before = m_store->categories();
    // init() has already added this name. The whole list is compared afterwards, so a changed
    // order would fail as well as a second entry. An empty field is therefore no sign that
    // something was added.
    m_view->newCategoryField()->setText(QStringLiteral("Travail"));
    QTest::mouseClick(m_view->addCategoryButton(), Qt::LeftButton);
    QCOMPARE(m_store->categories(), before);
    QVERIFY(m_view->newCategoryField()->text().isEmpty());
}

void TestCategoryManagerDialog::returnInField_addsNothing()
{
    const QStringList before = m_store->categories();
    m_view->newCategoryField()->setFocus();
    QTest::keyClicks(m_view->newCategoryField(), QStringLiteral("Maison"));
    // In a QDialog, Return in a line edit can press a default button, and the typed name has just
    // enabled the add button. Here the key must neither add the name, clear it nor close the
    // dialog.
    QTest::keyClick(m_view->newCategoryField(), Qt::Key_Return);
    QCOMPARE(m_store->categories(), before);
    QCOMPARE(m_view->newCategoryField()->text(), QStringLiteral("Maison"));
    QVERIFY(m_view->isVisible());
}

void TestCategoryManagerDialog::subCategories_chainThroughSelectedEntries()
{
    select(QStringLiteral("Travail"));
    m_view->newSubCategoryField()->setText(QStringLiteral("Clients"));
    QTest::mouseClick(m_view->addSubCategoryButton(), Qt::LeftButton);
    QVERIFY(listed().contains(QStringLiteral("Travail / Clients")));
    QVERIFY(m_view->newSubCategoryField()->text().isEmpty());
    // The list gained an entry, yet the parent stays selected, so further sub-categories can be
    // added to it without another click.
    QCOMPARE(m_view->selectedCategory(), QStringLiteral("Travail"));

    select(QStringLiteral("Travail / Clients"));
    QCOMPARE(m_view->renameButton()->text(), QStringLiteral("Renommer « Travail / Clients »"));
    // A sub-category is an entry named by its full path, so it can be a parent in turn: "Travail /
    // Clients" with "Export" gives "Travail / Clients / Export".
    m_view->newSubCategoryField()->setText(QStringLiteral("Export"));
    QTest::mouseClick(m_view->addSubCategoryButton(), Qt::LeftButton);
    QVERIFY(m_store->categories().contains(QStringLiteral("Travail / Clients / Export")));
    QCOMPARE(listed(), m_store->categories());
}

void TestCategoryManagerDialog::rename_data()
{
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("expected"); // empty: unchanged
    QTest::newRow("ok with new name") << std::optional<QString>(QStringLiteral("  Bureau\t"))
                                      << QStringLiteral("Bureau");
    QTest::newRow("ok unchanged") << std::optional<QString>(QStringLiteral("Travail")) << QString();
    QTest::newRow("ok blank") << std::optional<QString>(QStringLiteral("   ")) << QString();
    // An optional without a value stands for a cancelled question. The blank row differs: it is a
    // confirmed answer holding spaces, and it must leave the store alone just the same.
    QTest::newRow("cancel") << std::optional<QString>() << QString();
}

void TestCategoryManagerDialog::rename()
{
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, expected);
    const QStringList before = m_store->categories();
    select(QStringLiteral("Travail"));
    // Queued before the click, because the question is asked and answered while mouseClick() is
    // still running.
    m_prompter->answerText(answer);
    QTest::mouseClick(m_view->renameButton(), Qt::LeftButton);

    QCOMPARE(m_prompter->shown().size(), 1);
    const ScriptedPrompter::Shown &shown = m_prompter->shown().first();
    QCOMPARE(shown.kind, QStringLiteral("askText"));
    QCOMPARE(shown.title, QStringLiteral("Renommer la catégorie"));
    QCOMPARE(shown.text, QStringLiteral("Entrez le nouveau nom :"));
    if (expected.isEmpty()) {
        QCOMPARE(m_store->categories(), before);
    } else {
        QVERIFY(m_store->categories().contains(expected));
        QVERIFY(!m_store->categories().contains(QStringLiteral("Travail")));
    }
    QCOMPARE(listed(), m_store->categories());
    // Holds for all four rows, the successful rename included: the dialog goes on naming "Travail"
    // even when the store has "Bureau" instead.
    QCOMPARE(m_view->selectedCategory(), QStringLiteral("Travail"));
}

void TestCategoryManagerDialog::rename_keepsFormerNameSelected()
{
    select(QStringLiteral("Travail"));
    m_prompter->answerText(QStringLiteral("Bureau"));
    QTest::mouseClick(m_view->renameButton(), Qt::LeftButton);
    QVERIFY(listed().contains(QStringLiteral("Bureau")));
    // No row is called "Travail" any more, so the view has nothing to highlight, while the buttons
    // keep the former name until another entry is clicked.
    QVERIFY(m_view->list()->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(m_view->renameButton()->text(), QStringLiteral("Renommer « Travail »"));
    QCOMPARE(m_view->deleteButton()->text(), QStringLiteral("Supprimer « Travail »"));
    select(QStringLiteral("Bureau"));
    QCOMPARE(m_view->renameButton()->text(), QStringLiteral("Renommer « Bureau »"));
}

void TestCategoryManagerDialog::delete_answers_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("deleted");
    // The number is the position of the button in the question, checked below against the list
    // "Supprimer", "Annuler"; -1 stands for closing the question without choosing.
    QTest::newRow("Supprimer") << 0 << true;
    QTest::newRow("Annuler") << 1 << false;
    QTest::newRow("dismissed") << -1 << false;
}

void TestCategoryManagerDialog::delete_answers()
{
    QFETCH(int, button);
    QFETCH(bool, deleted);
    select(QStringLiteral("Loisirs"));
    m_prompter->answerButton(button);
    QTest::mouseClick(m_view->deleteButton(), Qt::LeftButton);

    const ScriptedPrompter::Shown &shown = m_prompter->shown().first();
    QCOMPARE(shown.kind, QStringLiteral("ask"));
    QCOMPARE(shown.style, Prompter::Style::warning);
    QCOMPARE(shown.title, QStringLiteral("Supprimer la catégorie « Loisirs » ?"));
    QCOMPARE(shown.text,
        QStringLiteral("Cette action supprimera la catégorie dans toutes les fiches qui l\u2019utilisent."));
    QCOMPARE(shown.buttons, (QStringList { QStringLiteral("Supprimer"), QStringLiteral("Annuler") }));
    QCOMPARE(m_store->categories().contains(QStringLiteral("Loisirs")), !deleted);
    QCOMPARE(listed(), m_store->categories());
    // A deletion clears the selection and brings the prompts back, unlike a rename, which keeps
    // the old name. Any other answer leaves the selection as it was.
    if (deleted) {
        QCOMPARE(m_view->selectedCategory(), std::nullopt);
        QVERIFY(m_view->deletePrompt()->isVisible());
        QVERIFY(m_view->subCategoryPrompt()->isVisible());
    } else {
        QCOMPARE(m_view->selectedCategory(), QStringLiteral("Loisirs"));
        QVERIFY(m_view->deleteButton()->isVisible());
    }
}

void TestCategoryManagerDialog::delete_parentKeepsSubCategories()
{
    // Added straight to the store while the dialog is open, so the last check also needs the list
    // to have caught up with a change the dialog did not make.
    m_store->addSubCategory(QStringLiteral("Travail"), QStringLiteral("Clients"));
    select(QStringLiteral("Travail"));
    m_prompter->answerButton(0);
    QTest::mouseClick(m_view->deleteButton(), Qt::LeftButton);
    QVERIFY(!listed().contains(QStringLiteral("Travail")));
    // Deleting removes the one entry with that exact name; an entry whose path starts with it
    // stays, even though its parent is gone.
    QVERIFY(listed().contains(QStringLiteral("Travail / Clients")));
}

void TestCategoryManagerDialog::escape_closesSheet()
{
    QCOMPARE(m_view->closeButton()->text(), QStringLiteral("Fermer"));
    m_view->newCategoryField()->setFocus();
    // The key goes to the field, as it would for someone typing, and has to get through to the
    // dialog from there.
    QTest::keyClick(m_view->newCategoryField(), Qt::Key_Escape);
    QVERIFY(!m_view->isVisible());
    QCOMPARE(m_view->result(), int(QDialog::Rejected));

    // Closing hides the dialog without destroying it, so it can be shown again to try the second
    // way out.
    m_view->show();
    QTest::mouseClick(m_view->closeButton(), Qt::LeftButton);
    QVERIFY(!m_view->isVisible());
}

void TestCategoryManagerDialog::tab_visitsEachVisibleControlOnce_data()
{
    QTest::addColumn<bool>("selected");
    QTest::newRow("nothing selected") << false;
    QTest::newRow("a category selected, names typed") << true;
}

void TestCategoryManagerDialog::tab_visitsEachVisibleControlOnce()
{
    QFETCH(bool, selected);
    // Keyboard focus needs an active window; without one, focusWidget() further down could be
    // null.
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    QList<QWidget *> expected { m_view->list(), m_view->newCategoryField() };
    if (selected) {
        select(QStringLiteral("Travail"));
        // Disabled buttons are skipped by Tab, so both fields need text before their add buttons
        // become stops. The row with nothing selected leaves the category field empty, and its
        // button is missing from the expected list.
        m_view->newCategoryField()->setText(QStringLiteral("Maison"));
        m_view->newSubCategoryField()->setText(QStringLiteral("Clients"));
        expected << m_view->addCategoryButton() << m_view->newSubCategoryField() << m_view->addSubCategoryButton()
                 << m_view->renameButton() << m_view->deleteButton();
    }
    expected << m_view->closeButton();

    m_view->list()->setFocus(Qt::TabFocusReason);
    QList<QWidget *> visited;
    // One step more than there are stops, to see the focus come round. With nothing selected there
    // are 3 stops (list, field, close) and 4 steps; with a selection, 8 stops and 9 steps.
    for (qsizetype i = 0; i <= expected.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        QVERIFY2(focused->isVisible(), focused->metaObject()->className());
        visited << focused;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // Round the sheet and back to the list: every stop is a control the user sees, once.
    QCOMPARE(visited, expected + QList<QWidget *> { m_view->list() });
}

void TestCategoryManagerDialog::controls_haveFrenchNames()
{
    // Makes the sub-category controls visible before their names are read.
    select(QStringLiteral("Travail"));
    // QAccessible keeps and owns the interfaces it returns, so there is nothing to delete here.
    const auto nameOf
        = [](QWidget *widget) { return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name); };
    QCOMPARE(nameOf(m_view->list()), QStringLiteral("Catégories existantes"));
    QCOMPARE(nameOf(m_view->newCategoryField()), QStringLiteral("Nom de la nouvelle catégorie"));
    QCOMPARE(nameOf(m_view->addCategoryButton()), QStringLiteral("Ajouter la catégorie"));
    QCOMPARE(nameOf(m_view->newSubCategoryField()), QStringLiteral("Nom de la sous-catégorie"));
    QCOMPARE(nameOf(m_view->addSubCategoryButton()), QStringLiteral("Ajouter la sous-catégorie"));
}

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
VORN_WIDGET_TEST_MAIN(TestCategoryManagerDialog)
#include "tst_CategoryManagerDialog.moc"
