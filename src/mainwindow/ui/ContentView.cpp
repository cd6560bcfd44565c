#include "mainwindow/ui/ContentView.h"

#include "backups/BackupService.h"
#include "mainwindow/ui/ItemDelegate.h"
#include "mainwindow/ui/ItemListModel.h"
#include "mainwindow/ui/ItemListView.h"
#include "mainwindow/ui/MessageBar.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "platform/ui/Icons.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace
{

QString settingsKey(const char *key)
{
    return QString::fromLatin1(key);
}

QString storedSortOrder()
{
    return Settings::store().value(settingsKey(Settings::kSortOrder), rawValue(SortOrder::recentFirst)).toString();
}

bool settingOn(const char *key)
{
    return Settings::store().value(settingsKey(key), true).toBool();
}

constexpr int kSidebarSpacing = 10;
constexpr int kSidebarPadding = 12;

} // namespace

ContentView::ContentView(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_store(services.store)
    , m_prompter(services.prompter)
    , m_hooks(services.windows)
    , m_filter(FilterState::initial(QDateTime::currentDateTime(), storedSortOrder()))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // First, so that the keyboard reaches their buttons before the rest of the window.
    buildBars();
    layout->addWidget(m_dataFileBar);
    layout->addWidget(m_saveBar);
    layout->addWidget(m_receivedBar);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter, 1); // the bars keep their own height

    auto *sidebar = new QWidget(m_splitter);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    buildSidebar(sidebar);

    m_detailStack = new QStackedWidget(m_splitter);
    m_detailStack->setObjectName(QStringLiteral("detailColumn"));
    m_placeholder = new QLabel(QStringLiteral("Aucune fiche sélectionnée"), m_detailStack);
    m_placeholder->setAlignment(Qt::AlignCenter);
    TextStyle::apply(m_placeholder, TextStyle::Style::title);
    TextStyle::applySecondary(m_placeholder);
    m_detailStack->addWidget(m_placeholder);

    m_splitter->addWidget(sidebar);
    m_splitter->addWidget(m_detailStack);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({ 330, 670 });

    buildToolBar();

    // Ctrl+F from anywhere in the window.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });

    connect(&m_store, &LinkStore::itemsChanged, this, [this] {
        // A change to the data (a star pressed far down the list) must not scroll the list away.
        refreshList(true);
        refreshDetail();
    });
    connect(&m_store, &LinkStore::categoriesChanged, this, &ContentView::refreshCategoryChoices);
    connect(&m_store, &LinkStore::lastBackupDateChanged, this, &ContentView::refreshStatus);
    connect(&m_store, &LinkStore::saveStateChanged, this, &ContentView::refreshSaveBar);
    connect(&m_store, &LinkStore::dataFileReadErrorChanged, this, &ContentView::refreshDataFileBar);
    connect(&m_store, &LinkStore::changesReceived, this, [this](int changedItems) {
        m_receivedBar->setText(receivedChangesText(changedItems));
        m_receivedBar->show();
    });
    connect(&m_services.longWorks, &LongWorks::busyChanged, this, &ContentView::refreshBackupCommands);
    connect(&m_services.settings, &Settings::Notifier::changed, this, [this](const QString &key) {
        // The sort order is a user default: a choice made in one window shows in all.
        if (key == settingsKey(Settings::kSortOrder)) {
            const QString stored = storedSortOrder();
            if (stored != m_filter.sortOrderRawValue) {
                m_filter.sortOrderRawValue = stored;
                refreshSortPicker();
                refreshList();
            }
        }
    });

    refreshCategoryChoices();
    refreshSortPicker();
    refreshStatus();
    refreshList();
    refreshDetail();
    refreshSaveBar();
    refreshDataFileBar();
    refreshBackupCommands();
}

ContentView::~ContentView()
{
    // A work of this view ends with its children, after the members it would refresh.
    m_services.longWorks.disconnect(this);
    // Sheets are children; drop their finish handlers before they go.
    for (QDialog *sheet : { m_editSheet.data(), m_categorySheet.data(), m_historySheet.data() }) {
        if (sheet)
            sheet->disconnect(this);
    }
}

