/*
 * Lays out a main window's bars, sidebar, list and detail column, and keeps them in step with the
 * shared store. Signals from the store, the services and the sidebar lead to refresh methods that
 * read the current state again. refreshList filters the fiches, adds those found in documents and
 * hands the rows to the model. Selection travels both ways between the list and m_selectedItemID,
 * with m_syncingSelection to stop the echo. The document search and the prepared filter cache
 * arrive later, and each new list or text may have overtaken them. Sheets and detail panes come
 * from replaceable hooks.
 */
#include "mainwindow/ui/ContentView.h"

#include "fulltext/FullTextService.h"
#include "mainwindow/ui/ItemListModel.h"
#include "mainwindow/ui/ItemListView.h"
#include "mainwindow/ui/MessageBar.h"
#include "mainwindow/ui/Sidebar.h"
#include "platform/DateText.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/ui/Icons.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"
#include "sync/SyncService.h"

#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// The order of the steps matters: connectList needs the sidebar and the model, and the refresh
// calls at the end need the labels, buttons and bars made before them.
ContentView::ContentView(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_store(services.store)
    , m_prompter(services.prompter)
    , m_hooks(services.windows)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // First, so that the keyboard reaches their buttons before the rest of the window.
    buildBars();
    layout->addWidget(m_dataFileBar);
    layout->addWidget(m_saveBar);
    layout->addWidget(m_syncNoticeBar);
    layout->addWidget(m_receivedBar);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    layout->addWidget(m_splitter, 1); // the bars keep their own height

    m_model = new ItemListModel(this);
    m_model->setHealthMarks(&m_services.healthMarks);
    m_sidebar = new Sidebar(m_model, m_services.settings, m_splitter);
    connectList();

    m_detailStack = new QStackedWidget(m_splitter);
    m_detailStack->setObjectName(QStringLiteral("detailColumn"));
    m_placeholder = new QLabel(QStringLiteral("Aucune fiche sélectionnée"), m_detailStack);
    m_placeholder->setAlignment(Qt::AlignCenter);
    TextStyle::apply(m_placeholder, TextStyle::Style::title);
    TextStyle::applySecondary(m_placeholder);
    m_detailStack->addWidget(m_placeholder);

    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detailStack);
    // Extra width goes to the detail column while the sidebar keeps its own; the sizes below are
    // only the starting split, about one third to two thirds.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({ 330, 670 });

    buildToolBar();

    // No scroll position is kept here: another filter gives another list, in which the old offset
    // means nothing.
    connect(m_sidebar, &Sidebar::filterChanged, this, [this] { refreshList(); });
    connect(m_sidebar, &Sidebar::contentSearchToggled, this, [this] {
        // Switched back on, it asks afresh rather than show an answer kept from before.
        m_contentRequestText.clear();
        refreshList();
    });

    connect(&m_store, &LinkStore::itemsChanged, this, [this] {
        // A change to the data (a star pressed far down the list) must not scroll the list away.
        // The documents' answer is asked again: it names fiches and attachments.
        m_contentRequestText.clear();
        refreshList(true);
        // The selected fiche may be gone from the store, and the detail column must then fall back
        // to the placeholder.
        refreshDetail();
    });
    connect(&m_store, &LinkStore::categoriesChanged, this, &ContentView::refreshCategoryChoices);
    connect(&m_store, &LinkStore::lastBackupDateChanged, this, &ContentView::refreshStatus);
    connect(&m_store, &LinkStore::saveStateChanged, this, &ContentView::refreshSaveBar);
    connect(&m_store, &LinkStore::dataFileReadErrorChanged, this, &ContentView::refreshDataFileBar);
    connect(&m_services.sync, &SyncService::receivedChanged, this, &ContentView::refreshReceivedBar);
    connect(&m_services.sync, &SyncService::noticeChanged, this, &ContentView::refreshSyncNoticeBar);
    connect(&m_services.longWorks, &LongWorks::busyChanged, this, &ContentView::refreshBackupCommands);
    connect(&m_services.fullText, &FullTextService::progressChanged, this, &ContentView::refreshIndexingStatus);
    connect(&m_services.fullText, &FullTextService::resultsReady, this, &ContentView::takeDocumentMatches);
    connect(&m_services.fullText, &FullTextService::indexChanged, this, [this] {
        // The same words may find other documents now.
        m_contentRequestText.clear();
        if (contentSearchActive())
            requestContentSearch();
    });
    connect(&m_store, &LinkStore::loadingChanged, this, &ContentView::refreshLoading);

    // The connections above tell only of later changes, so every part is filled once from the
    // state as it stands now.
    refreshCategoryChoices();
    refreshStatus();
    refreshIndexingStatus();
    refreshList();
    refreshDetail();
    refreshSaveBar();
    refreshDataFileBar();
    refreshReceivedBar();
    refreshSyncNoticeBar();
    refreshLoading();
    refreshFavoriteAction();
}

