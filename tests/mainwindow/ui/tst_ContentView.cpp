#include "TestSupport.h"
#include "WidgetTestSupport.h"
// The test helper that holds a long work's worker.
#include "../../platform/ui/WorkerGate.h"
// Writes that fail as on a full disk.
#include "../../backups/FileSizeLimit.h"

#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemDelegate.h"
#include "mainwindow/ui/ItemListModel.h"
#include "mainwindow/ui/ItemListView.h"
#include "mainwindow/ui/MainWindow.h"
#include "mainwindow/ui/MessageBar.h"
#include "platform/Settings.h"
#include "platform/ui/LongWork.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

using namespace TestSupport;

namespace
{

LinkItem fiche(const QString &title, double created, const QString &category = QStringLiteral("Sans catégorie"),
    std::optional<QString> notes = {})
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("/docs/") + title;
    item.category = category;
    item.notes = std::move(notes);
    item.createdAt = Timestamp::fromReferenceSeconds(created);
    return item;
}

QStringList titles(const QList<LinkItem> &items)
{
    QStringList out;
    for (const LinkItem &i : items)
        out.append(i.title);
    return out;
}

QStringList comboTexts(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out.append(combo->itemText(i));
    return out;
}

QPoint rowCentre(const ContentView &view, int row)
{
    return view.listView()->visualRect(view.listModel()->index(row)).center();
}

QPoint starCentre(const ContentView &view, int row)
{
    return ItemDelegate::starRect(view.listView()->visualRect(view.listModel()->index(row))).center();
}

