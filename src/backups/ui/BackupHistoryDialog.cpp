/*
 * Builds a window-modal sheet around the drawn history list, keeps the rows high enough for their
 * paths and gives the link its ways in by mouse, keyboard and menu. A change in the model runs
 * measurePaths, which finds the widest path and goes on to fitPathsToWidth; a resize of the
 * viewport runs the second step alone, which hands the line count to the delegate. Clicks arrive
 * as the delegate's signal, while Return and menu requests are caught in eventFilter. All these
 * routes end in reveal, which passes the path to the workspace.
 */
#include "backups/ui/BackupHistoryDialog.h"

#include "backups/BackupService.h"
#include "backups/ui/BackupHistoryDelegate.h"
#include "backups/ui/BackupHistoryList.h"
#include "backups/ui/BackupHistoryModel.h"
#include "platform/Workspace.h"
#include "platform/ui/Icons.h"
#include "platform/ui/TextStyle.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

// The service and the workspace are kept by reference, so both have to outlive the dialog.
BackupHistoryDialog::BackupHistoryDialog(BackupService &backups, Workspace &workspace, QWidget *parent)
    : QDialog(parent)
    , m_backups(backups)
    , m_workspace(workspace)
{
    setWindowTitle(QStringLiteral("Historique des sauvegardes"));
    setWindowModality(Qt::WindowModal);
    resize(500, 420);

    auto *root = new QVBoxLayout(this);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Historique des sauvegardes"));
    TextStyle::apply(title, TextStyle::Style::largeTitle);
    title->setContentsMargins(0, 0, 0, 10);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_close = new QToolButton;
    m_close->setAutoRaise(true);
    m_close->setIcon(Icons::symbol(QStringLiteral("xmark.circle.fill")));
    // Taken from a font's height, so the icon grows with the text size.
    const int iconSize = QFontMetrics(TextStyle::font(TextStyle::Style::title2)).height();
    m_close->setIconSize(QSize(iconSize, iconSize));
    m_close->setToolTip(QStringLiteral("Fermer"));
    m_close->setAccessibleName(QStringLiteral("Fermer"));
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    root->addLayout(header);

    m_model = new BackupHistoryModel(backups, this);
    m_delegate = new BackupHistoryDelegate(this);
    m_list = new BackupHistoryList;
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // The view then measures one row and applies its size to all, which holds because the
    // delegate's height does not depend on the row.
    m_list->setUniformItemSizes(true);
    // Without selection the list still has a current row, and that is the one Return and the
    // keyboard's menu request act on.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAccessibleName(QStringLiteral("Historique des sauvegardes"));
    m_list->setAccessibleDescription(
        QStringLiteral("Entrée ou menu contextuel : ") + BackupHistoryDelegate::linkText());
    root->addWidget(m_list, 1);

    // The link shows the hand cursor, as links do.
    m_list->viewport()->setMouseTracking(true);
    // A scroll area's mouse events go to its viewport, not to the list itself, so the two filters
    // see different events.
    m_list->viewport()->installEventFilter(this);
    // Return on the focused row is the keyboard's way to the same link, and so is the row's
    // context menu, which screen readers reach too: the link is drawn, not a widget.
    m_list->installEventFilter(this);

    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    connect(m_delegate, &BackupHistoryDelegate::revealRequested, this, &BackupHistoryDialog::reveal);
    connect(m_list, &BackupHistoryList::revealRequested, this, &BackupHistoryDialog::reveal);

    // Rows keep room for the longest path at the list's width.
    connect(m_model, &QAbstractItemModel::modelReset, this, &BackupHistoryDialog::measurePaths);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &BackupHistoryDialog::measurePaths);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &BackupHistoryDialog::measurePaths);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &BackupHistoryDialog::measurePaths);
    // The model already held its entries before the connections were made, so no signal announces
    // them. This comes last because it needs the model, the list and the delegate.
    measurePaths();
}

