/*
 * Builds the filter controls above the list and turns each user action into a change of m_filter,
 * followed by filterChanged. The handlers write the filter first and emit after, so a listener
 * that calls filterState() reads the new values. Two choices, the sort order and the
 * content-search switch, are also kept in the settings: a handler stores them, and followSetting
 * brings in changes made elsewhere. Both directions compare with the current value before acting,
 * which stops a change from echoing back and forth.
 */
#include "mainwindow/ui/Sidebar.h"

#include "mainwindow/ui/ItemDelegate.h"
#include "mainwindow/ui/ItemListModel.h"
#include "mainwindow/ui/ItemListView.h"
#include "platform/DateText.h"
#include "platform/Settings.h"
#include "platform/ui/TextStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace
{

QString settingsKey(const char *key)
{
    return QString::fromLatin1(key);
}

// Returns the stored text as it is, even one that matches no known order; refreshSortPicker copes
// with that. With nothing stored, the order is recentFirst.
QString storedSortOrder()
{
    return Settings::store().value(settingsKey(Settings::kSortOrder), rawValue(SortOrder::recentFirst)).toString();
}

bool storedContentSearch()
{
    return Settings::store().value(settingsKey(Settings::kSearchDocumentContent), true).toBool();
}

constexpr int kSidebarSpacing = 10;
constexpr int kSidebarPadding = 12;

} // namespace

// The filter is initialised before the body runs, because the controls and refreshSortPicker read
// it.
Sidebar::Sidebar(ItemListModel *model, Settings::Notifier &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_filter(FilterState::initial(QDateTime::currentDateTime(), storedSortOrder()))
{
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(kSidebarSpacing);
    // No side margins here: the list reaches the sidebar's edges, and the controls bring their own
    // padding in buildFilters.
    column->setContentsMargins(0, kSidebarPadding, 0, 0);
    column->addWidget(buildFilters());

    m_list = new ItemListView(this);
    m_list->setObjectName(QStringLiteral("ficheList"));
    m_list->setAccessibleName(QStringLiteral("Fiches"));
    m_list->setModel(model);
    // A view does not take ownership of its delegate, so the list is made its parent and deletes
    // it.
    m_list->setItemDelegate(new ItemDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAlternatingRowColors(false);
    column->addWidget(m_list, 1);

    m_loadingLabel = new QLabel(QStringLiteral("Chargement…"), this);
    m_loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    TextStyle::applySecondary(m_loadingLabel);
    m_loadingLabel->hide();
    // Same stretch as the list: setLoading shows one and hides the other, so whichever is visible
    // fills the space below the controls.
    column->addWidget(m_loadingLabel, 1);

    // Ctrl+F from anywhere in the window.
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });

    connect(&m_settings, &Settings::Notifier::changed, this, &Sidebar::followSetting);
    // Needs the items that buildFilters put in the picker, hence its place after that call.
    refreshSortPicker();
}

// The controls above the list, made in reading order, which is also the tab order.
QWidget *Sidebar::buildFilters()
{
    auto *controls = new QWidget(this);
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
        emit filterChanged();
    });
    stack->addWidget(m_search);

    auto *pickers = new QGridLayout;
    pickers->setHorizontalSpacing(8);
    pickers->setVerticalSpacing(kSidebarSpacing);
    auto *categoryLabel = new QLabel(QStringLiteral("Catégorie"), controls);
    m_categoryPicker = new QComboBox(controls);
    m_categoryPicker->setObjectName(QStringLiteral("categoryPicker"));
    // The width follows a minimum of eight characters instead of the longest item, so a long
    // category name cannot widen the sidebar.
    m_categoryPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_categoryPicker->setMinimumContentsLength(8);
    categoryLabel->setBuddy(m_categoryPicker);
    // activated comes only from a user's choice, not from setCurrentIndex, so refilling the picker
    // in setCategories does not touch the filter.
    connect(m_categoryPicker, &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        m_filter.selectedCategory = m_categoryPicker->itemText(index);
        emit filterChanged();
    });
    auto *sortLabel = new QLabel(QStringLiteral("Tri"), controls);
    m_sortPicker = new QComboBox(controls);
    m_sortPicker->setObjectName(QStringLiteral("sortPicker"));
    m_sortPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sortPicker->setMinimumContentsLength(8);
    // refreshSortPicker uses an order's enum value as its row, so kAllSortOrders must list the
    // orders by value, starting from 0.
    for (SortOrder order : kAllSortOrders)
        m_sortPicker->addItem(rawValue(order));
    sortLabel->setBuddy(m_sortPicker);
    connect(m_sortPicker, &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        m_filter.sortOrderRawValue = m_sortPicker->itemText(index);
        emit filterChanged();
        // Stored last: by then m_filter already holds the new order, so if followSetting is called
        // for this change it finds no difference and does not emit filterChanged a second time.
        m_settings.setValue(Settings::kSortOrder, m_filter.sortOrderRawValue);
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
        emit filterChanged();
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
        // The pickers are made before the row is shown and before the signal goes out, so the row
        // appears complete.
        if (on)
            ensureDatePickers();
        m_dateRow->setVisible(on);
        emit filterChanged();
    });

    m_contentSearch = new QCheckBox(QStringLiteral("Rechercher dans le contenu des documents"), controls);
    m_contentSearch->setObjectName(QStringLiteral("contentSearchSwitch"));
    // Set before toggled is connected, so restoring the stored choice neither emits
    // contentSearchToggled nor writes the setting.
    m_contentSearch->setChecked(storedContentSearch());
    // Its long text must not widen the sidebar of a narrow window; the full text is its tooltip.
    m_contentSearch->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_contentSearch->setToolTip(m_contentSearch->text());
    connect(m_contentSearch, &QCheckBox::toggled, this, [this](bool on) {
        emit contentSearchToggled();
        // When followSetting turned the switch, the stored value already equals it and nothing is
        // written; only a turn made here reaches the settings.
        if (storedContentSearch() != on)
            m_settings.setValue(Settings::kSearchDocumentContent, on);
    });
    stack->addWidget(m_contentSearch);
    return controls;
}

