/*
 * Shows the deleted fiches the store holds as a table, and lets the user restore them or remove
 * them for good. refresh() turns the store's deleted records into entries and hands them to the
 * model. The actions go the other way: selected rows become fiche ids, the ids go to the store,
 * and the list is read again. The store's signals reach refresh() through refreshSoon(), which
 * groups them into one pass. A row is only a position in the current entries, so the selection is
 * carried across a reload by fiche id.
 */
#include "trash/ui/TrashWindow.h"

#include "platform/DateText.h"
#include "platform/Prompter.h"
#include "records/LinkStore.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

// --- the model ---------------------------------------------------------------------------

TrashModel::TrashModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Replaces the whole list as a model reset. The attached view drops its selection and current row
// with it, so a caller that wants to keep them must note them first, as TrashWindow::refresh does.
void TrashModel::setEntries(QList<TrashEntry> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int TrashModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a row, and rows have no children. Without this test the
    // tree view would find the whole list again under each entry.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int TrashModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString TrashModel::titleText(const TrashEntry &entry)
{
    if (!entry.isGroup())
        return entry.title;
    // The count is of fiches, not rows: a group titled "Import" with 3 ids reads "Import (3
    // fiches)", with 1 id "Import (1 fiche)".
    const qsizetype count = entry.ids.size();
    return QStringLiteral("%1 (%2 fiche%3)")
        .arg(entry.title)
        .arg(count)
        .arg(count > 1 ? QStringLiteral("s") : QString());
}

QVariant TrashModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const TrashEntry &entry = m_entries.at(index.row());
    // The tooltip and the accessible text repeat the cell's text, so a title cut short by its
    // column can still be read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case Column::title:
        return titleText(entry);
    case Column::deletedAt:
        // The date is converted to this machine's time zone before it is formatted, whichever
        // machine deleted the fiche.
        return DateText::shortDateTime(entry.at.toDateTime().toLocalTime());
    case Column::machine:
        return entry.machine.isEmpty() ? QStringLiteral("Inconnu") : entry.machine;
    default:
        return {};
    }
}

QVariant TrashModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Column::title:
        return QStringLiteral("Fiche");
    case Column::deletedAt:
        return QStringLiteral("Supprimée le");
    case Column::machine:
        return QStringLiteral("Appareil");
    default:
        return {};
    }
}

// --- the window --------------------------------------------------------------------------

