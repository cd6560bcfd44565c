#pragma once

#include "mainwindow/FilteredItems.h"

#include <QWidget>

class ItemListModel;
class ItemListView;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
namespace Settings
{
class Notifier;
}

// The left column of a main window: the search field and the filters above the list of fiches.
// It keeps the filter its controls make and tells of each change; what the list shows is the
// content view's to decide. The sort order and the content-search switch are user defaults: a
// choice made in one window shows in all.
class Sidebar final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Sidebar)

public:
    // The list shows `model`; the settings must outlive the sidebar.
    Sidebar(ItemListModel *model, Settings::Notifier &settings, QWidget *parent = nullptr);

    const FilterState &filterState() const { return m_filter; }
    // "Rechercher dans le contenu des documents" is ticked.
    bool searchesDocumentContent() const;

    // "Toutes" and these; a chosen category that is gone stays the filter, and the picker then
    // shows none.
    void setCategories(const QStringList &categories);
    // "Chargement…" stands in place of the list while the store loads.
    void setLoading(bool loading);

    QLineEdit *searchField() const { return m_search; }
    QComboBox *categoryPicker() const { return m_categoryPicker; }
    QComboBox *sortPicker() const { return m_sortPicker; }
    QCheckBox *favoritesSwitch() const { return m_favorites; }
    QCheckBox *dateFilterSwitch() const { return m_dateFilter; }
    QCheckBox *contentSearchSwitch() const { return m_contentSearch; }
    // The date pickers are made on first need (the filter switched on, or asked for here).
    QDateEdit *dateFromPicker();
    QDateEdit *dateToPicker();
    ItemListView *listView() const { return m_list; }
    QLabel *loadingLabel() const { return m_loadingLabel; }

signals:
    // A control changed the filter, or another window changed the stored sort order.
    void filterChanged();
    // The content-search switch was turned, here or in another window.
    void contentSearchToggled();

private:
    QWidget *buildFilters();
    void ensureDatePickers();
    void refreshSortPicker();
    void followSetting(const QString &key);

    Settings::Notifier &m_settings;
    FilterState m_filter;

    QLineEdit *m_search = nullptr;
    QComboBox *m_categoryPicker = nullptr;
    QComboBox *m_sortPicker = nullptr;
    QCheckBox *m_favorites = nullptr;
    QCheckBox *m_dateFilter = nullptr;
    QWidget *m_dateRow = nullptr;
    QDateEdit *m_dateFrom = nullptr;
    QDateEdit *m_dateTo = nullptr;
    QCheckBox *m_contentSearch = nullptr;
    ItemListView *m_list = nullptr;
    QLabel *m_loadingLabel = nullptr;
};