// The base class deletes the child widgets after this class's members are gone. A sheet that
// signalled its end then would run a handler on destroyed members, hence the disconnections while
// everything still exists.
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

// Forgetting m_detailId makes refreshDetail take the pane on show for another fiche's, so it is
// built again through the new hook. Sheets already open stay as the old hooks made them.
void ContentView::setHooks(ContentViewHooks hooks)
{
    m_hooks = std::move(hooks);
    m_detailId = QUuid();
    refreshDetail();
}

// The favourite action works on the selected fiche, whereas a click on a star works on the fiche
// of its own row, selected or not.
void ContentView::connectList()
{
    ItemListView *list = m_sidebar->listView();
    m_favoriteAction = new QAction(QStringLiteral("Favori"), this);
    m_favoriteAction->setObjectName(QStringLiteral("favoriteAction"));
    m_favoriteAction->setCheckable(true);
    m_favoriteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(m_favoriteAction, &QAction::triggered, this, [this] {
        if (m_selectedItemID && m_store.item(*m_selectedItemID))
            m_store.toggleFavorite(*m_selectedItemID);
        // Triggering a checkable action flips its mark at once. This sets the mark back to the
        // fiche's real flag, notably when there was nothing to toggle.
        refreshFavoriteAction();
    });
    // First in the list's context menu; its shortcut works wherever the window has the focus.
    list->insertAction(list->actions().value(0), m_favoriteAction);
    connect(this, &ContentView::selectedItemIDChanged, this, &ContentView::refreshFavoriteAction);
    connect(&m_store, &LinkStore::itemsChanged, this, &ContentView::refreshFavoriteAction);
    connect(&m_store, &LinkStore::loadingChanged, this, &ContentView::refreshFavoriteAction);
    connect(list, &ItemListView::starClicked, this, [this](const QModelIndex &index) {
        // Separators are rows like the others but have no fiche behind them.
        if (!m_model->isSeparator(index.row()))
            m_store.toggleFavorite(m_model->itemAt(index.row()).id);
    });
    connect(list, &ItemListView::deleteRequested, this, &ContentView::deleteRows);
    // A drop only opens the edit sheet on a draft; nothing enters the store here. While the store
    // loads, setEditingContext refuses the draft and the drop has no effect.
    connect(list, &ItemListView::linkDropped, this, [this](const DroppedLink::Draft &dropped) {
        LinkItem draft;
        draft.title = dropped.title;
        draft.path = dropped.path;
        draft.kind = dropped.kind;
        setEditingContext(EditingContext::makeNew(std::move(draft)));
    });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ContentView::onListSelectionChanged);
}

// setChecked does not emit triggered, so this can follow any change without toggling the flag in
// the store. With no selected fiche, or one the store no longer has, the action is disabled and
// unchecked.
void ContentView::refreshFavoriteAction()
{
    const LinkItem *item = m_selectedItemID ? m_store.item(*m_selectedItemID) : nullptr;
    m_favoriteAction->setEnabled(item && !m_store.isLoading());
    m_favoriteAction->setChecked(item && item->isFavorite);
}