// The bar's buttons in the order they read; only those that are shown.
QStringList shownButtons(const QWidget *bar)
{
    QList<QPushButton *> buttons = bar->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(),
        [](QPushButton *a, QPushButton *b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    QStringList out;
    for (const QPushButton *b : buttons) {
        if (b->isVisibleTo(bar))
            out.append(b->text());
    }
    return out;
}

void click(const QWidget *bar, const QString &text)
{
    for (QPushButton *b : bar->findChildren<QPushButton *>()) {
        if (b->text() == text) {
            QVERIFY2(b->isVisible() && b->isEnabled(), qPrintable(text));
            QCOMPARE(b->accessibleName(), text);
            QTest::mouseClick(b, Qt::LeftButton);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

// What the data file holds now, or nothing when it does not decode.
std::optional<SavedData> onDisk(const QString &path)
{
    QString error;
    return DataFileCodec::decode(readFile(path), &error);
}

const QByteArray kTruncatedData
    = "{\"items\":[{\"title\":\"Perdue\",\"path\":\"https:\\/\\/a\",\"category\":\"Sans catégorie\"}],\"categ";

QByteArray snapshotData(const QStringList &titles)
{
    QByteArray items;
    for (const QString &title : titles) {
        if (!items.isEmpty())
            items += ',';
        items += "{\"title\":\"" + title.toUtf8()
            + "\",\"path\":\"https://example.org\",\"category\":\"Sans catégorie\"}";
    }
    return "{\"items\":[" + items + "],\"categories\":[\"Sans catégorie\"]}";
}

// Every file of a folder with its bytes.
QMap<QString, QByteArray> folderContents(const QString &path)
{
    QMap<QString, QByteArray> contents;
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        contents.insert(name, readFile(dir.filePath(name)));
    return contents;
}

// Staging folders of exports and restores left in the temporary directory.
QStringList workFolders(const IsolatedHome &home)
{
    return QDir(home.tempDir())
        .entryList({ QStringLiteral("VornExport-*"), QStringLiteral("VornImport-*") },
            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The newest snapshot that reads: 3 June 2025 at 09:07, two fiches.
const QDateTime kSnapshotTime(QDate(2025, 6, 3), QTime(9, 7));

} // namespace

class TestContentView : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;

    // A new start on the files as they are now.
    void restartStore() { m_app->restart(); }
    // Automatic snapshots around the readable one at kSnapshotTime: an older one that reads
    // and a newer one that does not.
    void writeSnapshots()
    {
        const QString folder = m_app->backups().autoBackupsFolder();
        QVERIFY(QDir().mkpath(folder));
        const auto write = [&folder](const QDateTime &when, const QByteArray &content) {
            writeFile(QDir(folder).filePath(autoBackupFileName(Timestamp::fromDateTime(when))), content);
        };
        write(kSnapshotTime.addDays(-2), snapshotData({ QStringLiteral("Ancienne") }));
        write(kSnapshotTime, snapshotData({ QStringLiteral("Sauvée 1"), QStringLiteral("Sauvée 2") }));
        write(kSnapshotTime.addSecs(3600), "{\"items\":[");
    }
    // The data file replaced by `content`, snapshots if asked, and a new start on them.
    void startUnreadable(const QByteArray &content, bool withSnapshots)
    {
        // No save of the earlier state is left to write over the content.
        QVERIFY(m_app->store().flush());
        writeFile(m_app->store().folder().dataFilePath(), content);
        if (withSnapshots)
            writeSnapshots();
        restartStore();
        QVERIFY(!m_app->store().dataFileReadError().isEmpty());
    }

    // Store order: Alpha (oldest) ... Delta (newest); Gamma is in "Travail".
    void fill()
    {
        m_app->store().addCategory(QStringLiteral("Travail"));
        m_app->store().addSubCategory(QStringLiteral("Travail"), QStringLiteral("Clients"));
        m_app->store().addItem(fiche(QStringLiteral("Alpha rapport"), 100));
        m_app->store().addItem(fiche(QStringLiteral("Beta"), 200, QStringLiteral("Sans catégorie"),
            QStringLiteral("<html><body>mémo</body></html>")));
        m_app->store().addItem(fiche(QStringLiteral("Gamma rapport"), 300, QStringLiteral("Travail")));
        m_app->store().addItem(fiche(QStringLiteral("Delta"), 400, QStringLiteral("Travail / Clients")));
    }
    // Three fiches with a copy of 4 MiB each in the attachments folder: long enough a work for
    // the worker to report many times.
    QStringList attachLargeFiles()
    {
        QStringList names;
        for (int i = 1; i <= 3; ++i) {
            LinkItem item = fiche(QStringLiteral("Lourde %1").arg(i), 500 + i);
            m_app->store().addItem(item);
            const QString name = QStringLiteral("gros-%1.bin").arg(i);
            const QString source = m_home->makeFile(name, QByteArray(4 * 1024 * 1024, char('a' + i)));
            if (!m_app->store().attachFile(item.id, source).isEmpty())
                return {};
            names.append(name);
        }
        return names;
    }
    std::unique_ptr<ContentView> makeView()
    {
        auto view = std::make_unique<ContentView>(m_app->services());
        view->resize(900, 600);
        return view;
    }

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        Settings::store().clear();
        m_app = std::make_unique<WindowServices>();
        // Most cases do not want the start-up warning; its own cases turn it back on.
        m_app->settings().setValue(Settings::kWarnOldBackup, false);
    }
    void cleanup()
    {
        QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
        m_app.reset();
        m_home.reset();
        QVERIFY(visibleTopLevels().isEmpty());
    }

    void layout_controlsAndTexts();
    void toolBar_fiveIconButtonsInOrder();
    void search_followsEveryKeystroke();
    void firstSearchAndSort_preparedOnceShownAndAfterChanges();
    void pickersAndSwitches_filterAndSort();
    void datePickers_madeWhenSwitchedOn_keepPlaceAndTabOrder();
    void sortChoice_isStoredAndUnknownStoredValueSortsNewestFirst();
    void vanishedCategory_keepsChoiceAndEmptiesList();
    void selection_drivesDetailAndSurvivesFiltering();
    void starButton_togglesFavouriteWithoutSelecting_data();
    void starButton_togglesFavouriteWithoutSelecting();
    void deleteRows_deletesShownFichesAfterConfirmation();
    void deleteRows_cancelledOrWithoutConfirmation();
    void deleteKeyAndContextMenu_deleteSelectedFiche();
    void status_followsLastBackupDate();
    void export_reportsOutcome();
    void export_completionNamesAttachmentsLeftOut_data();
    void export_completionNamesAttachmentsLeftOut();
    void export_archivesRegularCopiesOnly_data();
    void export_archivesRegularCopiesOnly();
    void restore_confirmedAndCancelled();
    void backupWork_runsOnWorkerAndCancelChangesNothing_data();
    void backupWork_runsOnWorkerAndCancelChangesNothing();
    void backupWarning_data();
    void backupWarning();
    void emptyCollection_hintNamesTheWaysInAndIsTheListsDescription();
    void sheets_followEditingContextIdentity();
    void categoryAndHistorySheets();
    void ctrlF_focusesSearch();
    void twoWindows_shareStoreNotState();
    void receivedChanges_barTellsHowManyFiches();
    void saveFailure_barShowsReasonUntilSaved_data();
    void saveFailure_barShowsReasonUntilSaved();
    void unreadableData_barExplainsAndKeepsFile_data();
    void unreadableData_barExplainsAndKeepsFile();
    void unreadableData_restoresLatestSnapshot();
    void unreadableData_restoresArchive_data();
    void unreadableData_restoresArchive();
};

void TestContentView::layout_controlsAndTexts()
{
    fill();
    auto view = makeView();
    QCOMPARE(view->searchField()->placeholderText(), QStringLiteral("Rechercher\u2026"));
    QCOMPARE(comboTexts(view->categoryPicker()),
        (QStringList { QStringLiteral("Toutes"), QStringLiteral("Sans catégorie"), QStringLiteral("Travail"),
            QStringLiteral("Travail / Clients") }));
    QCOMPARE(view->categoryPicker()->currentText(), QStringLiteral("Toutes"));
    QCOMPARE(comboTexts(view->sortPicker()),
        (QStringList { QStringLiteral("Plus récent d'abord"), QStringLiteral("Plus ancien d'abord"),
            QStringLiteral("Ordre alphabétique (A → Z)") }));
    QCOMPARE(view->favoritesSwitch()->text(), QStringLiteral("Favoris uniquement"));
    QCOMPARE(view->dateFilterSwitch()->text(), QStringLiteral("Filtrer par date"));
    const auto labels = view->findChildren<QLabel *>();
    QStringList labelTexts;
    for (const QLabel *l : labels)
        labelTexts.append(l->text());
    for (const char *text : { "Catégorie", "Tri", "Du", "Au" })
        QVERIFY2(labelTexts.contains(QString::fromUtf8(text)), text);

    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(!view->dateFromPicker()->isVisible());
    QVERIFY(!view->dateToPicker()->isVisible());
    view->dateFilterSwitch()->click();
    QVERIFY(view->dateFromPicker()->isVisible());
    QVERIFY(view->dateToPicker()->isVisible());
    view->dateFilterSwitch()->click();
    QVERIFY(!view->dateFromPicker()->isVisible());

    // Nothing selected: the placeholder in the secondary colour.
    QCOMPARE(view->detailWidget(), view->placeholder());
    QCOMPARE(view->placeholder()->text(), QStringLiteral("Aucune fiche sélectionnée"));
    QCOMPARE(
        view->placeholder()->palette().color(QPalette::WindowText), view->palette().color(QPalette::PlaceholderText));
    // The row's third line is the notes' text; the stored notes stay as they are.
    const int betaRow = view->listModel()->rowOf(m_app->store().items().at(1).id);
    QCOMPARE(view->listModel()->index(betaRow).data(ItemListModel::NotesLineRole).toString(), QStringLiteral("mémo"));
    QCOMPARE(view->listModel()->index(betaRow).data(ItemListModel::NotesRole).toString(),
        QStringLiteral("<html><body>mémo</body></html>"));
    QAbstractItemModelTester tester(view->listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QTest::keyClicks(view->searchField(), QStringLiteral("ra"));
    m_app->store().toggleFavorite(m_app->store().items().at(0).id);
    view->close();
}

void TestContentView::toolBar_fiveIconButtonsInOrder()
{
    auto view = makeView();
    const QList<QToolButton *> buttons = view->toolBarButtons();
    QCOMPARE(buttons.size(), 5);
    const QStringList names { QStringLiteral("newFicheButton"), QStringLiteral("categoriesButton"),
        QStringLiteral("exportButton"), QStringLiteral("restoreButton"), QStringLiteral("historyButton") };
    for (int i = 0; i < 5; ++i) {
        QToolButton *b = buttons.at(i);
        QCOMPARE(b->objectName(), names.at(i));
        QCOMPARE(b->parentWidget(), view->toolBar());
        QVERIFY(b->text().isEmpty());
        QVERIFY(b->toolTip().isEmpty());
        QVERIFY(!b->accessibleName().isEmpty());
        QVERIFY(b->isEnabled());
    }
    // The order in the toolbar itself, left to right.
    view->toolBar()->resize(800, 40);
    view->toolBar()->show();
    for (int i = 1; i < 5; ++i)
        QVERIFY(buttons.at(i - 1)->geometry().x() < buttons.at(i)->geometry().x());
    view->toolBar()->hide();
}

void TestContentView::firstSearchAndSort_preparedOnceShownAndAfterChanges()
{
    fill();
    auto view = makeView();
    // Nothing is prepared for a window not yet shown.
    QVERIFY(!view->listPrepared());
    view->show();
    QTRY_VERIFY(view->listPrepared());
    const auto shownTitles = [&view] { return titles(view->displayedItems()); };
    // A change of one fiche keeps everything ready.
    m_app->store().addItem(fiche(QStringLiteral("Epsilon rapport"), 50));
    QCoreApplication::processEvents();
    QVERIFY(view->listPrepared());
    view->sortPicker()->setFocus();
    QTest::keyClick(view->sortPicker(), Qt::Key_End);
    QCOMPARE(shownTitles(),
        (QStringList { QStringLiteral("Alpha rapport"), QStringLiteral("Beta"), QStringLiteral("Delta"),
            QStringLiteral("Epsilon rapport"), QStringLiteral("Gamma rapport") }));
    // A change that replaces every fiche is prepared again, and the list shows the new ones.
    m_app->store().replaceAll({ fiche(QStringLiteral("Zêta rapport"), 10), fiche(QStringLiteral("Été"), 20) },
        m_app->store().categories(), std::nullopt);
    QTRY_VERIFY(view->listPrepared());
    QCOMPARE(shownTitles(), (QStringList { QStringLiteral("Été"), QStringLiteral("Zêta rapport") }));
    QTest::keyClicks(view->searchField(), QStringLiteral("rapp"));
    QCOMPARE(shownTitles(), QStringList { QStringLiteral("Zêta rapport") });
}

void TestContentView::search_followsEveryKeystroke()
{
    fill();
    auto view = makeView();
    QCOMPARE(titles(view->displayedItems()),
        (QStringList { QStringLiteral("Delta"), QStringLiteral("Gamma rapport"), QStringLiteral("Beta"),
            QStringLiteral("Alpha rapport") }));
    QTest::keyClick(view->searchField(), 'r');
    QCOMPARE(titles(view->displayedItems()),
        (QStringList { QStringLiteral("Gamma rapport"), QStringLiteral("Alpha rapport") }));
    QTest::keyClicks(view->searchField(), QStringLiteral("APPORT G"));
    QCOMPARE(titles(view->displayedItems()), QStringList {});
    QTest::keyClick(view->searchField(), Qt::Key_Backspace);
    QTest::keyClick(view->searchField(), Qt::Key_Backspace);
    QCOMPARE(view->filterState().searchText, QStringLiteral("rAPPORT"));
    QCOMPARE(titles(view->displayedItems()),
        (QStringList { QStringLiteral("Gamma rapport"), QStringLiteral("Alpha rapport") }));
    // The notes are searched as text, their markup not.
    view->searchField()->clear();
    QTest::keyClicks(view->searchField(), QStringLiteral("body"));
    QCOMPARE(titles(view->displayedItems()), QStringList {});
    view->searchField()->clear();
    QTest::keyClicks(view->searchField(), QStringLiteral("mo"));
    QCOMPARE(titles(view->displayedItems()), QStringList { QStringLiteral("Beta") });
    QTest::keyClick(view->searchField(), Qt::Key_Return);
    QCOMPARE(titles(view->displayedItems()), QStringList { QStringLiteral("Beta") });
}

void TestContentView::pickersAndSwitches_filterAndSort()
{
    fill();
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));

    // Keyboard on the closed pickers, as a user would choose.
    view->categoryPicker()->setFocus();
    QTest::keyClick(view->categoryPicker(), Qt::Key_Down); // Sans catégorie
    QTest::keyClick(view->categoryPicker(), Qt::Key_Down); // Travail
    QCOMPARE(view->filterState().selectedCategory, QStringLiteral("Travail"));
    QCOMPARE(titles(view->displayedItems()), QStringList { QStringLiteral("Gamma rapport") });
    QTest::keyClick(view->categoryPicker(), Qt::Key_Down); // Travail / Clients
    QCOMPARE(titles(view->displayedItems()), QStringList { QStringLiteral("Delta") });
    QTest::keyClick(view->categoryPicker(), Qt::Key_Home);
    QCOMPARE(view->filterState().selectedCategory, QStringLiteral("Toutes"));

    view->sortPicker()->setFocus();
    QTest::keyClick(view->sortPicker(), Qt::Key_End);
    QCOMPARE(view->filterState().sortOrderRawValue, QStringLiteral("Ordre alphabétique (A → Z)"));
    QCOMPARE(titles(view->displayedItems()),
        (QStringList { QStringLiteral("Alpha rapport"), QStringLiteral("Beta"), QStringLiteral("Delta"),
            QStringLiteral("Gamma rapport") }));

    m_app->store().toggleFavorite(m_app->store().items().at(3).id); // Delta
    m_app->store().toggleFavorite(m_app->store().items().at(0).id); // Alpha
    view->favoritesSwitch()->click();
    QCOMPARE(
        titles(view->displayedItems()), (QStringList { QStringLiteral("Alpha rapport"), QStringLiteral("Delta") }));
    view->favoritesSwitch()->click();
    QCOMPARE(view->displayedItems().size(), 4);

    // Date range: the pickers change the calendar date and keep each bound's time of day; the
    // filter takes whole local days, from the start of "Du" to the end of "Au".
    view->dateFilterSwitch()->click();
    QVERIFY(view->filterState().dateFilterEnabled);
    QCOMPARE(view->displayedItems().size(), 0); // every fiche is from 2001
    const QTime fromTime = view->filterState().dateFrom.toDateTime().time();
    view->dateFromPicker()->setDate(QDate(2001, 1, 1));
    QCOMPARE(view->filterState().dateFrom.toDateTime(), QDateTime(QDate(2001, 1, 1), fromTime));
    view->dateToPicker()->setDate(QDate(2001, 1, 2));
    // Fiches from 100 to 400 s after 2001-01-01 00:00 UTC: on those two local days wherever
    // the clock is set east of UTC or at it, on 31 December west of it.
    qsizetype onThoseDays = 0;
    for (const LinkItem &item : m_app->store().items()) {
        const QDate day = item.createdAt.toDateTime().date();
        if (day >= QDate(2001, 1, 1) && day <= QDate(2001, 1, 2))
            ++onThoseDays;
    }
    QCOMPARE(view->displayedItems().size(), onThoseDays);
    for (const LinkItem &item : view->displayedItems()) {
        QVERIFY(view->filterState().dateFrom.toDateTime().date() <= item.createdAt.toDateTime().date());
        QVERIFY(item.createdAt.toDateTime().date() <= view->filterState().dateTo.toDateTime().date());
    }
    view->dateToPicker()->setDate(QDate(2000, 12, 1));
    QCOMPARE(view->displayedItems().size(), 0);
    view->close();
}

void TestContentView::datePickers_madeWhenSwitchedOn_keepPlaceAndTabOrder()
{
    fill();
    auto view = makeView();
    view->show();
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view.get()));

    view->dateFilterSwitch()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->dateFilterSwitch(), Qt::Key_Space);
    QVERIFY(view->filterState().dateFilterEnabled);
    QDateEdit *from = view->dateFromPicker();
    QDateEdit *to = view->dateToPicker();
    QVERIFY(from->isVisible());
    QVERIFY(to->isVisible());
    // Each picker sits right of its caption, and the caption's mnemonic leads to it.
    QLabel *fromCaption = nullptr;
    QLabel *toCaption = nullptr;
    for (QLabel *label : view->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Du"))
            fromCaption = label;
        else if (label->text() == QStringLiteral("Au"))
            toCaption = label;
    }
    QVERIFY(fromCaption && toCaption);
    QCOMPARE(fromCaption->buddy(), from);
    QCOMPARE(toCaption->buddy(), to);
    const auto x = [](QWidget *w) { return w->mapTo(w->window(), QPoint()).x(); };
    QVERIFY(x(fromCaption) < x(from));
    QVERIFY(x(from) < x(toCaption));
    QVERIFY(x(toCaption) < x(to));
    QCOMPARE(from->date(), view->filterState().dateFrom.toDateTime().date());
    QCOMPARE(to->date(), view->filterState().dateTo.toDateTime().date());

    // The tab chain runs from the switch through both pickers to the list, as the controls read.
    QList<QWidget *> order;
    const QList<QWidget *> watched { view->dateFilterSwitch(), from, to, view->listView() };
    QWidget *w = view->dateFilterSwitch();
    do {
        if (watched.contains(w) && !order.contains(w))
            order.append(w);
        w = w->nextInFocusChain();
    } while (w != view->dateFilterSwitch());
    QCOMPARE(order, watched);
    view->close();
}