void ContentView::setHooks(ContentViewHooks hooks)
{
    m_hooks = std::move(hooks);
    m_detailId = QUuid();
    refreshDetail();
}

void ContentView::buildSidebar(QWidget *sidebar)
{
    auto *column = new QVBoxLayout(sidebar);
    column->setSpacing(kSidebarSpacing);
    column->setContentsMargins(0, kSidebarPadding, 0, 0);

    auto *controls = new QWidget(sidebar);
    auto *stack = new QVBoxLayout(controls);
    stack->setSpacing(kSidebarSpacing);
    stack->setContentsMargins(kSidebarPadding, 0, kSidebarPadding, 0);

    m_search = new QLineEdit(controls);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Rechercher…"));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(QStringLiteral("Rechercher"));
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filter.searchText = text;
        refreshList();
    });
    stack->addWidget(m_search);

    auto *pickers = new QGridLayout;
    pickers->setHorizontalSpacing(8);
    pickers->setVerticalSpacing(kSidebarSpacing);
    auto *categoryLabel = new QLabel(QStringLiteral("Catégorie"), controls);
    m_categoryPicker = new QComboBox(controls);
    m_categoryPicker->setObjectName(QStringLiteral("categoryPicker"));
    m_categoryPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_categoryPicker->setMinimumContentsLength(8);
    categoryLabel->setBuddy(m_categoryPicker);
    connect(m_categoryPicker, &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        m_filter.selectedCategory = m_categoryPicker->itemText(index);
        refreshList();
    });
    auto *sortLabel = new QLabel(QStringLiteral("Tri"), controls);
    m_sortPicker = new QComboBox(controls);
    m_sortPicker->setObjectName(QStringLiteral("sortPicker"));
    m_sortPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sortPicker->setMinimumContentsLength(8);
    for (SortOrder order : kAllSortOrders)
        m_sortPicker->addItem(rawValue(order));
    sortLabel->setBuddy(m_sortPicker);
    connect(m_sortPicker, &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        m_filter.sortOrderRawValue = m_sortPicker->itemText(index);
        refreshList();
        m_services.settings.setValue(Settings::kSortOrder, m_filter.sortOrderRawValue);
    });
    pickers->addWidget(categoryLabel, 0, 0);
    pickers->addWidget(m_categoryPicker, 0, 1);
    pickers->addWidget(sortLabel, 1, 0);
    pickers->addWidget(m_sortPicker, 1, 1);
    pickers->setColumnStretch(1, 1);
    stack->addLayout(pickers);

    m_favorites = new QCheckBox(QStringLiteral("Favoris uniquement"), controls);
    m_favorites->setObjectName(QStringLiteral("favoritesSwitch"));
    connect(m_favorites, &QCheckBox::toggled, this, [this](bool on) {
        m_filter.showFavoritesOnly = on;
        refreshList();
    });
    stack->addWidget(m_favorites);

    m_dateFilter = new QCheckBox(QStringLiteral("Filtrer par date"), controls);
    m_dateFilter->setObjectName(QStringLiteral("dateFilterSwitch"));
    stack->addWidget(m_dateFilter);

    // The row stays hidden until the date filter is switched on; its pickers are made then.
    m_dateRow = new QWidget(controls);
    auto *dates = new QHBoxLayout(m_dateRow);
    dates->setContentsMargins(0, 0, 0, 0);
    dates->setSpacing(6);
    dates->addWidget(new QLabel(QStringLiteral("Du"), m_dateRow));
    dates->addSpacing(6);
    dates->addWidget(new QLabel(QStringLiteral("Au"), m_dateRow));
    m_dateRow->setVisible(false);
    stack->addWidget(m_dateRow);
    connect(m_dateFilter, &QCheckBox::toggled, this, [this](bool on) {
        m_filter.dateFilterEnabled = on;
        if (on)
            ensureDatePickers();
        m_dateRow->setVisible(on);
        refreshList();
    });

    column->addWidget(controls);

    m_model = new ItemListModel(this);
    m_list = new ItemListView(sidebar);
    m_list->setObjectName(QStringLiteral("ficheList"));
    m_list->setAccessibleName(QStringLiteral("Fiches"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ItemDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAlternatingRowColors(false);
    connect(m_list, &ItemListView::starClicked, this,
        [this](const QModelIndex &index) { m_store.toggleFavorite(m_model->itemAt(index.row()).id); });
    connect(m_list, &ItemListView::deleteRequested, this, &ContentView::deleteRows);
    connect(
        m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ContentView::onListSelectionChanged);

    auto *deleteAction = new QAction(QStringLiteral("Supprimer"), m_list);
    deleteAction->setObjectName(QStringLiteral("deleteAction"));
    connect(deleteAction, &QAction::triggered, this, [this] {
        QList<int> rows;
        for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
            rows.append(index.row());
        deleteRows(rows);
    });
    m_list->addAction(deleteAction);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    column->addWidget(m_list, 1);
}

void ContentView::ensureDatePickers()
{
    if (m_dateFrom)
        return;
    auto *dates = static_cast<QHBoxLayout *>(m_dateRow->layout());
    // The pickers edit the calendar date; each bound keeps its own time of day.
    auto makeDate = [this, dates](int captionIndex, Timestamp initial, const QString &name) {
        auto *edit = new QDateEdit(initial.toDateTime().date(), m_dateRow);
        edit->setObjectName(name);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(DateText::shortDateFormat(QLocale()));
        static_cast<QLabel *>(dates->itemAt(captionIndex)->widget())->setBuddy(edit);
        dates->insertWidget(captionIndex + 1, edit, 1);
        return edit;
    };
    // Caption "Du", spacing, caption "Au": each picker goes right after its caption.
    m_dateFrom = makeDate(0, m_filter.dateFrom, QStringLiteral("dateFromPicker"));
    m_dateTo = makeDate(3, m_filter.dateTo, QStringLiteral("dateToPicker"));
    // Made late, they would come last in the tab chain: put them back after the switch.
    QWidget::setTabOrder(m_dateFilter, m_dateFrom);
    QWidget::setTabOrder(m_dateFrom, m_dateTo);
    connect(m_dateFrom, &QDateEdit::dateChanged, this, [this](QDate date) {
        m_filter.dateFrom = Timestamp::fromDateTime(QDateTime(date, m_filter.dateFrom.toDateTime().time()));
        refreshList();
    });
    connect(m_dateTo, &QDateEdit::dateChanged, this, [this](QDate date) {
        m_filter.dateTo = Timestamp::fromDateTime(QDateTime(date, m_filter.dateTo.toDateTime().time()));
        refreshList();
    });
}

QDateEdit *ContentView::dateFromPicker()
{
    ensureDatePickers();
    return m_dateFrom;
}

QDateEdit *ContentView::dateToPicker()
{
    ensureDatePickers();
    return m_dateTo;
}

void ContentView::buildToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("mainToolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->toggleViewAction()->setEnabled(false);
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);

    struct Command {
        const char *symbol;
        const char *name;
        QString accessibleName;
        std::function<void()> action;
    };
    const Command commands[] = {
        { "plus", "newFicheButton", QStringLiteral("Nouvelle fiche"),
            [this] { setEditingContext(EditingContext::makeNew()); } },
        { "folder", "categoriesButton", QStringLiteral("Gérer les catégories"),
            [this] { setShowingCategoryManager(true); } },
        { "square.and.arrow.up", "exportButton", QStringLiteral("Exporter une sauvegarde"),
            [this] { exportBackup(); } },
        { "square.and.arrow.down", "restoreButton", QStringLiteral("Restaurer une sauvegarde"),
            [this] { restoreBackup(); } },
        { "clock.arrow.circlepath", "historyButton", QStringLiteral("Historique des sauvegardes"),
            [this] { setShowingBackupHistory(true); } },
    };
    // Plain buttons rather than actions: an action would lend its text as a tooltip.
    for (const Command &command : commands) {
        auto *button = new QToolButton(m_toolBar);
        button->setObjectName(QString::fromLatin1(command.name));
        button->setIcon(Icons::symbol(QString::fromLatin1(command.symbol)));
        button->setAccessibleName(command.accessibleName);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, command.action);
        m_toolBar->addWidget(button);
        m_toolButtons.append(button);
    }

    auto *spacer = new QWidget(m_toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(spacer);
    m_status = new QLabel(m_toolBar);
    m_status->setObjectName(QStringLiteral("backupStatus"));
    m_status->setContentsMargins(8, 0, 8, 0);
    TextStyle::apply(m_status, TextStyle::Style::caption);
    TextStyle::applySecondary(m_status);
    m_toolBar->addWidget(m_status);
}