void ContentView::refreshLoading()
{
    const bool loading = m_store.isLoading();
    m_sidebar->setLoading(loading);
    // The commands that change data wait for the fiches; the history only shows.
    for (QToolButton *button : std::as_const(m_toolButtons)) {
        const QString name = button->objectName();
        if (name == QLatin1String("newFicheButton") || name == QLatin1String("categoriesButton"))
            button->setEnabled(!loading);
    }
    refreshStatus();
    refreshBackupCommands();
    refreshEmptyHint();
}

QString ContentView::emptyCollectionHint()
{
    return QStringLiteral("Aucune fiche pour l’instant.\n\n"
                          "Cliquez sur « + » pour créer une fiche, importez les signets d’un navigateur avec "
                          "« Fichier › Importer des signets… », ou déposez ici des liens ou des fichiers.");
}

void ContentView::refreshEmptyHint()
{
    // Only an empty collection: a search that finds nothing is not a first start.
    const bool empty = !m_store.isLoading() && m_store.items().isEmpty();
    listView()->setEmptyHint(empty ? emptyCollectionHint() : QString());
}

void ContentView::buildToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("mainToolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // A main window offers this action in its own menu of toolbars; disabled, it cannot hide the
    // bar. The policy on the next line also keeps a right-click here from being passed on to the
    // parent's menu.
    m_toolBar->toggleViewAction()->setEnabled(false);
    m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);

    // `name` becomes the button's objectName, by which refreshLoading picks the buttons that wait
    // for the fiches; a name changed here must change there too.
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
        // The buttons can be reached with Tab but do not take the keyboard when clicked, so a
        // click leaves it where it was, in the search field for instance.
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, command.action);
        m_toolBar->addWidget(button);
        m_toolButtons.append(button);
    }

    // An empty widget that takes the spare width and so pushes the two status labels to the far
    // end of the bar.
    auto *spacer = new QWidget(m_toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(spacer);
    m_indexingStatus = new QLabel(m_toolBar);
    m_indexingStatus->setObjectName(QStringLiteral("indexingStatus"));
    m_indexingStatus->setContentsMargins(8, 0, 8, 0);
    TextStyle::apply(m_indexingStatus, TextStyle::Style::caption);
    TextStyle::applySecondary(m_indexingStatus);
    m_toolBar->addWidget(m_indexingStatus);
    m_status = new QLabel(m_toolBar);
    m_status->setObjectName(QStringLiteral("backupStatus"));
    m_status->setContentsMargins(8, 0, 8, 0);
    TextStyle::apply(m_status, TextStyle::Style::caption);
    TextStyle::applySecondary(m_status);
    m_toolBar->addWidget(m_status);
}

QString ContentView::statusText() const
{
    // Not "Aucune sauvegarde": the date is not known yet.
    if (m_store.isLoading())
        return {};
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

QString ContentView::indexingStatusText() const
{
    return m_services.fullText.progressText();
}

void ContentView::refreshIndexingStatus()
{
    const QString text = indexingStatusText();
    m_indexingStatus->setText(text);
    m_indexingStatus->setVisible(!text.isEmpty());
}

// Read back from the model, so fiches found only through their documents are included. Separators
// are left out, so an index here is not a row: with one separator at row 5, the fiche of row 6 is
// at index 5.
QList<LinkItem> ContentView::displayedItems() const
{
    QList<LinkItem> items;
    const int rows = m_model->rowCount();
    items.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        if (!m_model->isSeparator(row))
            items.append(m_model->itemAt(row));
    }
    return items;
}

// Holds an answer only for fiches listed because of a document. One that passes the normal filters
// gives nullopt even when its documents match as well.
std::optional<QUuid> ContentView::matchedAttachment(const QUuid &itemId) const
{
    const auto it = m_matchedAttachments.constFind(itemId);
    if (it == m_matchedAttachments.constEnd())
        return std::nullopt;
    return *it;
}

const FilterState &ContentView::filterState() const
{
    return m_sidebar->filterState();
}

// Trimming serves this test alone: spaces by themselves ask nothing, but the text sent and
// compared elsewhere is the untrimmed one.
bool ContentView::contentSearchActive() const
{
    return m_sidebar->searchesDocumentContent() && !filterState().searchText.trimmed().isEmpty();
}