void TestContentView::sortChoice_isStoredAndUnknownStoredValueSortsNewestFirst()
{
    fill();
    m_app->settings().setValue(Settings::kSortOrder, QString());
    auto view = makeView();
    QCOMPARE(view->sortPicker()->currentIndex(), -1);
    QCOMPARE(titles(view->displayedItems()).first(), QStringLiteral("Delta"));
    QCOMPARE(Settings::store().value(QStringLiteral("sortOrder")).toString(), QString()); // not rewritten

    view->sortPicker()->setFocus();
    QTest::keyClick(view->sortPicker(), Qt::Key_Down);
    QCOMPARE(Settings::store().value(QStringLiteral("sortOrder")).toString(), view->sortPicker()->currentText());
    m_app->settings().setValue(Settings::kSortOrder, QStringLiteral("Plus ancien d'abord"));
    auto second = makeView();
    QCOMPARE(second->sortPicker()->currentText(), QStringLiteral("Plus ancien d'abord"));
    QCOMPARE(titles(second->displayedItems()).first(), QStringLiteral("Alpha rapport"));
    // A bound default: the first view follows the stored choice at once.
    QCOMPARE(view->sortPicker()->currentText(), QStringLiteral("Plus ancien d'abord"));
    QCOMPARE(titles(view->displayedItems()).first(), QStringLiteral("Alpha rapport"));
}

void TestContentView::vanishedCategory_keepsChoiceAndEmptiesList()
{
    fill();
    auto view = makeView();
    view->categoryPicker()->setFocus();
    QTest::keyClick(view->categoryPicker(), Qt::Key_End);
    QCOMPARE(view->filterState().selectedCategory, QStringLiteral("Travail / Clients"));
    m_app->store().renameCategory(QStringLiteral("Travail / Clients"), QStringLiteral("Travail / Partenaires"));
    QCOMPARE(view->filterState().selectedCategory, QStringLiteral("Travail / Clients"));
    QCOMPARE(view->displayedItems().size(), 0);
    QVERIFY(comboTexts(view->categoryPicker()).contains(QStringLiteral("Travail / Partenaires")));
}

void TestContentView::selection_drivesDetailAndSurvivesFiltering()
{
    fill();
    auto view = makeView();
    QList<QUuid> built;
    ContentViewHooks hooks;
    hooks.detail = [&built](ContentView &v, const QUuid &id) {
        built.append(id);
        return new QLabel(v.store().item(id)->title);
    };
    view->setHooks(hooks);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));

    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, rowCentre(*view, 1));
    const QUuid gamma = m_app->store().items().at(2).id;
    QCOMPARE(view->selectedItemID(), std::optional<QUuid>(gamma));
    QCOMPARE(qobject_cast<QLabel *>(view->detailWidget())->text(), QStringLiteral("Gamma rapport"));

    // Arrow keys move through the list and the detail follows.
    QTest::keyClick(view->listView(), Qt::Key_Down);
    QCOMPARE(view->selectedItemID(), std::optional<QUuid>(m_app->store().items().at(1).id));
    QCOMPARE(qobject_cast<QLabel *>(view->detailWidget())->text(), QStringLiteral("Beta"));
    QTest::keyClick(view->listView(), Qt::Key_Up);
    QCOMPARE(view->selectedItemID(), std::optional<QUuid>(gamma));

    // Hidden by the search, the fiche keeps its detail; shown again, its row is selected.
    QTest::keyClicks(view->searchField(), QStringLiteral("alpha"));
    QCOMPARE(titles(view->displayedItems()), QStringList { QStringLiteral("Alpha rapport") });
    QCOMPARE(view->selectedItemID(), std::optional<QUuid>(gamma));
    QCOMPARE(qobject_cast<QLabel *>(view->detailWidget())->text(), QStringLiteral("Gamma rapport"));
    view->searchField()->clear();
    QCOMPARE(view->listView()->selectionModel()->selectedRows().value(0).row(), 1);
    // A change to another fiche keeps the same detail pane.
    const qsizetype builds = built.size();
    m_app->store().toggleFavorite(m_app->store().items().at(0).id);
    QCOMPARE(built.size(), builds);

    // Leaving the store in another way shows the placeholder while the id stays.
    m_app->store().deleteItem(*m_app->store().item(gamma));
    QCOMPARE(view->detailWidget(), view->placeholder());
    QCOMPARE(view->selectedItemID(), std::optional<QUuid>(gamma));

    view->setSelectedItemID(m_app->store().items().at(0).id);
    QCOMPARE(qobject_cast<QLabel *>(view->detailWidget())->text(), QStringLiteral("Alpha rapport"));
    view->closeDetail();
    QCOMPARE(view->selectedItemID(), std::nullopt);
    QCOMPARE(view->detailWidget(), view->placeholder());
    QVERIFY(view->listView()->selectionModel()->selectedRows().isEmpty());
    view->close();
}

