/*
 * Turns mouse, keyboard, menu and drop input on the list into signals, and changes no fiche
 * itself. A star click spans two handlers: the press keeps the row in m_pressedStar, and the
 * release emits starClicked only over that same star. The Delete key and the menu action both end
 * in requestDeletion. The empty hint is painted on the viewport and mirrored in the accessible
 * description, which is refreshed when the hint changes, rows are inserted or the model is reset.
 */
#include "mainwindow/ui/ItemListView.h"

#include "mainwindow/ui/ItemDelegate.h"

#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

ItemListView::ItemListView(QWidget *parent)
    : ActionListView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view measures one row and applies its height to the rest, so the delegate must give the
    // separator the same height as a fiche.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setAcceptDrops(true);
    // The place of a drop has no meaning here: dropEvent passes on the draft without a row.
    setDropIndicatorShown(false);

    auto *deleteAction = new QAction(QStringLiteral("Supprimer"), this);
    deleteAction->setObjectName(QStringLiteral("deleteAction"));
    connect(deleteAction, &QAction::triggered, this, &ItemListView::requestDeletion);
    addAction(deleteAction);
    // The menu is made of the widget's own actions, so another one added with addAction shows up
    // in it too.
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void ItemListView::setEmptyHint(const QString &hint)
{
    if (m_emptyHint == hint)
        return;
    m_emptyHint = hint;
    refreshDescription();
    viewport()->update();
}

bool ItemListView::showsEmptyHint() const
{
    // A view without a model counts as empty.
    return !m_emptyHint.isEmpty() && (!model() || model()->rowCount() == 0);
}

QStringList ItemListView::rowActions(const QModelIndex &index) const
{
    // Fiches only: the separator and the title of the documents' part have no star.
    if (!index.isValid() || !(index.flags() & Qt::ItemIsUserCheckable))
        return {};
    return { QAccessibleActionInterface::toggleAction() };
}

void ItemListView::triggerRowAction(const QModelIndex &index, const QString &action)
{
    // rowActions is asked again here, so a request on the separator or on an invalid index emits
    // nothing.
    if (action == QAccessibleActionInterface::toggleAction() && rowActions(index).contains(action))
        emit starClicked(index);
}

void ItemListView::refreshDescription()
{
    const QString description = showsEmptyHint() ? m_emptyHint : QString();
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

void ItemListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    refreshDescription();
}

// ItemListModel replaces its rows by a reset, so a search that empties or refills the list reaches
// the description here.
void ItemListView::reset()
{
    QListView::reset();
    refreshDescription();
}

void ItemListView::paintEvent(QPaintEvent *event)
{
    // The base class paints first, so the hint lies on top of the list's background.
    QListView::paintEvent(event);
    if (!showsEmptyHint())
        return;
    // Drawn, not a row: the list of the accessibility tree stays empty.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QRect area = viewport()->rect().adjusted(24, 24, -24, -24);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_emptyHint);
}

// Emits row numbers in ascending order, since the selection model promises none; with nothing
// selected it emits nothing.
void ItemListView::requestDeletion()
{
    QList<int> rows;
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    for (const QModelIndex &index : selected)
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    if (!rows.isEmpty())
        emit deleteRequested(rows);
}

// Links from elsewhere only: the rows themselves are never dragged.
void ItemListView::dragEnterEvent(QDragEnterEvent *event)
{
    // source() is null when the drag began in another program. The action is forced to copy, so
    // that a program proposing a move does not remove its original.
    if (event->source() == nullptr && event->mimeData() && DroppedLink::carriesLink(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

// Repeats the test of dragEnterEvent, because the inherited handler would judge the drag by what
// the model accepts.
void ItemListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() == nullptr && event->mimeData() && DroppedLink::carriesLink(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void ItemListView::dropEvent(QDropEvent *event)
{
    // Reading can still give no draft for data that passed the test during the drag; the drop is
    // then refused.
    const std::optional<DroppedLink::Draft> draft
        = event->source() == nullptr && event->mimeData() ? DroppedLink::read(*event->mimeData()) : std::nullopt;
    if (!draft) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit linkDropped(*draft);
}

// Uses the delegate's own geometry, so the area that takes clicks is the one where the star is
// drawn. Gives an invalid index anywhere else.
QModelIndex ItemListView::starAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && ItemDelegate::starRect(visualRect(index)).contains(pos))
        return index;
    return {};
}

void ItemListView::mousePressEvent(QMouseEvent *event)
{
    // The star is a button of its own: pressing it must not select the row.
    const QModelIndex star = starAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && star.isValid()) {
        // Kept as a persistent index: it becomes invalid if the model is reset before the release,
        // which then emits no click for a row that has gone.
        m_pressedStar = star;
        event->accept();
        return;
    }
    m_pressedStar = QPersistentModelIndex();
    QListView::mousePressEvent(event);
}

void ItemListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressedStar.isValid() || event->button() == Qt::LeftButton) {
        const QPersistentModelIndex pressed = m_pressedStar;
        // Cleared before the signal, so the press is already over whatever a receiver does.
        // Pressing the star of row 2 and releasing on that of row 3 emits nothing, and the base
        // class does not see a release whose press it never got.
        m_pressedStar = QPersistentModelIndex();
        if (pressed.isValid()) {
            if (starAt(event->position().toPoint()) == QModelIndex(pressed))
                emit starClicked(pressed);
            event->accept();
            return;
        }
    }
    QListView::mouseReleaseEvent(event);
}

void ItemListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends press, release, double click, release, so two quick clicks on a star emit
    // starClicked twice and the row itself gets no double click.
    if (starAt(event->position().toPoint()).isValid()) {
        // The second click of a double click on the star is one more press of the button.
        m_pressedStar = starAt(event->position().toPoint());
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void ItemListView::mouseMoveEvent(QMouseEvent *event)
{
    // Held back while a star is pressed, or the base class could select rows as the pointer passes
    // over them.
    if (m_pressedStar.isValid()) {
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ItemListView::keyPressEvent(QKeyEvent *event)
{
    // Backspace counts too, as it is what the main delete key of a Mac keyboard sends. The key is
    // consumed even when nothing is selected.
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        requestDeletion();
        event->accept();
        return;
    }
    // A current row left unselected (the selection was cleared, or the row came back under a
    // search) is selected by the first arrow key, not skipped over.
    const bool navigation = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_Home
        || event->key() == Qt::Key_End || event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
    // With row 5 current but unselected, the first Down selects row 5 and the next one moves to
    // row 6.
    if (navigation && event->modifiers() == Qt::NoModifier && selectUnselectedCurrent()) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

bool ItemListView::event(QEvent *event)
{
    // The menu opened from the keyboard acts on the current row, as the pointer's does on the
    // row it clicked: one left unselected is selected first.
    if (event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard)
        selectUnselectedCurrent();
    // The event is passed on in either case: the base class still has to open the menu.
    return ActionListView::event(event);
}

// Does nothing when a selection exists already or when the current row is the separator, whose
// flags do not allow selection. The callers rely on the result to know whether the key was used
// up.
bool ItemListView::selectUnselectedCurrent()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !selectionModel() || selectionModel()->hasSelection()
        || !(model()->flags(current) & Qt::ItemIsSelectable))
        return false;
    selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}