TrashWindow::TrashWindow(LinkStore &store, Prompter &prompter, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("Corbeille"));
    setObjectName(QStringLiteral("trashWindow"));
    resize(640, 380);
    auto *root = new QVBoxLayout(this);

    auto *intro = new QLabel(QStringLiteral("Fiches supprimées, avec leurs pièces jointes :"));
    root->addWidget(intro);
    m_model = new TrashModel(this);
    m_list = new QTreeView;
    m_list->setObjectName(QStringLiteral("trashList"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAccessibleName(QStringLiteral("Fiches dans la corbeille"));
    // The spare width goes to the title column instead of the last one; the date and machine
    // columns take just what their text needs.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(TrashModel::title, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(TrashModel::deletedAt, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(TrashModel::machine, QHeaderView::ResizeToContents);
    intro->setBuddy(m_list);
    root->addWidget(m_list, 1);

    m_emptyText = new QLabel(QStringLiteral("La corbeille est vide."));
    m_emptyText->setObjectName(QStringLiteral("trashEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    root->addWidget(m_emptyText);

    auto *buttons = new QHBoxLayout;
    m_restore = new QPushButton(QStringLiteral("Restaurer"));
    m_restore->setObjectName(QStringLiteral("restoreButton"));
    m_restore->setAccessibleDescription(QStringLiteral("Remet les fiches choisies avec leurs pièces jointes"));
    m_delete = new QPushButton(QStringLiteral("Supprimer définitivement"));
    m_delete->setObjectName(QStringLiteral("deleteForGoodButton"));
    m_empty = new QPushButton(QStringLiteral("Vider la corbeille"));
    m_empty->setObjectName(QStringLiteral("emptyTrashButton"));
    // Enter in the list restores, as the first button of the window; never the deletions.
    m_restore->setAutoDefault(false);
    m_delete->setAutoDefault(false);
    m_empty->setAutoDefault(false);
    buttons->addWidget(m_restore);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    buttons->addWidget(m_empty);
    root->addLayout(buttons);

    connect(m_restore, &QPushButton::clicked, this, &TrashWindow::restoreSelected);
    connect(m_delete, &QPushButton::clicked, this, &TrashWindow::deleteSelected);
    connect(m_empty, &QPushButton::clicked, this, &TrashWindow::emptyTrash);
    // Activating a row, by Enter or a double click depending on the platform, restores the whole
    // selection, not just that row.
    connect(m_list, &QTreeView::activated, this, &TrashWindow::restoreSelected);
    // The selection model exists only once setModel() has run, and another setModel() would
    // replace it, so this connection has to follow that call.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TrashWindow::updateButtons);
    connect(&m_store, &LinkStore::itemsChanged, this, &TrashWindow::refreshSoon);
    connect(&m_store, &LinkStore::saveFinished, this, &TrashWindow::refreshSoon);
    connect(&m_store, &LinkStore::loadingChanged, this, &TrashWindow::refreshSoon);
    refresh();
}

void TrashWindow::refreshSoon()
{
    // A change's tombstones are made when it commits, after its signals.
    if (std::exchange(m_refreshQueued, true))
        return;
    // The flag is cleared before refresh(), so a signal that arrives during it queues another pass
    // instead of being lost. With the window as context, the call is dropped if the window is
    // destroyed first.
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        refresh();
    });
}

void TrashWindow::refresh()
{
    // The selection follows the entries by their first fiche.
    QList<QUuid> selected;
    // Read before setEntries(), while the rows still match the old entries. Each entry must hold
    // at least one id, since first() is taken without a test.
    for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
        selected.append(m_model->entries().at(index.row()).ids.first());
    const QUuid current
        = m_list->currentIndex().isValid() ? m_model->entries().at(m_list->currentIndex().row()).ids.first() : QUuid();
    // While the store loads, the list is shown empty rather than from a collection that is still
    // incomplete.
    QList<TrashEntry> entries
        = m_store.isLoading() ? QList<TrashEntry> {} : trashEntries(m_store.collection().deleted());
    // The same ids and dates in the same order count as no change; title and machine are not
    // compared. Leaving here avoids a reset, so the selection and scroll position stay as they
    // are.
    if (entries.size() == m_model->entries().size()
        && std::equal(entries.cbegin(), entries.cend(), m_model->entries().cbegin(),
            [](const TrashEntry &a, const TrashEntry &b) { return a.ids == b.ids && a.at == b.at; })) {
        updateButtons();
        return;
    }
    m_model->setEntries(std::move(entries));
    const bool listHadFocus = m_list->hasFocus();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QUuid first = m_model->entries().at(row).ids.first();
        const QModelIndex index = m_model->index(row, 0);
        // A group is found again by its first id even if its other ids changed. The current row is
        // set with NoUpdate so that it does not disturb the selection being rebuilt.
        if (selected.contains(first))
            m_list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (first == current)
            m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // Something is always chosen, so that the buttons act from the keyboard at once.
    if (!m_list->currentIndex().isValid() && m_model->rowCount() > 0)
        m_list->selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    // Reached when none of the selected entries survived. If the only selected row was deleted,
    // the current row went too, so row 0 has just become current and is selected here.
    if (!m_list->selectionModel()->hasSelection() && m_list->currentIndex().isValid())
        m_list->selectionModel()->select(
            m_list->currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const bool empty = m_model->rowCount() == 0;
    m_list->setVisible(!empty);
    m_emptyText->setVisible(empty);
    // A reset clears the selection without emitting selectionChanged, so the buttons are brought
    // up to date explicitly.
    updateButtons();
    if (listHadFocus && empty)
        m_empty->setFocus();
}

void TrashWindow::updateButtons()
{
    const bool any = m_model->rowCount() > 0;
    m_restore->setEnabled(!m_list->selectionModel()->selectedRows().isEmpty());
    m_delete->setEnabled(m_restore->isEnabled());
    m_empty->setEnabled(any && !m_store.isLoading());
}

QList<QUuid> TrashWindow::selectedIds() const
{
    QList<QUuid> ids;
    // A group row adds all its fiches, so the result can be longer than the selection: one single
    // fiche and one group of 3 give 4 ids.
    for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
        ids.append(m_model->entries().at(index.row()).ids);
    return ids;
}

void TrashWindow::restoreSelected()
{
    const QList<QUuid> ids = selectedIds();
    if (ids.isEmpty())
        return;
    m_store.restoreFromTrash(ids);
    refresh();
    if (m_list->isVisible())
        m_list->setFocus();
}

void TrashWindow::deleteSelected()
{
    // The ids are taken before the question, so a list that reloads while it is open does not
    // change what the answer applies to.
    const QList<QUuid> ids = selectedIds();
    if (ids.isEmpty())
        return;
    // The wording follows the number of fiches, not of rows: one selected group of 3 gives "Les 3
    // fiches".
    const QString text = ids.size() == 1
        ? QStringLiteral("La fiche et ses pièces jointes seront supprimées définitivement.")
        : QStringLiteral("Les %1 fiches et leurs pièces jointes seront supprimées définitivement.").arg(ids.size());
    const int answer = m_prompter.ask(Prompter::Style::warning, QStringLiteral("Supprimer définitivement ?"), text,
        { QStringLiteral("Supprimer définitivement"), QStringLiteral("Annuler") });
    // The answer is the position in the list of buttons: 0 is the deletion, and anything else
    // leaves the trash untouched.
    if (answer != 0)
        return;
    m_store.deleteFromTrash(ids);
    refresh();
}

void TrashWindow::emptyTrash()
{
    if (m_model->rowCount() == 0)
        return;
    const int answer = m_prompter.ask(Prompter::Style::warning, QStringLiteral("Vider la corbeille ?"),
        QStringLiteral("Toutes les fiches de la corbeille et leurs pièces jointes seront supprimées définitivement."),
        { QStringLiteral("Vider la corbeille"), QStringLiteral("Annuler") });
    if (answer != 0)
        return;
    // Empties the store's trash as it stands once the user has answered, not the list of rows seen
    // when the question was asked.
    m_store.emptyTrash();
    refresh();
}

void TrashWindow::showEvent(QShowEvent *event)
{
    // Where the focus goes back to once the window closes.
    QWidget *focus = QApplication::focusWidget();
    // A widget of this window is not recorded, or closing would send the focus back into the
    // window being hidden.
    if (focus && focus->window() != this)
        m_focusBefore = focus;
    // What went past its time goes before the list shows it.
    m_store.expireTrash();
    refresh();
    QDialog::showEvent(event);
    if (m_list->isVisible())
        m_list->setFocus();
    else
        m_empty->setFocus();
}

void TrashWindow::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // The pointer turns null if that widget was destroyed meanwhile. Its window is activated
    // first, because setFocus() gives keyboard input only within the active window.
    if (m_focusBefore) {
        QWidget *window = m_focusBefore->window();
        window->activateWindow();
        m_focusBefore->setFocus();
    }
}

TrashWindow *showTrashWindow(QPointer<TrashWindow> &slot, LinkStore &store, Prompter &prompter)
{
    // Closing deletes the window, which resets the QPointer, so the next call builds a new one;
    // while it is open, the same one is reused. It has no parent, so the store and the prompter
    // must outlive it.
    if (!slot) {
        slot = new TrashWindow(store, prompter);
        slot->setAttribute(Qt::WA_DeleteOnClose);
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}