void TestContentView::starButton_togglesFavouriteWithoutSelecting_data()
{
    QTest::addColumn<bool>("screenReader");
    QTest::newRow("pointer on the star") << false;
    QTest::newRow("row's accessible toggle") << true;
}

void TestContentView::starButton_togglesFavouriteWithoutSelecting()
{
    QFETCH(bool, screenReader);
    fill();
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view->listView());
    QVERIFY(list);
    const auto pressStar = [&](int row) {
        if (!screenReader) {
            QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, starCentre(*view, row));
            return;
        }
        QAccessibleInterface *cell = list->child(row);
        QVERIFY(cell && cell->actionInterface());
        QVERIFY2(cell->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()),
            qPrintable(cell->actionInterface()->actionNames().join(QLatin1Char(','))));
        cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    const QUuid delta = m_app->store().items().at(3).id;
    QVERIFY(list->child(0)->state().checkable);
    QVERIFY(!list->child(0)->state().checked);
    pressStar(0);
    QVERIFY(m_app->store().item(delta)->isFavorite);
    QVERIFY(list->child(0)->state().checked);
    QCOMPARE(view->selectedItemID(), std::nullopt);
    QVERIFY(view->listView()->selectionModel()->selectedRows().isEmpty());

    // With another row selected, the star of a different row leaves the selection alone.
    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, rowCentre(*view, 2));
    const auto selected = view->selectedItemID();
    QVERIFY(selected.has_value());
    pressStar(0);
    QVERIFY(!m_app->store().item(delta)->isFavorite);
    QCOMPARE(view->selectedItemID(), selected);
    QCOMPARE(view->listView()->selectionModel()->selectedRows().value(0).row(), 2);
    QVERIFY(!view->listModel()->index(0).data(ItemListModel::FavoriteRole).toBool());

    // Far down a long list, the star leaves the list where it was.
    QList<LinkItem> many = m_app->store().items();
    for (int i = 0; i < 200; ++i)
        many.append(fiche(QStringLiteral("f%1").arg(i), 1000 + i));
    m_app->store().replaceAll(many, m_app->store().categories(), std::nullopt);
    view->listView()->scrollTo(view->listModel()->index(150), QAbstractItemView::PositionAtTop);
    const int offset = view->listView()->verticalScrollBar()->value();
    QVERIFY(offset > 0);
    const QModelIndex far = view->listView()->indexAt(QPoint(5, 5));
    pressStar(far.row());
    QVERIFY(view->listModel()->index(far.row()).data(ItemListModel::FavoriteRole).toBool());
    QCOMPARE(view->listView()->verticalScrollBar()->value(), offset);
    view->close();
}

void TestContentView::deleteRows_deletesShownFichesAfterConfirmation()
{
    fill();
    m_app->store().addItem(fiche(QStringLiteral("Epsilon rapport"), 50));
    auto view = makeView();
    // Shown, newest first: Gamma rapport, Alpha rapport, Epsilon rapport.
    QTest::keyClicks(view->searchField(), QStringLiteral("rapport"));
    view->setSelectedItemID(m_app->store().items().at(0).id);
    m_app->prompter().answerButton(0);
    view->deleteRows({ 2, 0 });
    QCOMPARE(m_app->prompter().shown().size(), 1);
    const auto &asked = m_app->prompter().shown().first();
    QCOMPARE(asked.kind, QStringLiteral("ask"));
    QCOMPARE(asked.title, QStringLiteral("Supprimer cette fiche ?"));
    QCOMPARE(asked.text, QStringLiteral("Cette action est irréversible."));
    QCOMPARE(asked.buttons, (QStringList { QStringLiteral("Supprimer"), QStringLiteral("Annuler") }));
    QCOMPARE(titles(m_app->store().items()),
        (QStringList { QStringLiteral("Alpha rapport"), QStringLiteral("Beta"), QStringLiteral("Delta") }));
    QCOMPARE(titles(view->displayedItems()), QStringList { QStringLiteral("Alpha rapport") });
    QCOMPARE(view->selectedItemID(), std::nullopt);
}

void TestContentView::deleteRows_cancelledOrWithoutConfirmation()
{
    fill();
    auto view = makeView();
    m_app->prompter().answerButton(1);
    view->deleteRows({ 0 });
    QCOMPARE(m_app->store().items().size(), 4);

    m_app->settings().setValue(Settings::kAskDeleteConfirmation, false);
    view->deleteRows({ 0, 3, 9 });
    QCOMPARE(m_app->prompter().shown().size(), 1); // only the first, cancelled one
    QCOMPARE(titles(m_app->store().items()), (QStringList { QStringLiteral("Beta"), QStringLiteral("Gamma rapport") }));
    view->deleteRows({});
    QCOMPARE(m_app->store().items().size(), 2);
}

void TestContentView::deleteKeyAndContextMenu_deleteSelectedFiche()
{
    fill();
    m_app->settings().setValue(Settings::kAskDeleteConfirmation, false);
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, rowCentre(*view, 1));
    QTest::keyClick(view->listView(), Qt::Key_Delete);
    QCOMPARE(titles(m_app->store().items()),
        (QStringList { QStringLiteral("Alpha rapport"), QStringLiteral("Beta"), QStringLiteral("Delta") }));
    QCOMPARE(view->selectedItemID(), std::nullopt);

    QCOMPARE(view->listView()->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction *supprimer = nullptr;
    for (QAction *a : view->listView()->actions()) {
        if (a->text() == QStringLiteral("Supprimer"))
            supprimer = a;
    }
    QVERIFY(supprimer);
    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, rowCentre(*view, 0));
    supprimer->trigger();
    QCOMPARE(titles(m_app->store().items()), (QStringList { QStringLiteral("Alpha rapport"), QStringLiteral("Beta") }));

    // From the keyboard (the Menu key), on the current row that nothing selected: the menu acts
    // on that row, "Favori" included.
    QListView *list = view->listView();
    list->selectionModel()->setCurrentIndex(view->listModel()->index(1), QItemSelectionModel::Clear);
    const QString current = view->listModel()->index(1).data(ItemListModel::TitleRole).toString();
    QVERIFY(!current.isEmpty());
    QVERIFY(!view->selectedItemID());
    bool favoriteEnabled = false;
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *a : menu->actions()) {
            if (a->text() == QStringLiteral("Favori"))
                favoriteEnabled = a->isEnabled();
        }
        menu->close();
    });
    const QPoint at = list->visualRect(list->currentIndex()).center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, at, list->mapToGlobal(at));
    QApplication::sendEvent(list, &request);
    QVERIFY(favoriteEnabled);
    supprimer->trigger();
    QCOMPARE(m_app->store().items().size(), 1);
    QVERIFY(!titles(m_app->store().items()).contains(current));
    view->close();
}