// Each refreshList comes through here during a content search, including the one that shows an
// answer. Without the comparison that refresh would ask the same question again, without end.
// Whoever needs a fresh answer to the same words clears m_contentRequestText first.
void ContentView::requestContentSearch()
{
    // Asked, never waited for: the answer comes with takeDocumentMatches.
    const QString &text = filterState().searchText;
    if (m_contentRequestText == text)
        return;
    m_contentRequestText = text;
    m_contentRequest = m_services.fullText.search(text);
}

// Both tests are needed. If « fac » was request 7 and « factu » is request 8, the number rejects
// the late answer to 7. With the content search switched off, typing sends no new request, so the
// number still fits and only the text shows that the answer is out of date.
void ContentView::takeDocumentMatches(quint64 request, const QString &text, const QList<DocumentMatch> &matches)
{
    if (request != m_contentRequest || text != filterState().searchText)
        return; // an older question
    m_contentMatchesText = text;
    m_documentMatches = matches;
    refreshList(true);
}

// Filters the store's fiches, adds the document matches, fills the model, then puts the selection
// back and, when asked, the scroll position. It can be called at any time, since it keeps nothing
// of the previous rows.
void ContentView::refreshList(bool keepScrollPosition)
{
    const QList<LinkItem> &items = m_store.items();
    const FilterState &filter = filterState();
    QScrollBar *scroll = listView()->verticalScrollBar();
    // Read before the rows are replaced, because selecting a row further down can scroll the list.
    const int offset = scroll->value();
    // A search or another order now needs what the worker is preparing: it is taken here,
    // finished on this thread if it has not begun.
    if (m_preparing.isValid()
        && (m_preparing.isFinished() || !filter.searchText.isEmpty()
            || resolvedSortOrder(filter.sortOrderRawValue) != SortOrder::recentFirst))
        takePreparedList();
    // The positions are indexes into this very `items`, and so are those of the document rows
    // below; the model must be given the same list with them.
    const QList<qsizetype> positions = m_cache.filteredPositions(items, filter);
    // isPrepared answers for the list of the cache's last call, so this has to come after
    // filteredPositions; asked earlier, it would speak of the list before the change.
    prepareList();

    QList<ItemListModel::DocumentRow> documentRows;
    QHash<QUuid, QUuid> matchedAttachments;
    if (contentSearchActive()) {
        requestContentSearch();
        // Until the new answer comes, the list shows the normal matches alone.
        if (m_contentMatchesText == filter.searchText && !m_documentMatches.isEmpty()) {
            // Built once per refresh, so that each match costs one lookup instead of a walk
            // through all the fiches.
            QHash<QUuid, qsizetype> where;
            for (qsizetype i = 0; i < items.size(); ++i)
                where.insert(items.at(i).id, i);
            // Starts with the normal matches and grows with each row added, so a fiche is listed
            // once: if three of its documents match, the first match gives the name and the
            // excerpt.
            QSet<qsizetype> shown(positions.cbegin(), positions.cend());
            // The other filters still hold for what the documents find.
            FilterState others = filter;
            others.searchText.clear();
            for (const DocumentMatch &match : std::as_const(m_documentMatches)) {
                // After a change to the store the previous answer is still used until the new one
                // comes, so a match may name a fiche that has since been deleted.
                const auto at = where.constFind(match.itemId);
                if (at == where.constEnd() || shown.contains(*at))
                    continue;
                // The plain function, on a list of this one fiche: m_cache would take such a list
                // for a change of the whole collection and rebuild its work. The search text was
                // cleared above because the words are in the document, not in the fiche.
                if (filteredItems({ items.at(*at) }, others).isEmpty())
                    continue;
                shown.insert(*at);
                documentRows.append({ *at, match.documentName, match.excerpt });
                if (match.attachmentId)
                    matchedAttachments.insert(match.itemId, *match.attachmentId);
            }
        }
    }
    m_model->setRows(items, positions, std::move(documentRows));
    refreshEmptyHint();
    // Compared before the move, but signalled only at the end, when the rows and the selection are
    // in place for whoever then asks matchedAttachment.
    const bool matchesChanged = matchedAttachments != m_matchedAttachments;
    m_matchedAttachments = std::move(matchedAttachments);
    syncListSelection();
    if (keepScrollPosition) {
        // Views lay out their rows lazily. Without this the bar would still have the old range and
        // could cut the offset short. When the list itself has become shorter, setValue stops at
        // the new end: an offset of 4000 with a maximum of 3500 gives 3500.
        listView()->doItemsLayout();
        scroll->setValue(offset);
    }
    if (matchesChanged)
        emit documentMatchesChanged();
}

