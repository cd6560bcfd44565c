/*
 * Shows the backup history of a LinkStore in a window-modal dialog, with a list whose rows, link
 * included, are drawn by the delegate. A click on the link comes back as the delegate's signal,
 * and Return on the current row is caught in eventFilter; both end in reveal. That method chooses
 * the workspace at each call and makes one of its own if it finds no other.
 */
#include "backups/ui/BackupHistoryView.h"

#include "backups/ui/BackupHistoryDelegate.h"
#include "backups/ui/BackupHistoryModel.h"
#include "platform/ui/DesktopWorkspace.h"
#include "platform/ui/Icons.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

// The store is kept by reference and asked for its workspace at reveal time, so it has to outlive
// the dialog.
BackupHistoryView::BackupHistoryView(LinkStore &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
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
    const int iconSize = QFontMetrics(TextStyle::font(TextStyle::Style::title2)).height();
    m_close->setIconSize(QSize(iconSize, iconSize));
    m_close->setToolTip(QStringLiteral("Fermer"));
    m_close->setAccessibleName(QStringLiteral("Fermer"));
    header->addWidget(m_close, 0, Qt::AlignVCenter);
    root->addLayout(header);

    m_model = new BackupHistoryModel(store, this);
    m_delegate = new BackupHistoryDelegate(this);
    m_list = new QListView;
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Sound as long as the delegate gives all rows one height: the view applies the size of one
    // row to the rest.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    root->addWidget(m_list, 1);

    // The link shows the hand cursor, as links do.
    m_list->viewport()->setMouseTracking(true);
    // Pointer moves reach the viewport and keys reach the list, hence a filter on each.
    m_list->viewport()->installEventFilter(this);
    // Return on the focused row is the keyboard's way to the same link.
    m_list->installEventFilter(this);

    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    connect(m_delegate, &BackupHistoryDelegate::revealRequested, this, &BackupHistoryView::reveal);
}

BackupHistoryView::~BackupHistoryView() = default;

bool BackupHistoryView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint position = static_cast<QMouseEvent *>(event)->position().toPoint();
        const QModelIndex index = m_list->indexAt(position);
        // An invalid index, below the last row, counts as off the link and so restores the normal
        // cursor.
        const bool overLink = index.isValid() && m_delegate->linkRect(m_list->visualRect(index)).contains(position);
        if (overLink)
            m_list->viewport()->setCursor(Qt::PointingHandCursor);
        else
            m_list->viewport()->unsetCursor();
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndex current = m_list->currentIndex();
        // Qt tells the main Return key from the keypad's Enter, so both are tested. With no
        // current row the key goes on to the default handling.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            reveal(current.data(BackupHistoryModel::PathRole).toString());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void BackupHistoryView::reveal(const QString &path)
{
    // The member comes first, then the store's workspace, which is asked again at each call.
    Workspace *workspace = m_workspace ? m_workspace : m_store.workspace();
    if (!workspace) {
        // Made at the first reveal that needs it and kept, so later ones reuse it.
        if (!m_ownWorkspace)
            m_ownWorkspace = std::make_unique<DesktopWorkspace>();
        workspace = m_ownWorkspace.get();
    }
    // The file may be gone; the file manager is asked all the same.
    workspace->reveal(path);
}