BackupHistoryDialog::~BackupHistoryDialog() = default;

void BackupHistoryDialog::measurePaths()
{
    // Starts from zero each time, so that removing the longest path also lowers the measure.
    m_widestPath = 0;
    const QFontMetrics metrics(BackupHistoryDelegate::pathFont());
    for (int row = 0; row < m_model->rowCount(); ++row) {
        m_widestPath = std::max(
            m_widestPath, metrics.horizontalAdvance(m_model->index(row).data(BackupHistoryModel::PathRole).toString()));
    }
    fitPathsToWidth();
}

void BackupHistoryDialog::fitPathsToWidth()
{
    // The viewport's width, not the list's: a visible vertical scroll bar can take part of the
    // latter. At 500 the text has 488, so a widest path of 480 keeps one line and one of 600 leads
    // to the full count.
    const int width = m_list->viewport()->width();
    int lines = 1;
    // Only a path wider than the row can wrap, and most histories have none.
    if (m_widestPath > width - 2 * BackupHistoryDelegate::kHorizontalPadding) {
        // Each row is laid out, not just the widest: lines break after separators where they can,
        // so a slightly shorter path may need more lines.
        for (int row = 0; row < m_model->rowCount(); ++row) {
            lines = std::max(lines,
                BackupHistoryDelegate::pathLinesFor(
                    m_model->index(row).data(BackupHistoryModel::PathRole).toString(), width));
        }
    }
    m_delegate->setPathLines(lines);
}

void BackupHistoryDialog::showRowMenu(const QModelIndex &index, const QPoint &globalPosition)
{
    // Copied now because popup returns at once: by the time the action is chosen, the history may
    // have changed and the index may point to another row.
    const QString path = index.data(BackupHistoryModel::PathRole).toString();
    auto *menu = new QMenu(m_list);
    // Each request makes a new menu owned by the list; without this, closed menus would pile up
    // until the list goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *reveal = menu->addAction(BackupHistoryDelegate::linkText());
    connect(reveal, &QAction::triggered, this, [this, path] { this->reveal(path); });
    menu->popup(globalPosition);
}

bool BackupHistoryDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Passed on afterwards, since the list needs the resize for its own layout.
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        fitPathsToWidth();
    if (event->type() == QEvent::ContextMenu && (watched == m_list || watched == m_list->viewport())) {
        const auto *request = static_cast<QContextMenuEvent *>(event);
        // From the pointer, the row under it; from the keyboard, the focused row.
        const bool pointed = watched == m_list->viewport() && request->reason() == QContextMenuEvent::Mouse;
        // indexAt expects viewport coordinates, which pos() gives when the viewport received the
        // event. A request sent to the list itself therefore uses the current row.
        const QModelIndex index = pointed ? m_list->indexAt(request->pos()) : m_list->currentIndex();
        if (index.isValid()) {
            const QRect row = m_list->visualRect(index);
            showRowMenu(index, pointed ? request->globalPos() : m_list->viewport()->mapToGlobal(row.center()));
        }
        // Handled even when no row was found, so a request over the empty part of the list goes no
        // further.
        return true;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint position = static_cast<QMouseEvent *>(event)->position().toPoint();
        const QModelIndex index = m_list->indexAt(position);
        // visualRect gives the rectangle the row is drawn in, so the hand appears exactly where a
        // click would count.
        const bool overLink = index.isValid() && m_delegate->linkRect(m_list->visualRect(index)).contains(position);
        if (overLink)
            m_list->viewport()->setCursor(Qt::PointingHandCursor);
        else
            m_list->viewport()->unsetCursor();
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndex current = m_list->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            m_list->revealRow(current.row());
            // Keeps the key from the list and, behind it, from the dialog's own handling of
            // Return.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void BackupHistoryDialog::reveal(const QString &path)
{
    // The file may be gone; the file manager is asked all the same.
    m_workspace.reveal(path);
}