void TestContentView::status_followsLastBackupDate()
{
    auto view = makeView();
    QCOMPARE(view->statusText(), QStringLiteral("Aucune sauvegarde"));
    auto *label = view->toolBar()->findChild<QLabel *>(QStringLiteral("backupStatus"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("Aucune sauvegarde"));
    const QDateTime when(QDate(2025, 6, 3), QTime(9, 7));
    m_app->store().setLastBackupDate(Timestamp::fromDateTime(when));
    const QString expected
        = QStringLiteral("Dernière sauvegarde : ") + QLocale::system().toString(when, QLocale::ShortFormat);
    QCOMPARE(label->text(), expected);
    if (QLocale::system().language() == QLocale::French) // as ctest runs it
        QCOMPARE(label->text(), QStringLiteral("Dernière sauvegarde : 03/06/2025 09:07"));
    m_app->store().setLastBackupDate(std::nullopt);
    QCOMPARE(label->text(), QStringLiteral("Aucune sauvegarde"));
}

void TestContentView::export_reportsOutcome()
{
    fill();
    auto view = makeView();
    m_app->prompter().expectAlerts();
    const QString good = m_home->root() + QStringLiteral("/Sauvegarde.vornbackup");
    m_app->prompter().answerFile(good);
    view->toolBarButtons().at(2)->click();
    QTRY_COMPARE(m_app->prompter().shown().size(), 2); // the save panel, then the alert once written
    QVERIFY(QFileInfo::exists(good));
    QCOMPARE(m_app->prompter().shown().last().kind, QStringLiteral("alert"));
    QCOMPARE(m_app->prompter().shown().last().title, QStringLiteral("Sauvegarde terminée"));
    QVERIFY(view->statusText().startsWith(QStringLiteral("Dernière sauvegarde : ")));

    const qsizetype before = m_app->prompter().shown().size();
    m_app->prompter().answerFile(m_home->root() + QStringLiteral("/absent/dossier/x.vornbackup"));
    view->exportBackup();
    QTRY_COMPARE(m_app->prompter().shown().size(), before + 2);
    const auto &failure = m_app->prompter().shown().last();
    QCOMPARE(failure.kind, QStringLiteral("alert"));
    QCOMPARE(failure.title, QStringLiteral("Échec de la sauvegarde"));
    QVERIFY(!failure.text.isEmpty());

    // A cancelled save panel shows nothing more and starts nothing.
    m_app->prompter().answerFile(std::nullopt);
    view->exportBackup();
    QCOMPARE(m_app->prompter().shown().size(), before + 3);
    QVERIFY(!m_app->longWorks().busy());
}

void TestContentView::restore_confirmedAndCancelled()
{
    fill();
    const QString archive = m_home->root() + QStringLiteral("/Sauvegarde.vornbackup");
    QVERIFY(m_app->backups().exportBackupTo(archive).ok);
    m_app->store().deleteItem(m_app->store().items().at(0));
    auto view = makeView();
    QCOMPARE(view->displayedItems().size(), 3);

    // Cancelled panel: nothing asked.
    m_app->prompter().answerFile(std::nullopt);
    view->toolBarButtons().at(3)->click();
    QCOMPARE(m_app->prompter().shown().size(), 1);
    QCOMPARE(m_app->prompter().shown().at(0).kind, QStringLiteral("open"));
    QVERIFY(m_app->prompter().shown().at(0).panel.nameFilters.join(QString()).contains(QStringLiteral("*.vornbackup")));

    // "Annuler": data and list unchanged.
    m_app->prompter().answerFile(archive);
    m_app->prompter().answerButton(1);
    view->restoreBackup();
    const auto &asked = m_app->prompter().shown().last();
    QCOMPARE(asked.kind, QStringLiteral("ask"));
    QCOMPARE(asked.style, Prompter::Style::warning);
    QCOMPARE(asked.title, QStringLiteral("Restaurer les données ?"));
    QCOMPARE(asked.text, QStringLiteral("Cette opération écrasera toutes les données actuelles."));
    QCOMPARE(asked.buttons, (QStringList { QStringLiteral("Restaurer"), QStringLiteral("Annuler") }));
    QCOMPARE(view->displayedItems().size(), 3);
    QCOMPARE(m_app->store().items().size(), 3);

    // "Restaurer": the list follows the restored store.
    m_app->prompter().answerFile(archive);
    m_app->prompter().answerButton(0);
    view->restoreBackup();
    QTRY_COMPARE(m_app->store().items().size(), 4);
    QCOMPARE(view->displayedItems().size(), 4);
}

void TestContentView::export_completionNamesAttachmentsLeftOut_data()
{
    QTest::addColumn<QStringList>("outside"); // copies named by the fiche outside the attachments folder
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("one") << QStringList { QStringLiteral("dehors.pdf") }
                         << QStringLiteral(
                                "Pièce jointe non sauvegardée, car hors du dossier de Vorn : « dehors.pdf ».");
    QTest::newRow("two") << QStringList { QStringLiteral("dehors.pdf"), QStringLiteral("ailleurs.txt") }
                         << QStringLiteral("Pièces jointes non sauvegardées, car hors du dossier de Vorn : "
                                           "« dehors.pdf », « ailleurs.txt ».");
}

void TestContentView::export_completionNamesAttachmentsLeftOut()
{
    QFETCH(QStringList, outside);
    QFETCH(QString, text);
    LinkItem item = fiche(QStringLiteral("Reçue"), 100);
    for (const QString &name : outside)
        item.attachments.append(Attachment { QUuid::createUuid(), name, m_home->makeFile(name) });
    m_app->store().addItem(item);
    QVERIFY(m_app->store().attachFile(item.id, m_home->makeFile(QStringLiteral("dedans.txt"))).isEmpty());
    auto view = makeView();
    m_app->prompter().expectAlerts();
    m_app->prompter().answerFile(m_home->root() + QStringLiteral("/Sauvegarde.vornbackup"));
    view->toolBarButtons().at(2)->click();
    QTRY_COMPARE(m_app->prompter().shown().size(), 2);
    const auto &done = m_app->prompter().shown().last();
    QCOMPARE(done.kind, QStringLiteral("alert"));
    QCOMPARE(done.style, Prompter::Style::information);
    QCOMPARE(done.title, QStringLiteral("Sauvegarde terminée"));
    QCOMPARE(done.text, text);
}

void TestContentView::export_archivesRegularCopiesOnly_data()
{
    QTest::addColumn<QString>("planted"); // what the name in the attachments folder holds
    QTest::newRow("link to a private file") << QStringLiteral("secret");
    QTest::newRow("link to /dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("folder") << QStringLiteral("folder");
}

// A name in the attachments folder that a record of another machine uses may hold a link or a
// FIFO that a sync engine carried in: the export archives the regular copies, names the other
// one as left out, and never reads what the link leads to.
void TestContentView::export_archivesRegularCopiesOnly()
{
    QFETCH(QString, planted);
    const QByteArray secret = "-----BEGIN OPENSSH PRIVATE KEY----- clé privée";
    const QString privateFile = m_home->makeFile(QStringLiteral(".ssh/id_rsa"), secret);
    const QString name = QStringLiteral("facture.pdf");
    const QString inFolder = QDir(m_home->attachmentsFolder()).filePath(name);
    QVERIFY(QDir().mkpath(m_home->attachmentsFolder()));
    if (planted == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(inFolder).constData(), 0600), 0);
    else if (planted == u"folder")
        QVERIFY(QDir().mkpath(inFolder + QStringLiteral("/archives 2023")));
    else
        QVERIFY(QFile::link(planted == u"secret" ? privateFile : planted, inFolder));
    LinkItem item = fiche(QStringLiteral("Reçue"), 100);
    item.attachments.append(Attachment { QUuid::createUuid(), name, inFolder });
    m_app->store().addItem(item);
    QVERIFY(m_app->store().attachFile(item.id, m_home->makeFile(QStringLiteral("dedans.txt"), "à garder")).isEmpty());

    auto view = makeView();
    m_app->prompter().expectAlerts();
    const QString archive = m_home->root() + QStringLiteral("/Sauvegarde.vornbackup");
    m_app->prompter().answerFile(archive);
    view->toolBarButtons().at(2)->click();
    QTRY_COMPARE(m_app->prompter().shown().size(), 2);
    const auto &done = m_app->prompter().shown().last();
    QCOMPARE(done.title, QStringLiteral("Sauvegarde terminée"));
    QCOMPARE(done.text, QStringLiteral("Pièce jointe non sauvegardée, car hors du dossier de Vorn : « facture.pdf »."));
    QFile written(archive);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.contains("à garder")); // stored as it is, so the bytes show
    QVERIFY(!bytes.contains(secret));
    QVERIFY(!bytes.contains("attachments/facture.pdf"));
}

void TestContentView::backupWork_runsOnWorkerAndCancelChangesNothing_data()
{
    QTest::addColumn<bool>("restore");
    QTest::addColumn<int>("holdAt"); // the worker's progress report at which it is cancelled
    QTest::newRow("export, at once") << false << 0;
    QTest::newRow("export, in the second file") << false << 7;
    QTest::newRow("restore, at once") << true << 0;
    QTest::newRow("restore, in the second file") << true << 7;
}