bool Sidebar::searchesDocumentContent() const
{
    return m_contentSearch->isChecked();
}

void Sidebar::setCategories(const QStringList &categories)
{
    // Clearing and refilling moves the current index several times; the blocker keeps those
    // passing states from the picker's listeners.
    const QSignalBlocker blocker(m_categoryPicker);
    m_categoryPicker->clear();
    m_categoryPicker->addItems(categoryChoices(categories));
    // findText gives -1 for a category no longer in the list, which leaves the picker blank while
    // m_filter.selectedCategory stays unchanged.
    m_categoryPicker->setCurrentIndex(m_categoryPicker->findText(m_filter.selectedCategory, Qt::MatchExactly));
}

void Sidebar::setLoading(bool loading)
{
    // The list stays built; it fills when the fiches are in, with the search typed meanwhile.
    m_list->setVisible(!loading);
    m_loadingLabel->setVisible(loading);
}

void Sidebar::followSetting(const QString &key)
{
    if (key == settingsKey(Settings::kSearchDocumentContent)) {
        const bool on = storedContentSearch();
        // setChecked emits toggled, whose handler tells the content view; no signal needs emitting
        // here.
        if (m_contentSearch->isChecked() != on)
            m_contentSearch->setChecked(on);
        return;
    }
    if (key == settingsKey(Settings::kSortOrder)) {
        const QString stored = storedSortOrder();
        // Unlike the switch above, the picker sends no activated when set by code, so this branch
        // updates the filter, the picker and the listeners itself.
        if (stored != m_filter.sortOrderRawValue) {
            m_filter.sortOrderRawValue = stored;
            refreshSortPicker();
            emit filterChanged();
        }
    }
}

void Sidebar::refreshSortPicker()
{
    const QSignalBlocker blocker(m_sortPicker);
    const auto order = sortOrderFromRawValue(m_filter.sortOrderRawValue);
    // An unknown stored text gives no order, and index -1 shows an empty picker while the filter
    // keeps that text.
    m_sortPicker->setCurrentIndex(order ? static_cast<int>(*order) : -1);
}

// Makes both pickers at once, the first time only; m_dateFrom being set marks the work as done.
// They start from the filter's bounds, and their signals are connected after that, so making them
// does not emit filterChanged.
void Sidebar::ensureDatePickers()
{
    if (m_dateFrom)
        return;
    // The cast relies on buildFilters giving the row a QHBoxLayout; the caption indexes below rely
    // on the order in which it was filled.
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
    // The row starts as "Du" 0, spacing 1, "Au" 2. Inserting the first picker at 1 moves "Au" to
    // 3, so this call passes 3 and its picker lands at 4.
    m_dateTo = makeDate(3, m_filter.dateTo, QStringLiteral("dateToPicker"));
    // Made late, they would come last in the tab chain: put them back after the switch.
    QWidget::setTabOrder(m_dateFilter, m_dateFrom);
    QWidget::setTabOrder(m_dateFrom, m_dateTo);
    connect(m_dateFrom, &QDateEdit::dateChanged, this, [this](QDate date) {
        // Only the day changes: a bound of 3 May 08:30 moved to 10 May becomes 10 May 08:30.
        m_filter.dateFrom = Timestamp::fromDateTime(QDateTime(date, m_filter.dateFrom.toDateTime().time()));
        emit filterChanged();
    });
    connect(m_dateTo, &QDateEdit::dateChanged, this, [this](QDate date) {
        m_filter.dateTo = Timestamp::fromDateTime(QDateTime(date, m_filter.dateTo.toDateTime().time()));
        emit filterChanged();
    });
}

// Making the pickers this way leaves the row hidden and the date filter as it was.
QDateEdit *Sidebar::dateFromPicker()
{
    ensureDatePickers();
    return m_dateFrom;
}

QDateEdit *Sidebar::dateToPicker()
{
    ensureDatePickers();
    return m_dateTo;
}
