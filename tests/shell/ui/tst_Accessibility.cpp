/*
 * Opens one window or pane per data row and walks its accessibility tree as a screen reader would.
 * A row fails when a control has no name, when matching rows hold controls of the same name, or
 * when one choice among several reads as check boxes; document windows must also expose text. The
 * walkers gather descriptions of what they find, and these become the failure message. Each branch
 * that builds a widget also registers how to dispose of it, and cleanup runs those steps before it
 * drops the services and the home the widget relied on.
 */
#include "WidgetTestSupport.h"

#include "backups/ui/BackupConfigWindow.h"
#include "backups/ui/BackupHistoryDialog.h"
#include "bookmarks/ui/BookmarkImportDialog.h"
#include "categories/ui/CategoryManagerDialog.h"
#include "detail/ui/AttachmentPreviewWindow.h"
#include "detail/ui/DetailPane.h"
#include "detail/ui/ItemEditDialog.h"
#include "health/ui/HealthCheckWindow.h"
#include "mainwindow/ui/MainWindow.h"
#include "shell/ui/AboutWindow.h"
#include "shell/ui/PDFWindowController.h"
#include "shell/ui/PreferencesDialog.h"
#include "trash/ui/TrashWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QSlider>

#include <cstring>
#include <functional>
#include <memory>

using namespace TestSupport;

namespace
{

// What a screen reader offers to act on, and the pictures that tell something: each of these
// must say what it is.
bool mustBeNamed(QAccessible::Role role)
{
    // Other roles, such as plain text or panes, need no name of their own, though the walk still
    // goes through their children. A new kind of control is checked only once its role is listed
    // here.
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::Link:
    case QAccessible::Graphic:
        return true;
    default:
        return false;
    }
}

// A name of its own, or a label that names it (how Linux's screen readers name a combo box).
bool named(QAccessibleInterface *iface)
{
    // A name made of spaces counts as none. A combo box without a name passes if a label is
    // related to it.
    return !iface->text(QAccessible::Name).trimmed().isEmpty() || !iface->relations(QAccessible::Label).isEmpty();
}

// Climbs from the element to its window, putting each ancestor in front: a QPushButton "ok" in an
// unnamed QDialog gives "/QDialog()/QPushButton(ok) role 2b", the role in hexadecimal. An element
// without a QObject yields just its role.
QString describe(QAccessibleInterface *iface)
{
    QString where;
    for (QObject *o = iface->object(); o; o = o->parent()) {
        where.prepend(
            QStringLiteral("/%1(%2)").arg(QString::fromLatin1(o->metaObject()->className()), o->objectName()));
        // The window itself is already in the path at this point; its own parents would add
        // nothing to the search.
        if (o->isWidgetType() && static_cast<QWidget *>(o)->isWindow())
            break;
    }
    return QStringLiteral("%1 role %2").arg(where).arg(int(iface->role()), 0, 16);
}

// Every visible interactive element without a name under `iface`.
void collectUnnamed(QAccessibleInterface *iface, QStringList &unnamed, int depth = 0)
{
    // An invisible element hides its whole subtree from the walk. child() may return null, which
    // is caught here too, and the depth limit ends the recursion in a tree that runs too deep.
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 40)
        return;
    // An unnamed element is noted but does not stop the walk, so one run reports the faults below
    // it as well.
    if (mustBeNamed(iface->role()) && !named(iface))
        unnamed << describe(iface);
    for (int i = 0; i < iface->childCount(); ++i)
        collectUnnamed(iface->child(i), unnamed, depth + 1);
}

// A name a screen reader reads out of context: buttons of the rows of one list, such as the
// attachments' "Supprimer", must each say which row they act on.
struct NamedControl {
    QString name;
    QObject *row = nullptr; // the control's container
    QString where;
};

// Two containers are rows of one list when they share a parent, a class and an object name, which
// may be empty for both. Two controls in the same container have a == b and are not compared as
// rows.
bool sameKindOfRow(QObject *a, QObject *b)
{
    // className() returns a C string, so strcmp compares the text; `==` would compare addresses.
    return a && b && a != b && a->parent() == b->parent()
        && std::strcmp(a->metaObject()->className(), b->metaObject()->className()) == 0
        && a->objectName() == b->objectName();
}