QString ContentView::statusText() const
{
    const auto date = m_store.lastBackupDate();
    if (!date)
        return QStringLiteral("Aucune sauvegarde");
    // Dates as the window shows them everywhere: numeric date, hours and minutes.
    return QStringLiteral("Dernière sauvegarde : ") + DateText::shortDateTime(date->toDateTime());
}

void ContentView::refreshStatus()
{
    const QString text = statusText();
    if (m_status->text() == text)
        return;
    m_status->setText(text);
}

QList<LinkItem> ContentView::displayedItems() const
{
    QList<LinkItem> items;
    const int rows = m_model->rowCount();
    items.reserve(rows);
    for (int row = 0; row < rows; ++row)
        items.append(m_model->itemAt(row));
    return items;
}

void ContentView::refreshList(bool keepScrollPosition)
{
    const QList<LinkItem> &items = m_store.items();
    QScrollBar *scroll = m_list->verticalScrollBar();
    const int offset = scroll->value();
    m_model->setRows(items, m_cache.filteredPositions(items, m_filter));
    syncListSelection();
    if (keepScrollPosition) {
        m_list->doItemsLayout();
        scroll->setValue(offset);
    }
}

void ContentView::refreshCategoryChoices()
{
    const QSignalBlocker blocker(m_categoryPicker);
    m_categoryPicker->clear();
    m_categoryPicker->addItems(categoryChoices(m_store.categories()));
    // A choice that no longer exists stays the filter; the picker then shows none.
    m_categoryPicker->setCurrentIndex(m_categoryPicker->findText(m_filter.selectedCategory, Qt::MatchExactly));
}