// Held on the worker, an export or a restore shows its progress over a window that stays live,
// holds back the other backup commands, and once cancelled leaves every file as it was.
void TestContentView::backupWork_runsOnWorkerAndCancelChangesNothing()
{
    QFETCH(bool, restore);
    QFETCH(int, holdAt);
    const QStringList names = attachLargeFiles();
    QCOMPARE(names.size(), 3);
    const QString folder = m_home->root() + QStringLiteral("/sauvegardes");
    QVERIFY(QDir().mkpath(folder));
    const QString archive = folder + QStringLiteral("/Sauvegarde.vornbackup");
    QVERIFY(m_app->backups().exportBackupTo(archive).ok);
    // What the restore would bring back.
    m_app->store().deleteItem(m_app->store().items().first());
    m_app->store().setLastBackupDate(Timestamp::fromReferenceSeconds(1000));
    // Written, and the deleted fiche's copies gone, before the folders are taken down.
    QVERIFY(m_app->store().flush());

    const QList<LinkItem> items = m_app->store().items();
    const QMap<QString, QByteArray> attachments = folderContents(m_home->attachmentsFolder());
    const QMap<QString, QByteArray> backups = folderContents(folder);
    const QMap<QString, QByteArray> data = folderContents(m_home->dataFolder());
    const std::optional<Timestamp> lastBackup = m_app->store().lastBackupDate();
    const qsizetype history = m_app->backups().backupHistory().size();

    auto view = makeView();
    QToolButton *exportButton = view->toolBarButtons().at(2);
    QToolButton *restoreButton = view->toolBarButtons().at(3);
    WorkerGate gate(m_app->longWorks(), holdAt);
    m_app->prompter().answerFile(archive);
    if (restore) {
        m_app->prompter().answerButton(0); // "Restaurer"
        restoreButton->click();
    } else {
        exportButton->click();
    }
    QVERIFY(gate.waitUntilHeld());

    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    QTRY_VERIFY(ticks >= 5);
    QVERIFY(!exportButton->isEnabled());
    QVERIFY(!restoreButton->isEnabled());

    auto *dialog = view->findChild<QProgressDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    const QStringList label = dialog->findChild<QLabel *>()->text().split(QLatin1Char('\n'));
    QCOMPARE(label.size(), 3);
    QVERIFY2(label.last().contains(QStringLiteral(" sur ")), qPrintable(label.last())); // bytes done of the total
    if (restore) {
        QCOMPARE(label.first(), QStringLiteral("Restauration en cours…"));
        QVERIFY2(names.contains(label.at(1)), qPrintable(label.at(1)));
    } else {
        // The name the user chose, not the hidden file the archive is written to first.
        QCOMPARE(label.mid(0, 2),
            (QStringList { QStringLiteral("Sauvegarde en cours…"), QStringLiteral("Sauvegarde.vornbackup") }));
    }
    QVERIFY(dialog->findChild<QProgressBar *>()->maximum() > 0);

    auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QCOMPARE(cancel->text(), QStringLiteral("Annuler"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_VERIFY(!m_app->longWorks().busy());
    QTRY_VERIFY(!view->findChild<QProgressDialog *>());
    QVERIFY(exportButton->isEnabled());
    QVERIFY(restoreButton->isEnabled());

    // No alert: cancelling is no failure.
    QCOMPARE(m_app->prompter().shown().size(), restore ? 2 : 1);
    QCOMPARE(m_app->store().items(), items);
    QVERIFY(m_app->store().flush());
    QCOMPARE(folderContents(m_home->attachmentsFolder()), attachments);
    QCOMPARE(folderContents(folder), backups);
    QCOMPARE(folderContents(m_home->dataFolder()), data);
    QCOMPARE(m_app->store().lastBackupDate(), lastBackup);
    QCOMPARE(m_app->backups().backupHistory().size(), history);
    QCOMPARE(workFolders(*m_home), QStringList());
}

void TestContentView::backupWarning_data()
{
    QTest::addColumn<bool>("preference");
    QTest::addColumn<int>("fiches");
    QTest::addColumn<bool>("hasBackup");
    QTest::addColumn<double>("age");
    QTest::addColumn<bool>("warned");
    QTest::newRow("never, on") << true << 1 << false << 0.0 << true;
    QTest::newRow("never, off") << false << 1 << false << 0.0 << false;
    // The exact boundary is the pure rule's test; here a margin of an hour keeps a slow run of
    // the window from crossing it between the assignment and the check.
    QTest::newRow("an hour inside 3 days") << true << 1 << true << 259200.0 - 3600 << false;
    QTest::newRow("an hour past 3 days") << true << 1 << true << 259200.0 + 3600 << true;
    QTest::newRow("old, off") << false << 1 << true << 1e7 << false;
    // A first start: nothing to back up yet.
    QTest::newRow("empty collection, never") << true << 0 << false << 0.0 << false;
    QTest::newRow("empty collection, old") << true << 0 << true << 1e7 << false;
}

void TestContentView::backupWarning()
{
    QFETCH(bool, preference);
    QFETCH(int, fiches);
    QFETCH(bool, hasBackup);
    QFETCH(double, age);
    QFETCH(bool, warned);
    m_app->settings().setValue(Settings::kWarnOldBackup, preference);
    for (int i = 0; i < fiches; ++i)
        m_app->store().addItem(fiche(QStringLiteral("Fiche %1").arg(i), 100 + i));
    if (hasBackup)
        m_app->store().setLastBackupDate(Timestamp::now().addSeconds(-age));
    m_app->prompter().expectAlerts();
    auto view = makeView();
    QCoreApplication::processEvents();
    QVERIFY(m_app->prompter().shown().isEmpty()); // not before the first showing
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QCoreApplication::processEvents(); // the check runs once the window is on screen
    QCOMPARE(m_app->prompter().shown().size(), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(m_app->prompter().shown().at(0).kind, QStringLiteral("alert"));
        QCOMPARE(m_app->prompter().shown().at(0).style, Prompter::Style::warning);
        QCOMPARE(m_app->prompter().shown().at(0).title, QStringLiteral("\u26a0\ufe0f Sauvegarde ancienne"));
        QCOMPARE(m_app->prompter().shown().at(0).text,
            QStringLiteral("Votre dernière sauvegarde manuelle date de plus de 3 jours."));
    }
    // Only the first showing checks.
    view->hide();
    view->show();
    QCoreApplication::processEvents();
    QCOMPARE(m_app->prompter().shown().size(), warned ? 1 : 0);
    view->close();
}

void TestContentView::emptyCollection_hintNamesTheWaysInAndIsTheListsDescription()
{
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    ItemListView *list = view->listView();
    const QString hint = ContentView::emptyCollectionHint();
    for (const char *way : { "« + »", "« Fichier › Importer des signets… »", "déposez" })
        QVERIFY2(hint.contains(QString::fromUtf8(way)), way);
    QVERIFY(list->showsEmptyHint());
    // Read as the list's description, never as one of its rows.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Description), hint);
    QCOMPARE(accessible->childCount(), 0);
    QCOMPARE(list->model()->rowCount(), 0);
    // Drawn in the list: the empty list's pixels differ from those of a list without the hint.
    const QImage withHint = list->viewport()->grab().toImage();
    list->setEmptyHint(QString());
    const QImage without = list->viewport()->grab().toImage();
    QVERIFY(withHint != without);

    // A search that finds nothing in a collection is not a first start.
    m_app->store().addItem(fiche(QStringLiteral("Première"), 100));
    QVERIFY(!list->showsEmptyHint());
    QVERIFY(accessible->text(QAccessible::Description).isEmpty());
    view->searchField()->setText(QStringLiteral("introuvable"));
    QCOMPARE(list->model()->rowCount(), 0);
    QVERIFY(!list->showsEmptyHint());
    view->searchField()->clear();
    // The last fiche deleted: the hint is back.
    m_app->store().deleteItem(m_app->store().items().at(0));
    QVERIFY(list->showsEmptyHint());
    QCOMPARE(accessible->text(QAccessible::Description), hint);
    view->close();
}

void TestContentView::sheets_followEditingContextIdentity()
{
    fill();
    auto view = makeView();
    QList<EditingContext> built;
    ContentViewHooks hooks;
    hooks.editSheet = [&built](ContentView &v, const EditingContext &context) {
        built.append(context);
        return new QDialog(&v);
    };
    view->setHooks(hooks);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));

    view->toolBarButtons().at(0)->click();
    QVERIFY(view->editingContext() && view->editingContext()->isNew());
    QPointer<QDialog> first = view->editSheet();
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->windowModality(), Qt::WindowModal);
    // Another "new" is the same edit: the sheet stays.
    view->setEditingContext(EditingContext::makeNew());
    QCOMPARE(view->editSheet(), first.data());
    QCOMPARE(built.size(), 1);

    // An edit of a fiche replaces it; an edit of another fiche replaces it again.
    const LinkItem alpha = m_app->store().items().at(0);
    view->setEditingContext(EditingContext::edit(alpha));
    QTRY_VERIFY(!first);
    QCOMPARE(built.size(), 2);
    QCOMPARE(built.last().item()->id, alpha.id);
    QPointer<QDialog> second = view->editSheet();
    view->setEditingContext(EditingContext::edit(alpha));
    QCOMPARE(view->editSheet(), second.data());
    view->setEditingContext(EditingContext::edit(m_app->store().items().at(1)));
    QCOMPARE(built.size(), 3);

    // Finishing the sheet clears the context and nothing else.
    const auto selected = view->selectedItemID();
    view->editSheet()->reject();
    QCOMPARE(view->editingContext(), std::nullopt);
    QTRY_VERIFY(!view->editSheet());
    QCOMPARE(view->selectedItemID(), selected);
    QCOMPARE(m_app->store().items().size(), 4);

    // Clearing the context dismisses an open sheet.
    view->setEditingContext(EditingContext::makeNew());
    QPointer<QDialog> third = view->editSheet();
    QVERIFY(third);
    view->setEditingContext(std::nullopt);
    QTRY_VERIFY(!third);
    view->close();
}