void collectNamed(QAccessibleInterface *iface, QList<NamedControl> &named, int depth = 0)
{
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 40)
        return;
    const QString name = iface->text(QAccessible::Name).trimmed();
    // The row is the control's direct QObject parent, not its accessible parent. Elements with no
    // object or no parent cannot be placed in a row and are left out.
    if (mustBeNamed(iface->role()) && !name.isEmpty() && iface->object() && iface->object()->parent())
        named.append({ name, iface->object()->parent(), describe(iface) });
    for (int i = 0; i < iface->childCount(); ++i)
        collectNamed(iface->child(i), named, depth + 1);
}

QStringList sharedAcrossRows(const QList<NamedControl> &named)
{
    QStringList shared;
    for (qsizetype i = 0; i < named.size(); ++i) {
        // Starting at i + 1 visits each pair once and never pairs a control with itself. Three
        // rows with the same button name give three messages: 1-2, 1-3 and 2-3.
        for (qsizetype j = i + 1; j < named.size(); ++j) {
            if (named[i].name == named[j].name && sameKindOfRow(named[i].row, named[j].row))
                shared << QStringLiteral("\"%1\": %2 and %3").arg(named[i].name, named[i].where, named[j].where);
        }
    }
    return shared;
}

// One choice among several, read as independent check boxes.
void collectExclusiveCheckBoxes(QAccessibleInterface *iface, QStringList &found, int depth = 0)
{
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 40)
        return;
    // The cast gives null for an element without an object or one that is not a button. Radio
    // buttons have a role of their own and pass.
    if (auto *button = qobject_cast<QAbstractButton *>(iface->object());
        button && iface->role() == QAccessible::CheckBox) {
        // Exclusivity comes either from the button itself, among its siblings, or from its
        // QButtonGroup, which is null for a button outside any group.
        if (button->autoExclusive() || (button->group() && button->group()->exclusive()))
            found << describe(iface);
    }
    for (int i = 0; i < iface->childCount(); ++i)
        collectExclusiveCheckBoxes(iface->child(i), found, depth + 1);
}

// Characters of text a screen reader can read under `iface`, in a tab not shown as well (the
// tab bar is one key away).
int readableCharacters(QAccessibleInterface *iface, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 40)
        return 0;
    int count = 0;
    // Elements that expose no text have no such interface and add nothing; their children are
    // still counted.
    if (QAccessibleTextInterface *text = iface->textInterface())
        count += text->characterCount();
    for (int i = 0; i < iface->childCount(); ++i)
        count += readableCharacters(iface->child(i), depth + 1);
    return count;
}

} // namespace

// Each window and sheet walked as a screen reader sees it.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyControlNamedAndWindowsAreWindows_data();
    void everyControlNamedAndWindowsAreWindows();

private:
    // Stores an item with two attachments and returns a copy of it for the windows that are built
    // from one.
    LinkItem addFiche();

    // The home is created before the services and reset after them, so the services never outlive
    // the files they work on.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_services;
    // The one-window slots the application keeps for these two.
    QPointer<BackupConfigWindow> m_backupConfiguration;
    QPointer<PreferencesDialog> m_preferences;
    // Whatever the row built and must be dropped afterwards.
    std::vector<std::function<void()>> m_dispose;
};

void TestAccessibility::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_services = std::make_unique<WindowServices>();
    // Gives the category manager and the backup history an entry each, so that the controls
    // belonging to an entry are there to be walked.
    m_services->store().addCategory(QStringLiteral("Travail"));
    m_services->backups().setBackupHistory({ BackupLog { QUuid::createUuid(),
        Timestamp::fromReferenceSeconds(819'000'000.0), m_home->root() + QStringLiteral("/Vorn.vornbackup"), 1500 } });
}

void TestAccessibility::cleanup()
{
    // A failed check leaves the test slot at once, so the widgets are disposed of here, where they
    // are reached whether the row passed or not.
    for (auto &dispose : m_dispose)
        dispose();
    // Clearing also releases what the functions captured. The About controller is held by a shared
    // pointer inside one of them and goes at this point.
    m_dispose.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_services.reset();
    m_home.reset();
    // Checked last, after everything has been released, so a window that a row leaves behind fails
    // that row and not the following one.
    QVERIFY(visibleTopLevels().isEmpty());
}

