/*
 * Gives a screen reader a list and its rows to walk through, although the rows are only painted.
 * The view's constructor installs a factory, through which Qt gets a ListAccessible for the view;
 * that object makes a RowAccessible for a row at the first request and keeps its id under the row
 * number. Rows hold no text or state of their own: they read the model and the view at each query,
 * and pass actions back to the view's virtual rowActions and triggerRowAction. Model changes other
 * than changed data empty the row cache, since row numbers may have shifted.
 */
#include "platform/ui/ActionListView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>

namespace
{

// One row as a screen reader sees it: its whole text, its state and its actions.
class RowAccessible final : public QAccessibleInterface,
                            public QAccessibleTableCellInterface,
                            public QAccessibleActionInterface
{
public:
    RowAccessible(ActionListView *view, const QModelIndex &index)
        : m_view(view)
        , m_index(index)
    {
    }

    int row() const { return m_index.row(); }
    const ActionListView *view() const { return m_view; }

    // A screen reader may keep a row after its view is destroyed or its model row removed. Both
    // handles notice that by themselves, so this test comes before the view or the index is used
    // for text, state, geometry or actions.
    bool isValid() const override { return m_view && m_index.isValid(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }

    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            // The accessible text wins, so that a model can say more than it paints. A model
            // without that role gives an empty string here, and the displayed text is read
            // instead.
            const QString text = m_index.data(Qt::AccessibleTextRole).toString();
            return text.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : text;
        }
        case QAccessible::Description:
            return m_index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override { }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        // Both rectangles are in screen coordinates. With a viewport 300 high at y = 100, the
        // pixels 100 to 399 are shown, so a row starting at y = 400 is scrolled out and reads as
        // invisible. A hidden row has an empty rectangle, which intersects nothing.
        const QRect shown(m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size());
        if (!m_view->isVisible() || !shown.intersects(rect()))
            state.invisible = true;
        const Qt::ItemFlags flags = m_index.flags();
        if (!(flags & Qt::ItemIsEnabled))
            state.disabled = true;
        state.focusable = flags.testFlag(Qt::ItemIsEnabled);
        if (flags & Qt::ItemIsUserCheckable) {
            state.checkable = true;
            // Only a full check counts: a partly checked row has the value 1, not the 2 of
            // Qt::Checked, and reads as unchecked.
            state.checked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        // The current row stays active while the keyboard is elsewhere; it is focused only when
        // the list has the keyboard too.
        if (m_view->currentIndex() == m_index) {
            state.active = true;
            state.focused = m_view->hasFocus();
        }
        const QItemSelectionModel *selection = m_view->selectionModel();
        // Both the view's mode and the row's own flag must allow selection before the row is said
        // to be selectable.
        if (m_view->selectionMode() != QAbstractItemView::NoSelection && (flags & Qt::ItemIsSelectable)) {
            state.selectable = true;
            state.selected = selection && selection->isSelected(m_index);
        }
        return state;
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect answers in the viewport's coordinates, so the viewport does the mapping:
        // going through the view itself would be off by its frame.
        const QRect row = m_view->visualRect(m_index);
        return QRect(m_view->viewport()->mapToGlobal(row.topLeft()), row.size());
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Each base class sits at its own address within the object. The cast to the exact
        // interface must come before the conversion to void *, or the caller would read the wrong
        // base.
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // The cell of a list of one column.
    bool isSelected() const override
    {
        return isValid() && m_view->selectionModel() && m_view->selectionModel()->isSelected(m_index);
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return m_index.row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    // The row's own first: a screen reader's "activate" takes the first action.
    QStringList actionNames() const override
    {
        if (!isValid())
            return {};
        QStringList names = m_view->rowActions(m_index);
        // Appended last, so that it becomes the first action only when the view offers none for
        // this row. A disabled row cannot take the focus and does not list it.
        if (m_index.flags() & Qt::ItemIsEnabled)
            names.append(setFocusAction());
        return names;
    }
    QString localizedActionName(const QString &name) const override
    {
        // The list's own actions are named in the interface's language already.
        return isStandard(name) ? QAccessibleActionInterface::localizedActionName(name) : name;
    }
    QString localizedActionDescription(const QString &name) const override
    {
        return isStandard(name) ? QAccessibleActionInterface::localizedActionDescription(name) : QString();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        // The list is asked again, because the row's actions may have changed since the screen
        // reader read them. It also refuses the focus action on a disabled row.
        if (!isValid() || !actionNames().contains(name))
            return;
        if (name == setFocusAction()) {
            m_view->setFocus(Qt::OtherFocusReason);
            // Unless the view allows no selection, this selects the row as well as making it
            // current.
            m_view->setCurrentIndex(m_index);
            return;
        }
        m_view->triggerRowAction(m_index, name);
    }

private:
    static bool isStandard(const QString &name)
    {
        // The names Qt can translate and describe itself; any other name is taken as one of the
        // view's own.
        return name == pressAction() || name == toggleAction() || name == setFocusAction() || name == showMenuAction();
    }

    // Becomes null when the view is destroyed.
    QPointer<ActionListView> m_view;
    // Follows its row when others are inserted, removed or moved around it, and turns invalid when
    // the row itself goes. A plain QModelIndex would go stale at the first such change.
    QPersistentModelIndex m_index;
};

// The list, one column of rows, each of them a RowAccessible made when first asked for.
class ListAccessible final : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit ListAccessible(ActionListView *view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }

    // The rows are registered with Qt apart from the list, so they would outlive it if they were
    // not deleted here.
    ~ListAccessible() override { forgetRows(); }

    QAbstractItemView *view() const { return static_cast<QAbstractItemView *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    int childCount() const override { return rowCount(); }
    QAccessibleInterface *child(int index) const override { return rowInterface(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The child may be any interface at all, or a row of another list: both answer -1, as does
        // a row that is no longer valid.
        const auto *row = dynamic_cast<const RowAccessible *>(child);
        return row && row->isValid() && row->view() == view() ? row->row() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Screen readers give screen coordinates, while indexAt expects the viewport's. A point
        // below the last row finds no index and so no child.
        const QPoint inViewport = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(inViewport);
        return index.isValid() ? rowInterface(index.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        return view()->hasFocus() && current.isValid() ? rowInterface(current.row()) : nullptr;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        return column == 0 ? rowInterface(row) : nullptr;
    }
    int selectedCellCount() const override { return static_cast<int>(selectedRows().size()); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        for (int row : selectedRows())
            cells.append(rowInterface(row));
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return view()->model() ? view()->model()->rowCount(view()->rootIndex()) : 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        if (const QItemSelectionModel *selection = view()->selectionModel()) {
            // The selection model gives its indexes unsorted, so the rows may come in any order.
            for (const QModelIndex &index : selection->selectedIndexes())
                rows.append(index.row());
        }
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    bool selectRow(int row) override { return changeSelection(row, QItemSelectionModel::Select); }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override { return changeSelection(row, QItemSelectionModel::Deselect); }
    bool unselectColumn(int) override { return false; }
    // A row's text and state are read when asked for; rows come and go with the others.
    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        // The cache goes by row number: a row inserted at the top turns row 3 into row 4, and the
        // entry under 3 would then name the wrong row. Changed data moves nothing, so the
        // interfaces stay.
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged)
            forgetRows();
    }

private:
    QAccessibleInterface *rowInterface(int row) const
    {
        // The number comes from outside and may date from a longer list.
        if (row < 0 || row >= rowCount())
            return nullptr;
        if (const auto cached = m_rows.constFind(row); cached != m_rows.cend()) {
            auto *iface = static_cast<RowAccessible *>(QAccessible::accessibleInterface(cached.value()));
            // A row of a list that changed since might stand at another place now.
            if (iface && iface->isValid() && iface->row() == row)
                return iface;
            // The id is read through the iterator, so the interface is deleted before the entry
            // that the iterator points to is removed.
            QAccessible::deleteAccessibleInterface(cached.value());
            m_rows.remove(row);
        }
        // The cast down holds because the constructor accepts nothing but an ActionListView.
        auto *iface = new RowAccessible(
            static_cast<ActionListView *>(view()), view()->model()->index(row, 0, view()->rootIndex()));
        // Registering hands the object over to Qt, which keeps it until it is deleted by its id;
        // the hash holds only that id.
        m_rows.insert(row, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    bool changeSelection(int row, QItemSelectionModel::SelectionFlag change)
    {
        QItemSelectionModel *selection = view()->selectionModel();
        if (!selection || view()->selectionMode() == QAbstractItemView::NoSelection || row < 0 || row >= rowCount())
            return false;
        // Goes straight to the selection model, so the current row and the keyboard focus stay
        // where they are.
        selection->select(view()->model()->index(row, 0, view()->rootIndex()), change);
        return true;
    }

    void forgetRows()
    {
        for (QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
        // Cleared along with the deletions, so that no later lookup meets an id that is gone.
        m_rows.clear();
    }

    // Each row's interface, made when first asked for.
    mutable QHash<int, QAccessible::Id> m_rows;
};

QAccessibleInterface *actionListAccessible(const QString &, QObject *object)
{
    // Qt asks its factories about objects of many kinds. The cast accepts subclasses of the list
    // too, and null for anything else lets Qt try its other factories.
    auto *list = qobject_cast<ActionListView *>(object);
    return list ? new ListAccessible(list) : nullptr;
}

} // namespace

ActionListView::ActionListView(QWidget *parent)
    : QListView(parent)
{
    // A static is initialised once, so the factory is installed with the first list and not again
    // for each further one.
    static const bool installed = [] {
        QAccessible::installFactory(actionListAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

QStringList ActionListView::rowActions(const QModelIndex &) const
{
    // With no names here, an enabled row of the plain list still offers the focus action.
    return {};
}

// Nothing to do for the plain list, which names no actions. A subclass that overrides rowActions
// has to handle those same names here.
void ActionListView::triggerRowAction(const QModelIndex &, const QString &)
{
}