void ContentView::refreshSortPicker()
{
    const QSignalBlocker blocker(m_sortPicker);
    const auto order = sortOrderFromRawValue(m_filter.sortOrderRawValue);
    m_sortPicker->setCurrentIndex(order ? static_cast<int>(*order) : -1);
}

void ContentView::syncListSelection()
{
    m_syncingSelection = true;
    const int row = m_selectedItemID ? m_model->rowOf(*m_selectedItemID) : -1;
    QItemSelectionModel *selection = m_list->selectionModel();
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clear();
    }
    m_syncingSelection = false;
}

void ContentView::onListSelectionChanged()
{
    if (m_syncingSelection)
        return;
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        setSelectedItemID(std::nullopt);
        return;
    }
    setSelectedItemID(m_model->itemAt(rows.first().row()).id);
}

void ContentView::setSelectedItemID(std::optional<QUuid> id)
{
    if (m_selectedItemID == id)
        return;
    m_selectedItemID = id;
    syncListSelection();
    refreshDetail();
    emit selectedItemIDChanged();
}

QWidget *ContentView::detailWidget() const
{
    return m_detailStack->currentWidget();
}

void ContentView::refreshDetail()
{
    // The full store, not the list: a fiche hidden by the filters keeps its detail.
    const LinkItem *item = m_selectedItemID ? m_store.item(*m_selectedItemID) : nullptr;
    if (!item) {
        m_detailStack->setCurrentWidget(m_placeholder);
        if (m_detail)
            m_detail->deleteLater();
        m_detail = nullptr;
        m_detailId = QUuid();
        return;
    }
    if (m_detail && m_detailId == item->id) {
        m_detailStack->setCurrentWidget(m_detail);
        return;
    }
    if (m_detail) {
        m_detailStack->removeWidget(m_detail);
        m_detail->deleteLater();
    }
    QWidget *detail = nullptr;
    if (m_hooks.detail) {
        detail = m_hooks.detail(*this, item->id);
    } else {
        // Until a detail pane is plugged in, the fiche's title stands in for it.
        auto *label = new QLabel(item->title);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        TextStyle::apply(label, TextStyle::Style::title2, true);
        connect(&m_store, &LinkStore::itemsChanged, label, [this, label, id = item->id] {
            if (const LinkItem *current = m_store.item(id))
                label->setText(current->title);
        });
        detail = label;
    }
    m_detail = detail;
    m_detailId = item->id;
    if (!detail) {
        m_detailStack->setCurrentWidget(m_placeholder);
        return;
    }
    m_detailStack->addWidget(detail);
    m_detailStack->setCurrentWidget(detail);
}

