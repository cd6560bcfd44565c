/*
 * Runs the detail pane and the edit sheet as the content view hosts them, from selection to
 * editing, deletion and creation. Setup builds the home, then the services, then the view, and
 * installs the detail hooks before a test touches the view. The tests set the view's selection or
 * editing context, click the buttons of the widgets that appear, and then check both the store and
 * the view's own state. Teardown runs in the reverse order and expects no window to be left
 * visible.
 */
#include "WidgetTestSupport.h"

#include "detail/ui/DetailHooks.h"
#include "detail/ui/DetailPane.h"
#include "detail/ui/ItemEditDialog.h"
#include "mainwindow/ui/ContentView.h"
#include "records/LinkStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

using namespace TestSupport;

// The detail pane and the edit sheet inside the main window.
class TestDetailHooks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void selection_showsPaneThatEditsAndCloses();
    void paneDelete_clearsSelection();
    void newFiche_sheetAddsAndCloses();

private:
    LinkItem addFiche(const QString &title);
    template <typename T> T *child(QWidget *parent, const char *name)
    {
        // Lookup is by object name and type together; a miss aborts the whole run through qFatal,
        // so callers can use the result without a null check.
        T *widget = parent->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    std::unique_ptr<ContentView> m_view;
};

void TestDetailHooks::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = std::make_unique<WindowServices>();
    m_view = std::make_unique<ContentView>(m_app->services());
    ContentViewHooks hooks;
    DetailHooks::install(hooks);
    m_view->setHooks(hooks);
}

void TestDetailHooks::cleanup()
{
    // Checked first, because the prompter belongs to the services that are destroyed two lines
    // below.
    QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
    m_view.reset();
    m_app.reset();
    m_home.reset();
    // Widgets released with deleteLater wait for an event loop that no longer runs here;
    // delivering their deletion now keeps them out of the check for visible windows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(visibleTopLevels().isEmpty());
}

LinkItem TestDetailHooks::addFiche(const QString &title)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://example.org/") + title;
    item.category = fallbackCategory();
    m_app->store().addItem(item);
    // As the store holds it, stamped.
    return *m_app->store().item(item.id);
}

void TestDetailHooks::selection_showsPaneThatEditsAndCloses()
{
    // A second fiche that is not selected, so the pane must find the right one by its id.
    addFiche(QStringLiteral("autre"));
    const LinkItem item = addFiche(QStringLiteral("choisie"));
    m_view->setSelectedItemID(item.id);
    auto *pane = qobject_cast<DetailPane *>(m_view->detailWidget());
    QVERIFY(pane);
    QCOMPARE(pane->currentItem(), item);

    child<QPushButton>(pane, "editButton")->click();
    auto *sheet = qobject_cast<ItemEditDialog *>(m_view->editSheet());
    QVERIFY(sheet);
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->itemToEdit(), std::optional<LinkItem>(item));
    child<QLineEdit>(sheet, "titleField")->setText(QStringLiteral("renommée"));
    child<QPushButton>(sheet, "saveButton")->click();
    QCOMPARE(m_app->store().item(item.id)->title, QStringLiteral("renommée"));
    QVERIFY(!m_view->editingContext());
    // Editing keeps the selection and the pane follows the change.
    QCOMPARE(m_view->selectedItemID(), std::optional<QUuid>(item.id));
    // The pane is fetched from the view again, so the check holds whether the edit kept the widget
    // or replaced it.
    QCOMPARE(child<QLabel>(m_view->detailWidget(), "titleLabel")->text(), QStringLiteral("renommée"));

    child<QPushButton>(m_view->detailWidget(), "closeButton")->click();
    QCOMPARE(m_view->selectedItemID(), std::nullopt);
    QCOMPARE(m_view->detailWidget(), static_cast<QWidget *>(m_view->placeholder()));
}

void TestDetailHooks::paneDelete_clearsSelection()
{
    const LinkItem item = addFiche(QStringLiteral("à supprimer"));
    m_view->setSelectedItemID(item.id);
    QPointer<QWidget> pane = m_view->detailWidget();
    // The answer is queued before the click, which raises the question and consumes the answer;
    // index 0 is the confirming button.
    m_app->prompter().answerButton(0);
    child<QPushButton>(pane, "deleteButton")->click();
    QVERIFY(!m_app->store().item(item.id));
    QCOMPARE(m_view->selectedItemID(), std::nullopt);
    QCOMPARE(m_view->detailWidget(), static_cast<QWidget *>(m_view->placeholder()));
    // The view has already gone back to its placeholder, but the old pane may be destroyed only
    // later, so this spins the event loop until the guarded pointer turns null.
    QTRY_VERIFY(pane.isNull());
}

void TestDetailHooks::newFiche_sheetAddsAndCloses()
{
    m_view->setEditingContext(EditingContext::makeNew());
    auto *sheet = qobject_cast<ItemEditDialog *>(m_view->editSheet());
    QVERIFY(sheet);
    // Without an item to edit, the sheet creates a fiche on saving instead of updating one.
    QVERIFY(!sheet->itemToEdit());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    child<QLineEdit>(sheet, "titleField")->setText(QStringLiteral("Nouvelle"));
    child<QLineEdit>(sheet, "pathField")->setText(QStringLiteral("https://n.org"));
    child<QPushButton>(sheet, "saveButton")->click();
    QCOMPARE(m_app->store().items().size(), 1);
    QVERIFY(!m_view->editingContext());
    QCOMPARE(m_view->selectedItemID(), std::nullopt); // a new fiche is not selected
}

VORN_WIDGET_TEST_MAIN(TestDetailHooks)
#include "tst_DetailHooks.moc"
