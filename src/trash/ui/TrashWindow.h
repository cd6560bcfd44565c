#pragma once

#include "records/TrashEntries.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>

class LinkStore;
class Prompter;
class QLabel;
class QPushButton;
class QTreeView;

// The entries of the trash as "Corbeille" lists them: the fiche (or the group's reason and
// count), the deletion date and the machine.
class TrashModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrashModel)

public:
    enum Column { title, deletedAt, machine };
    static constexpr int kColumns = 3;
    explicit TrashModel(QObject *parent = nullptr);

    void setEntries(QList<TrashEntry> entries);
    const QList<TrashEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The title column's text of an entry.
    static QString titleText(const TrashEntry &entry);

private:
    QList<TrashEntry> m_entries;
};

// The window "Corbeille": the fiches in the trash, and what brings them back or takes them away
// for good. A dialog, so that screen readers see a window and Escape closes it; the focus goes
// back where it was when it closes.
class TrashWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrashWindow)

public:
    TrashWindow(LinkStore &store, Prompter &prompter, QWidget *parent = nullptr);

    QTreeView *list() const { return m_list; }
    TrashModel *model() const { return m_model; }
    QPushButton *restoreButton() const { return m_restore; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *emptyButton() const { return m_empty; }
    QLabel *emptyLabel() const { return m_emptyText; }

    // The entries shown again from the store.
    void refresh();
    void restoreSelected();
    void deleteSelected();
    void emptyTrash();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The ids of the selected entries.
    QList<QUuid> selectedIds() const;
    void updateButtons();
    // A refresh after the change under way has been committed.
    void refreshSoon();

    LinkStore &m_store;
    Prompter &m_prompter;
    TrashModel *m_model = nullptr;
    QTreeView *m_list = nullptr;
    QLabel *m_emptyText = nullptr;
    QPushButton *m_restore = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_empty = nullptr;
    QPointer<QWidget> m_focusBefore;
    bool m_refreshQueued = false;
};

// The window of `slot`, created when there is none, shown and brought to the front.
TrashWindow *showTrashWindow(QPointer<TrashWindow> &slot, LinkStore &store, Prompter &prompter);