void ContentView::refreshCategoryChoices()
{
    m_sidebar->setCategories(m_store.categories());
}

// Brings the list's selection in line with m_selectedItemID. The flag makes onListSelectionChanged
// ignore what happens meanwhile; without it, clearing the list's selection for a fiche hidden by
// the filters would also clear m_selectedItemID and close its detail.
void ContentView::syncListSelection()
{
    m_syncingSelection = true;
    const int row = m_selectedItemID ? m_model->rowOf(*m_selectedItemID) : -1;
    QItemSelectionModel *selection = listView()->selectionModel();
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clear();
    }
    m_syncingSelection = false;
}

// Handles changes made in the list itself. When several rows are selected, the detail follows the
// first one the selection model returns.
void ContentView::onListSelectionChanged()
{
    if (m_syncingSelection)
        return;
    const QModelIndexList rows = listView()->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        setSelectedItemID(std::nullopt);
        return;
    }
    setSelectedItemID(m_model->itemAt(rows.first().row()).id);
}

// An id that the list does not show is kept all the same: no row is selected, yet the detail
// appears if the store has the fiche. The signal comes last, so listeners find the list and the
// detail already up to date.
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

// Keeps the pane when the fiche is still the same, so a change to the store does not throw away
// its state; the pane has to follow the fiche's changes by itself, as the label below does. For
// another fiche the pane is replaced, and for none it gives way to the placeholder.
void ContentView::refreshDetail()
{
    // The full store, not the list: a fiche hidden by the filters keeps its detail.
    const LinkItem *item = m_selectedItemID ? m_store.item(*m_selectedItemID) : nullptr;
    if (!item) {
        m_detailStack->setCurrentWidget(m_placeholder);
        // Deleted later rather than at once, since the pane's own close action can lead here and
        // its handler would still be running.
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
        // The label is the receiver, so the connection ends with it. The id is copied because
        // `item` points into the store and may not outlast a change there.
        connect(&m_store, &LinkStore::itemsChanged, label, [this, label, id = item->id] {
            if (const LinkItem *current = m_store.item(id))
                label->setText(current->title);
        });
        detail = label;
    }
    m_detail = detail;
    m_detailId = item->id;
    // A hook may return no widget. m_detail then stays null, so the next refresh asks the hook
    // again even for the same fiche.
    if (!detail) {
        m_detailStack->setCurrentWidget(m_placeholder);
        return;
    }
    m_detailStack->addWidget(detail);
    m_detailStack->setCurrentWidget(detail);
}