QDialog *ContentView::presentSheet(QDialog *sheet, std::function<void()> onFinished)
{
    if (!sheet)
        return nullptr;
    if (sheet->parentWidget() != this && sheet->parent() == nullptr)
        sheet->setParent(this, sheet->windowFlags() | Qt::Sheet | Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(sheet, &QDialog::finished, this, [sheet, onFinished = std::move(onFinished)] {
        sheet->deleteLater();
        onFinished();
    });
    sheet->open();
    return sheet;
}

void ContentView::setEditingContext(std::optional<EditingContext> context)
{
    const auto identity
        = [](const std::optional<EditingContext> &c) { return c ? std::optional<QUuid>(c->identity()) : std::nullopt; };
    const bool sameEdit = identity(context) == identity(m_editingContext);
    m_editingContext = std::move(context);

    if (!sameEdit || !m_editingContext) {
        if (QDialog *old = m_editSheet) {
            // Dismissed by us, not finished by the user: no finish handling.
            old->disconnect(this);
            old->close();
            old->deleteLater();
            m_editSheet = nullptr;
        }
    }
    if (m_editingContext && !m_editSheet && m_hooks.editSheet) {
        QDialog *sheet = m_hooks.editSheet(*this, *m_editingContext);
        m_editSheet = presentSheet(sheet, [this] {
            m_editSheet = nullptr;
            setEditingContext(std::nullopt);
        });
    }
}

void ContentView::setShowingCategoryManager(bool shown)
{
    if (!shown) {
        if (QDialog *sheet = m_categorySheet)
            sheet->reject();
        return;
    }
    emit categoryManagerRequested();
    if (m_categorySheet || !m_hooks.categoryManager)
        return;
    m_categorySheet = presentSheet(m_hooks.categoryManager(*this), [this] { m_categorySheet = nullptr; });
}

void ContentView::setShowingBackupHistory(bool shown)
{
    if (!shown) {
        if (QDialog *sheet = m_historySheet)
            sheet->reject();
        return;
    }
    emit backupHistoryRequested();
    if (m_historySheet || !m_hooks.backupHistory)
        return;
    m_historySheet = presentSheet(m_hooks.backupHistory(*this), [this] { m_historySheet = nullptr; });
}

void ContentView::deleteRows(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Collected first: each deletion changes the list the rows refer to.
    QList<LinkItem> doomed;
    for (int row : rows) {
        if (row >= 0 && row < m_model->rowCount())
            doomed.append(m_model->itemAt(row));
    }
    if (doomed.isEmpty())
        return;
    // Deleting also destroys the fiche's attached files, so the preference's confirmation holds here too.
    if (settingOn(Settings::kAskDeleteConfirmation)) {
        const int answer = m_prompter.ask(Prompter::Style::warning, QStringLiteral("Supprimer cette fiche ?"),
            QStringLiteral("Cette action est irréversible."),
            { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
        if (answer != 0)
            return;
    }
    for (const LinkItem &item : doomed)
        m_store.deleteItem(item);
    setSelectedItemID(std::nullopt);
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // After the window is on screen, so the alert has a window to sit on.
    QTimer::singleShot(0, this, &ContentView::checkBackupAge);
}