LinkItem TestAccessibility::addFiche()
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Rapport");
    item.path = m_home->makeFile(QStringLiteral("rapport.pdf"));
    // The same category that init adds, so the item belongs to one the store knows.
    item.category = QStringLiteral("Travail");
    item.createdAt = Timestamp::now();
    item.kind = LinkKind::file;
    // Two rows of attachments, whose buttons must each name their own file.
    item.attachments = { Attachment { QUuid::createUuid(), QStringLiteral("a.txt"),
                             m_home->makeFile(QStringLiteral("a.txt"), "Le contenu de la pièce jointe a.txt.") },
        Attachment { QUuid::createUuid(), QStringLiteral("b.txt"), m_home->makeFile(QStringLiteral("b.txt")) } };
    m_services->store().addItem(item);
    return item;
}

void TestAccessibility::everyControlNamedAndWindowsAreWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("topLevel"); // a window of its own, not a pane
    QTest::addColumn<bool>("readable"); // a document whose text a screen reader must get
    // These names must match the strings compared in the test exactly. One that matches no branch
    // leaves `shown` null and fails there.
    for (const char *name : { "main window", "edit sheet", "category manager", "backup configuration", "backup history",
             "preferences", "about", "health check", "bookmark import", "trash" })
        QTest::newRow(name) << QString::fromLatin1(name) << true << false;
    QTest::newRow("licence") << QStringLiteral("licence") << true << true;
    QTest::newRow("attachment preview") << QStringLiteral("attachment preview") << true << true;
    QTest::newRow("detail pane") << QStringLiteral("detail pane") << false << false;
}