void TestContentView::categoryAndHistorySheets()
{
    auto view = makeView();
    QSignalSpy cats(view.get(), &ContentView::categoryManagerRequested);
    QSignalSpy history(view.get(), &ContentView::backupHistoryRequested);
    view->toolBarButtons().at(1)->click();
    view->toolBarButtons().at(4)->click();
    QCOMPARE(cats.size(), 1);
    QCOMPARE(history.size(), 1);
    QVERIFY(!view->showingCategoryManager()); // no sheet plugged in

    int built = 0;
    ContentViewHooks hooks;
    hooks.categoryManager = [&built](ContentView &v) {
        ++built;
        return new QDialog(&v);
    };
    hooks.backupHistory = [&built](ContentView &v) {
        ++built;
        return new QDialog(&v);
    };
    view->setHooks(hooks);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->toolBarButtons().at(1)->click();
    view->toolBarButtons().at(1)->click();
    QCOMPARE(built, 1);
    QVERIFY(view->showingCategoryManager());
    view->categorySheet()->accept();
    QVERIFY(!view->showingCategoryManager());
    view->toolBarButtons().at(4)->click();
    QVERIFY(view->showingBackupHistory());
    QCOMPARE(built, 2);
    view->setShowingBackupHistory(false);
    QVERIFY(!view->showingBackupHistory());
    view->close();
}

void TestContentView::ctrlF_focusesSearch()
{
    fill();
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->activateWindow();
    view->listView()->setFocus();
    QTRY_VERIFY(view->listView()->hasFocus());
    QTest::keyClick(view->listView(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(view->searchField()->hasFocus());
    view->close();
}

void TestContentView::twoWindows_shareStoreNotState()
{
    fill();
    m_app->settings().setValue(Settings::kWarnOldBackup, true);
    m_app->prompter().expectAlerts();
    auto *first = MainWindow::openNew(m_app->services());
    QVERIFY(QTest::qWaitForWindowExposed(first));
    QTRY_COMPARE(m_app->prompter().shown().size(), 1);
    // "Nouvelle fenêtre" opens another window on the same store, with its own warning check.
    QAction *newWindow = first->findChild<QAction *>(QStringLiteral("newWindowAction"));
    QVERIFY(newWindow);
    QCOMPARE(newWindow->text(), QStringLiteral("Nouvelle fenêtre"));
    const QWidgetList before = QApplication::topLevelWidgets();
    newWindow->trigger();
    MainWindow *second = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(w); window && !before.contains(w))
            second = window;
    }
    QVERIFY(second);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QTRY_COMPARE(m_app->prompter().shown().size(), 2);
    QCOMPARE(&second->content()->store(), &m_app->store());

    QTest::keyClicks(first->content()->searchField(), QStringLiteral("delta"));
    QCOMPARE(first->content()->displayedItems().size(), 1);
    QCOMPARE(second->content()->displayedItems().size(), 4);
    second->content()->setSelectedItemID(m_app->store().items().at(0).id);
    QCOMPARE(first->content()->selectedItemID(), std::nullopt);

    // A change made in one window shows at once in the other.
    const QUuid delta = m_app->store().items().at(3).id;
    QTest::mouseClick(first->content()->listView()->viewport(), Qt::LeftButton, {}, starCentre(*first->content(), 0));
    const int row = second->content()->listModel()->rowOf(delta);
    QVERIFY(second->content()->listModel()->index(row).data(ItemListModel::FavoriteRole).toBool());

    QPointer<MainWindow> a(first), b(second);
    first->close();
    second->close();
    QTRY_VERIFY(!a && !b);
}

void TestContentView::receivedChanges_barTellsHowManyFiches()
{
    fill();
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    MessageBar *bar = view->receivedChangesBar();
    QVERIFY(!bar->isVisible());

    // Another machine renamed one fiche, deleted one and added two.
    const SavedData here = m_app->store().collection().saved();
    SavedData there = here;
    there.items[0].title = QStringLiteral("Renommée ailleurs");
    there.items.removeAt(1);
    there.items.append(fiche(QStringLiteral("Nouvelle"), 500));
    there.items.append(fiche(QStringLiteral("Autre"), 600));
    there = changedOn(QStringLiteral("ailleurs"), here, there);
    // Built on what the data file holds: every fiche of fill() is written first.
    QVERIFY(m_app->store().flush());
    QCOMPARE(m_app->sync().takeMerged(there, true), 4);
    QVERIFY(bar->isVisible());
    // One fiche of four is more than a tenth: an unusual loss, which "Annuler" can undo.
    QCOMPARE(bar->text(),
        QStringLiteral("Modifications reçues d’un autre appareil : 2 fiches ajoutées, 1 fiche modifiée, 1 fiche "
                       "supprimée.\nUn instantané automatique a été pris avant ces suppressions ; « Annuler » remet "
                       "les fiches supprimées."));
    QVERIFY(titles(view->displayedItems()).contains(QStringLiteral("Renommée ailleurs")));
    QCOMPARE(
        shownButtons(bar), (QStringList { QStringLiteral("Annuler"), QStringLiteral("Voir"), QStringLiteral("OK") }));
    for (QPushButton *b : bar->findChildren<QPushButton *>()) {
        if (b->text() == QLatin1String("OK"))
            QTest::mouseClick(b, Qt::LeftButton);
    }
    QVERIFY(!bar->isVisible());
}

void TestContentView::saveFailure_barShowsReasonUntilSaved_data()
{
    QTest::addColumn<bool>("retry");
    QTest::newRow("Réessayer") << true;
    QTest::newRow("next change") << false;
}

void TestContentView::saveFailure_barShowsReasonUntilSaved()
{
    QFETCH(bool, retry);
    fill();
    m_app->settings().setValue(Settings::kAskDeleteConfirmation, false);
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    MessageBar *bar = view->saveFailureBar();
    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, starCentre(*view, 0));
    QVERIFY(m_app->store().flush());
    QVERIFY(!bar->isVisible()); // saves that succeed show nothing
    QVERIFY(!view->dataFileBar()->isVisible());

    // A full disk makes every save fail. (A folder in place of the data file would not: the sync
    // service takes any other entry there for another machine's write and waits for it.)
    const QByteArray before = readFile(m_home->dataFile());
    auto full = std::make_unique<FileSizeLimit>(rlim_t(before.size() / 2));
    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, starCentre(*view, 1)); // Gamma
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(!m_app->store().saveError().isEmpty());
    QCOMPARE(bar->text(), QStringLiteral("Les modifications ne sont pas enregistrées : ") + m_app->store().saveError());
    QCOMPARE(shownButtons(bar), QStringList { QStringLiteral("Réessayer") });
    QVERIFY(bar->geometry().bottom() <= view->listView()->mapTo(view.get(), QPoint()).y());
    QCOMPARE(bar->height(), bar->heightForWidth(bar->width()));
    // Another change meanwhile, and a retry while the cause is still there.
    QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, rowCentre(*view, 3)); // Alpha
    QTest::keyClick(view->listView(), Qt::Key_Delete);
    QTRY_VERIFY(!m_app->store().isSaving());
    click(bar, QStringLiteral("Réessayer"));
    QTRY_VERIFY(!m_app->store().isSaving());
    QVERIFY(bar->isVisible());
    QCOMPARE(readFile(m_home->dataFile()), before);

    full.reset();
    if (retry)
        click(bar, QStringLiteral("Réessayer"));
    else
        QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, {}, starCentre(*view, 2)); // Beta
    QTRY_VERIFY(!bar->isVisible());
    QVERIFY(m_app->store().saveError().isEmpty());
    QVERIFY(m_app->store().flush());
    const std::optional<SavedData> saved = onDisk(m_home->dataFile());
    QVERIFY(saved);
    QStringList favourites;
    for (const LinkItem &item : saved->items) {
        if (item.isFavorite)
            favourites.append(item.title);
    }
    QCOMPARE(titles(saved->items),
        (QStringList { QStringLiteral("Beta"), QStringLiteral("Gamma rapport"), QStringLiteral("Delta") }));
    QCOMPARE(favourites,
        retry ? (QStringList { QStringLiteral("Gamma rapport"), QStringLiteral("Delta") })
              : (QStringList { QStringLiteral("Beta"), QStringLiteral("Gamma rapport"), QStringLiteral("Delta") }));
    view->close();
}