// Opens the sheet without blocking: the call returns at once and onFinished runs when the sheet
// ends. Closing must not delete the sheet by itself, because the handler here does so, then lets
// the caller forget its pointer. A null sheet gives null back and onFinished is not called.
QDialog *ContentView::presentSheet(QDialog *sheet, std::function<void()> onFinished)
{
    if (!sheet)
        return nullptr;
    // Giving a widget a parent without flags would turn the dialog into a plain child drawn inside
    // the view, so its flags are passed along. A sheet that already has a parent keeps it.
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

// Edits are compared by identity. The same one again only replaces the stored context and leaves
// its sheet open; another one dismisses the old sheet and builds a new one; nullopt dismisses it,
// even while the store loads.
void ContentView::setEditingContext(std::optional<EditingContext> context)
{
    const auto identity
        = [](const std::optional<EditingContext> &c) { return c ? std::optional<QUuid>(c->identity()) : std::nullopt; };
    // No sheet edits a collection that is not in yet.
    if (context && m_store.isLoading())
        return;
    const bool sameEdit = identity(context) == identity(m_editingContext);
    m_editingContext = std::move(context);

    if (!sameEdit || !m_editingContext) {
        // Left connected, close() would run the finished handler, which calls
        // setEditingContext(std::nullopt) and would wipe the context stored just above.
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
        // The pointer is cleared first, so the call that follows finds no sheet to close and only
        // resets the context.
        m_editSheet = presentSheet(sheet, [this] {
            m_editSheet = nullptr;
            setEditingContext(std::nullopt);
        });
    }
}

// Hiding goes through reject(), so the finished handler runs as if the user had closed the sheet
// and clears the pointer. Asking again while the sheet is up raises the signal but builds no
// second sheet.
void ContentView::setShowingCategoryManager(bool shown)
{
    if (!shown) {
        if (QDialog *sheet = m_categorySheet)
            sheet->reject();
        return;
    }
    if (m_store.isLoading())
        return;
    emit categoryManagerRequested();
    if (m_categorySheet || !m_hooks.categoryManager)
        return;
    m_categorySheet = presentSheet(m_hooks.categoryManager(*this), [this] { m_categorySheet = nullptr; });
}

// Works like setShowingCategoryManager, but without the loading test, so the history can be opened
// before the fiches are in.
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
    // The same row may be given twice: { 5, 2, 5 } becomes { 2, 5 }, so each fiche is deleted
    // once. unique only removes neighbours, hence the sort before it.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Collected first: each deletion changes the list the rows refer to.
    QList<LinkItem> doomed;
    for (int row : rows) {
        if (row >= 0 && row < m_model->rowCount() && !m_model->isSeparator(row))
            doomed.append(m_model->itemAt(row));
    }
    if (doomed.isEmpty())
        return;
    // Deleting also destroys the fiche's attached files, so the preference's confirmation holds here too.
    if (Settings::store().value(QString::fromLatin1(Settings::kAskDeleteConfirmation), true).toBool()) {
        const int answer = m_prompter.ask(Prompter::Style::warning, QStringLiteral("Supprimer cette fiche ?"),
            QStringLiteral("Cette action est irréversible."),
            { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
        // 0 stands for the first button, « Supprimer »; any other answer leaves the fiches and the
        // selection as they were.
        if (answer != 0)
            return;
    }
    for (const LinkItem &item : doomed)
        m_store.deleteItem(item);
    setSelectedItemID(std::nullopt);
}

// Each refreshList calls this, so the tests must be cheap and let one job run at a time. Nothing
// starts before the first show, while loading, for an empty collection or when the cache is ready
// already.
void ContentView::prepareList()
{
    if (m_preparing.isValid() || !m_shownOnce || m_store.isLoading() || m_cache.isPrepared()
        || m_store.items().isEmpty())
        return;
    // The worker gets its own copy of the list and the locale, so it reads neither the store nor
    // m_cache while this thread goes on using them.
    m_preparing = WorkerPool::start([this, items = m_store.items(), locale = QLocale()] {
        std::unique_ptr<FilterCache> prepared = FilterCache::prepared(items, locale);
        // Queued, so the cache is adopted on the view's thread, and not before the current handler
        // has returned, by which time m_preparing has been assigned.
        QMetaObject::invokeMethod(this, &ContentView::takePreparedList, Qt::QueuedConnection);
        return prepared;
    });
}

// refreshList may have taken the result before the worker's queued call arrives; that call then
// finds no job and does nothing.
void ContentView::takePreparedList()
{
    if (!m_preparing.isValid())
        return;
    const std::unique_ptr<FilterCache> prepared = m_preparing.take();
    // The answer is not needed: a cache that has built its search texts for another list keeps
    // them and the prepared work is dropped. If the store changed since the worker's copy, the
    // next filteredPositions call brings the adopted work up to date.
    m_cache.adopt(*prepared);
}

// A window can be shown again after being hidden, but the preparation and the backup check belong
// to the first time. The flag is set before prepareList, which does nothing without it.
void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    prepareList();
    // After the window is on screen, so the alert has a window to sit on.
    QTimer::singleShot(0, this, &ContentView::checkBackupAge);
}