void TestAccessibility::everyControlNamedAndWindowsAreWindows()
{
    QFETCH(QString, window);
    QFETCH(bool, topLevel);
    QFETCH(bool, readable);
    // Added for every row and before any window is built, so that each window finds it already in
    // the store.
    const LinkItem fiche = addFiche();
    QWidget *shown = nullptr;
    if (window == QLatin1String("main window")) {
        m_services->prompter().expectAlerts(); // a store never backed up is reminded of it
        auto *main = new MainWindow(m_services->services());
        m_dispose.emplace_back([main] { delete main; });
        shown = main;
    } else if (window == QLatin1String("edit sheet")) {
        auto *sheet = new ItemEditDialog(m_services->services(), fiche);
        m_dispose.emplace_back([sheet] { delete sheet; });
        shown = sheet;
    } else if (window == QLatin1String("category manager")) {
        auto *manager = new CategoryManagerDialog(m_services->store(), m_services->prompter());
        m_dispose.emplace_back([manager] { delete manager; });
        manager->selectCategory(QStringLiteral("Travail")); // every section's controls showing
        shown = manager;
    } else if (window == QLatin1String("backup configuration")) {
        QPointer<BackupConfigWindow> config
            = openBackupConfigWindow(m_backupConfiguration, m_services->backups(), m_services->workspace());
        // Closing this window may delete it, so the function holds a QPointer: deleting null does
        // nothing, whereas a plain pointer could be deleted twice.
        m_dispose.emplace_back([config] { delete config.data(); });
        shown = config;
    } else if (window == QLatin1String("backup history")) {
        auto *history = new BackupHistoryDialog(m_services->backups(), m_services->workspace());
        m_dispose.emplace_back([history] { delete history; });
        shown = history;
    } else if (window == QLatin1String("preferences")) {
        QPointer<QWidget> preferences
            = showPreferencesWindow(m_preferences, m_services->settings(), m_services->sync(), m_services->prompter());
        m_dispose.emplace_back([preferences] { delete preferences.data(); });
        shown = preferences;
        // Named after the size it sets, not after its group.
        auto *slider = qobject_cast<PreferencesDialog *>(shown)->sizeSlider();
        QCOMPARE(QAccessible::queryAccessibleInterface(slider)->text(QAccessible::Name),
            QStringLiteral("Taille du texte des notes"));
    } else if (window == QLatin1String("about")) {
        auto about = std::make_shared<AboutWindowController>(m_services->workspace());
        // The captured shared pointer keeps the controller alive after this branch ends. Without
        // it the controller would be gone before its window is walked.
        m_dispose.emplace_back([about] { about->window()->close(); });
        shown = about->window();
    } else if (window == QLatin1String("licence")) {
        // The controller's pointer need not be kept: it belongs to its window, and deleting the
        // window takes it along.
        QPointer<QWidget> licence = (new PDFWindowController)->window();
        m_dispose.emplace_back([licence] { delete licence.data(); });
        shown = licence;
    } else if (window == QLatin1String("health check")) {
        // The first copy makes the attachments folder; this one is put there by hand.
        QVERIFY(QDir().mkpath(m_services->store().folder().attachmentsFolder()));
        // No item refers to this file, so the check reports it as an unattached copy. That is the
        // finding selected below.
        writeFile(
            QDir(m_services->store().folder().attachmentsFolder()).filePath(QStringLiteral("orpheline.txt")), "o");
        auto *check = new HealthCheckWindow(m_services->store(), m_services->healthMarks(), m_services->prompter(),
            m_services->workspace(), [](const QUuid &) {});
        m_dispose.emplace_back([check] { delete check; });
        // The spy is attached before the event loop runs again, so it catches the signal when the
        // checks end. The wait gives up after 60000 ms.
        QSignalSpy finished(check, &HealthCheckWindow::localChecksFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        // A finding selected, so that its group's action buttons show.
        check->selectFinding(Health::Group::unattachedCopy, 0);
        shown = check;
    } else if (window == QLatin1String("bookmark import")) {
        auto *import = new BookmarkImportDialog(QStringLiteral("signets.html"), m_services->store().categories());
        m_dispose.emplace_back([import] { delete import; });
        shown = import;
    } else if (window == QLatin1String("trash")) {
        m_services->store().deleteItem(fiche);
        // The deletion is written out before the trash window is built. The row count of 1 then
        // confirms that the walk sees a deleted item and not an empty list.
        QVERIFY(m_services->store().flush());
        auto *trash = new TrashWindow(m_services->store(), m_services->prompter());
        m_dispose.emplace_back([trash] { delete trash; });
        QCOMPARE(trash->model()->rowCount(), 1);
        shown = trash;
    } else if (window == QLatin1String("attachment preview")) {
        // The first attachment is a.txt, the one given a sentence as content; b.txt is created
        // without any.
        auto *preview = new AttachmentPreviewWindow(QUrl::fromLocalFile(fiche.attachments.first().filePath));
        m_dispose.emplace_back([preview] { delete preview; });
        shown = preview;
    } else if (window == QLatin1String("detail pane")) {
        auto *detail = new DetailPane(fiche, m_services->services());
        m_dispose.emplace_back([detail] { delete detail; });
        shown = detail;
    }
    QVERIFY(shown);
    shown->show();
    // The walkers skip what is invisible, so an unshown window would pass with nothing examined.
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(shown);
    QVERIFY(root);
    if (topLevel) {
        // A bare widget reads as a "filler"; a window is a frame or a dialog.
        const QAccessible::Role role = root->role();
        QVERIFY2(role == QAccessible::Window || role == QAccessible::Dialog,
            qPrintable(QStringLiteral("%1: role %2").arg(window).arg(int(role), 0, 16)));
        QVERIFY(!root->text(QAccessible::Name).isEmpty());
    }
    QStringList unnamed;
    collectUnnamed(root, unnamed);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));

    // Within this slot the list hides the free function named(), which the walkers above call for
    // themselves.
    QList<NamedControl> named;
    collectNamed(root, named);
    const QStringList shared = sharedAcrossRows(named);
    QVERIFY2(shared.isEmpty(), qPrintable(shared.join(QLatin1Char('\n'))));

    QStringList checkBoxes;
    collectExclusiveCheckBoxes(root, checkBoxes);
    QVERIFY2(checkBoxes.isEmpty(), qPrintable(checkBoxes.join(QLatin1Char('\n'))));

    // More than 20 characters tells real content from a stray label. The sentence in a.txt alone
    // has 36.
    if (readable)
        QVERIFY2(readableCharacters(root) > 20, qPrintable(window));

    // No window that this one shows reads as a bare panel (a "filler" for AT-SPI) either.
    const QWidgetList windows = visibleTopLevels();
    // Covers further windows that opened along with the one under test, which the walk from `root`
    // need not reach.
    for (QWidget *w : windows) {
        // The detail pane has no parent here and so is a top-level widget itself, but in use it is
        // a pane and is exempt from the role check.
        if (w == shown && !topLevel)
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY(iface);
        QVERIFY2(
            iface->role() == QAccessible::Window || iface->role() == QAccessible::Dialog, qPrintable(describe(iface)));
    }
}

// The class with Q_OBJECT is defined in this source file, so its .moc file is included after it,
// once the class is complete.
VORN_WIDGET_TEST_MAIN(TestAccessibility)
#include "tst_Accessibility.moc"