void TestContentView::unreadableData_barExplainsAndKeepsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("withSnapshots");
    QTest::newRow("truncated") << kTruncatedData << false;
    QTest::newRow("truncated, snapshots") << kTruncatedData << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("empty, snapshots") << QByteArray() << true;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"items\":[],\"categories\":[\"\xff\xfe\"]}") << true;
}

void TestContentView::unreadableData_barExplainsAndKeepsFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, withSnapshots);
    startUnreadable(content, withSnapshots);
    // The last backup date is unknown, not old: the bar says what is wrong, no backup alert.
    m_app->settings().setValue(Settings::kWarnOldBackup, true);
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QCoreApplication::processEvents();
    QVERIFY(m_app->prompter().shown().isEmpty());
    MessageBar *bar = view->dataFileBar();
    QVERIFY(bar->isVisible());
    QVERIFY(!view->saveFailureBar()->isVisible());
    QVERIFY(view->displayedItems().isEmpty());

    const QString reason = m_app->store().dataFileReadError();
    QVERIFY2(bar->text().startsWith(QStringLiteral("Le fichier de données n’a pas pu être lu : ") + reason),
        qPrintable(bar->text()));
    QVERIFY(bar->text().contains(QStringLiteral(". Il est conservé tel quel.")));
    QVERIFY(!bar->text().contains(QStringLiteral("..")));
    const QStringList others { QStringLiteral("Restaurer une sauvegarde…"), QStringLiteral("Afficher le fichier"),
        QStringLiteral("Continuer avec une collection vide") };
    if (withSnapshots) {
        QCOMPARE(shownButtons(bar), QStringList { QStringLiteral("Restaurer le dernier instantané") } + others);
        const QString when = QLocale::system().toString(kSnapshotTime, QLocale::ShortFormat);
        QVERIFY2(bar->text().contains(QStringLiteral("Dernier instantané automatique : %1, 2 fiches.").arg(when)),
            qPrintable(bar->text()));
        if (QLocale::system().language() == QLocale::French)
            QVERIFY(bar->text().contains(QStringLiteral("03/06/2025 09:07")));
    } else {
        QCOMPARE(shownButtons(bar), others);
        QVERIFY(bar->text().contains(QStringLiteral("Aucun instantané automatique lisible.")));
    }
    // Text and buttons stay whole inside the bar, also in a narrow window: they wrap, and
    // nothing widens the window.
    for (int width : { 900, 480 }) {
        view->resize(width, 600);
        QCOMPARE(view->width(), width);
        QCOMPARE(bar->width(), width);
        for (const QPushButton *b : bar->findChildren<QPushButton *>()) {
            if (b->isVisible())
                QVERIFY2(bar->rect().contains(b->geometry()),
                    qPrintable(QStringLiteral("%1 at %2").arg(b->text()).arg(width)));
        }
        QVERIFY(bar->label()->height() >= bar->label()->heightForWidth(bar->label()->width()));
        QVERIFY(bar->rect().contains(bar->label()->geometry()));
        QCOMPARE(bar->height(), bar->heightForWidth(width)); // no taller either: the list keeps the room
    }

    click(bar, QStringLiteral("Afficher le fichier"));
    QCOMPARE(m_app->workspace().revealed, QStringList { m_app->store().folder().dataFilePath() });
    QVERIFY(bar->isVisible());
    QVERIFY(QFileInfo(m_home->dataFile()).isFile());
    QCOMPARE(readFile(m_home->dataFile()), content);

    click(bar, QStringLiteral("Continuer avec une collection vide"));
    QVERIFY(!bar->isVisible());
    QVERIFY(m_app->store().dataFileReadError().isEmpty());
    QVERIFY(m_app->prompter().shown().isEmpty());
    QCOMPARE(readFile(m_home->dataFile()), content); // kept until the first save moves it aside
    // A second window opened afterwards does not bring the question back.
    auto second = makeView();
    QVERIFY(!second->dataFileBar()->isVisibleTo(second.get()));
    view->close();
}

void TestContentView::unreadableData_restoresLatestSnapshot()
{
    startUnreadable(kTruncatedData, true);
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    MessageBar *bar = view->dataFileBar();

    m_app->prompter().answerButton(1); // "Annuler"
    click(bar, QStringLiteral("Restaurer le dernier instantané"));
    QCOMPARE(m_app->prompter().shown().size(), 1);
    const auto &asked = m_app->prompter().shown().first();
    QCOMPARE(asked.kind, QStringLiteral("ask"));
    QCOMPARE(asked.style, Prompter::Style::warning);
    QCOMPARE(asked.title, QStringLiteral("Restaurer les données ?"));
    QVERIFY(asked.text.contains(QLocale::system().toString(kSnapshotTime, QLocale::ShortFormat)));
    QVERIFY(asked.text.contains(QStringLiteral("2 fiches")));
    QCOMPARE(asked.buttons, (QStringList { QStringLiteral("Restaurer"), QStringLiteral("Annuler") }));
    QVERIFY(bar->isVisible());
    QVERIFY(m_app->store().items().isEmpty());
    QCOMPARE(readFile(m_home->dataFile()), kTruncatedData);

    m_app->prompter().answerButton(0); // "Restaurer"
    click(bar, QStringLiteral("Restaurer le dernier instantané"));
    QVERIFY(!bar->isVisible());
    QCOMPARE(titles(m_app->store().items()), (QStringList { QStringLiteral("Sauvée 1"), QStringLiteral("Sauvée 2") }));
    QCOMPARE(view->displayedItems().size(), 2);
    QVERIFY(m_app->store().flush());
    const std::optional<SavedData> saved = onDisk(m_home->dataFile());
    QVERIFY(saved);
    QCOMPARE(saved->items.size(), 2);
    // The unreadable file was set aside as it was, not overwritten.
    const QStringList aside = QDir(m_home->dataFolder()).entryList({ QStringLiteral("VornData.json.unreadable-*") });
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(QDir(m_home->dataFolder()).filePath(aside.first())), kTruncatedData);
    view->close();
}

void TestContentView::unreadableData_restoresArchive_data()
{
    QTest::addColumn<QString>("archive"); // "" cancels the open panel
    QTest::addColumn<bool>("restored");
    QTest::newRow("backup") << QStringLiteral("Sauvegarde.vornbackup") << true;
    QTest::newRow("not a backup") << QStringLiteral("Abîmée.vornbackup") << false;
    QTest::newRow("panel cancelled") << QString() << false;
}

void TestContentView::unreadableData_restoresArchive()
{
    QFETCH(QString, archive);
    QFETCH(bool, restored);
    fill();
    QVERIFY(m_app->backups().exportBackupTo(m_home->root() + QStringLiteral("/Sauvegarde.vornbackup")).ok);
    writeFile(m_home->root() + QStringLiteral("/Abîmée.vornbackup"), "PK\x03\x04 pas une archive");
    startUnreadable(kTruncatedData, false);
    auto view = makeView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    MessageBar *bar = view->dataFileBar();

    m_app->prompter().expectAlerts();
    if (archive.isEmpty()) {
        m_app->prompter().answerFile(std::nullopt);
    } else {
        m_app->prompter().answerFile(m_home->root() + QLatin1Char('/') + archive);
        m_app->prompter().answerButton(0); // "Restaurer"
    }
    click(bar, QStringLiteral("Restaurer une sauvegarde…"));
    QTRY_VERIFY(!m_app->longWorks().busy());
    QCOMPARE(m_app->prompter().shown().first().kind, QStringLiteral("open"));
    QCOMPARE(bar->isVisible(), !restored);
    QCOMPARE(m_app->store().dataFileReadError().isEmpty(), restored);
    if (restored) {
        QCOMPARE(view->displayedItems().size(), 4);
        QVERIFY(m_app->store().flush());
        const std::optional<SavedData> saved = onDisk(m_home->dataFile());
        QVERIFY(saved);
        QCOMPARE(saved->items.size(), 4);
    } else {
        QCOMPARE(m_app->prompter().shown().last().kind,
            archive.isEmpty() ? QStringLiteral("open") : QStringLiteral("alert"));
        QVERIFY(view->displayedItems().isEmpty());
        QCOMPARE(readFile(m_home->dataFile()), kTruncatedData);
    }
    view->close();
}

VORN_WIDGET_TEST_MAIN(TestContentView)
#include "tst_ContentView.moc"
