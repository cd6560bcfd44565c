#pragma once

#include "mainwindow/EditingContext.h"
#include "mainwindow/FilteredItems.h"
#include "mainwindow/ui/Sidebar.h"
#include "platform/WorkerPool.h"
#include "wiring/AppServices.h"

#include <QAction>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class LinkStore;
class Prompter;
struct DocumentMatch;
struct BackupOutcome;
struct RestoreOutcome;
class ItemListModel;
class ItemListView;
class MessageBar;
class QDialog;
class QLabel;
class ReceivedChanges;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;

// The content of a main window: the sidebar with the search and filter controls above the
// list of fiches (see Sidebar), the detail column, and the toolbar (see toolBar()) with the
// status text. Above them, bars tell of a data file that could not be read and of changes not
// saved. The view fills the list from the store through the sidebar's filter. Every main window
// has its own ContentView with its own filters and selection; all share the one store.
class ContentView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContentView)

public:
    // The other parts' windows come from services.windows; setHooks replaces them for this view.
    explicit ContentView(AppServices &services, QWidget *parent = nullptr);
    ~ContentView() override;

    void setHooks(ContentViewHooks hooks);

    AppServices &services() const { return m_services; }
    LinkStore &store() const { return m_store; }

    // The toolbar with the five command buttons and the status text; the hosting window adds it.
    QToolBar *toolBar() const { return m_toolBar; }
    QString statusText() const;

    const FilterState &filterState() const;
    // The fiches shown in the list, in list order.
    QList<LinkItem> displayedItems() const;

    std::optional<QUuid> selectedItemID() const { return m_selectedItemID; }
    // "Favori" (Ctrl+D): checked when the selected fiche is a favourite; it toggles the flag.
    // In the list's context menu, and the window puts it in its menus.
    QAction *favoriteAction() const { return m_favoriteAction; }
    void setSelectedItemID(std::optional<QUuid> id);
    // The detail pane's close action.
    void closeDetail() { setSelectedItemID(std::nullopt); }

    const std::optional<EditingContext> &editingContext() const { return m_editingContext; }
    // Presents, replaces or dismisses the edit sheet (see ContentViewHooks::editSheet).
    void setEditingContext(std::optional<EditingContext> context);

    // Whether the sheet is up. Without a hook the request is only signalled.
    bool showingCategoryManager() const { return m_categorySheet != nullptr; }
    bool showingBackupHistory() const { return m_historySheet != nullptr; }
    void setShowingCategoryManager(bool shown);
    void setShowingBackupHistory(bool shown);

    // Toolbar commands. The file work of an export or a restore runs on a worker (see
    // LongWork); the store takes its result once it is done. Neither starts while another long
    // work runs.
    void exportBackup();
    void restoreBackup();
    // The restore flow after the open panel: the confirmation, then the restore.
    void restoreBackupFrom(const QString &archivePath);
    // Restores the newest automatic snapshot that can be read, after a confirmation.
    void restoreLatestSnapshot();
    // Deletes the fiches shown at these rows of the list (asking first when the preference
    // says so), then clears the selection.
    void deleteRows(QList<int> rows);

    // Controls, for tests and for the windows that host the view.
    QLineEdit *searchField() const { return m_sidebar->searchField(); }
    QComboBox *categoryPicker() const { return m_sidebar->categoryPicker(); }
    QComboBox *sortPicker() const { return m_sidebar->sortPicker(); }
    QCheckBox *favoritesSwitch() const { return m_sidebar->favoritesSwitch(); }
    QCheckBox *dateFilterSwitch() const { return m_sidebar->dateFilterSwitch(); }
    // "Rechercher dans le contenu des documents": the search also finds fiches by the text of
    // their documents, listed after the others under "Trouvé dans les documents".
    QCheckBox *contentSearchSwitch() const { return m_sidebar->contentSearchSwitch(); }
    // The indexing progress ("Indexation : 120 / 800 documents"), empty when idle.
    QString indexingStatusText() const;
    // The attachment through which the list found this fiche in the current search, if any.
    std::optional<QUuid> matchedAttachment(const QUuid &itemId) const;
    // The date pickers are made on first need (the filter switched on, or asked for here).
    QDateEdit *dateFromPicker() { return m_sidebar->dateFromPicker(); }
    QDateEdit *dateToPicker() { return m_sidebar->dateToPicker(); }
    ItemListView *listView() const { return m_sidebar->listView(); }
    // Shown in place of the list while the store loads.
    QLabel *loadingLabel() const { return m_sidebar->loadingLabel(); }
    ItemListModel *listModel() const { return m_model; }
    // The widget the detail column shows now (the placeholder or the detail pane).
    QWidget *detailWidget() const;
    QLabel *placeholder() const { return m_placeholder; }
    QList<QToolButton *> toolBarButtons() const { return m_toolButtons; }
    // The button that had the keyboard when a long work disabled it, and where the keyboard went
    // then; the keyboard goes back to the button when the work ends, unless it moved since.
    QPointer<QWidget> m_focusBeforeWork;
    QPointer<QWidget> m_focusDuringWork;
    QDialog *editSheet() const { return m_editSheet; }
    QDialog *categorySheet() const { return m_categorySheet; }
    // Shown while the store's saveError() is set, with "Réessayer".
    MessageBar *saveFailureBar() const { return m_saveBar; }
    // Shown while the store's dataFileReadError() is set, with the four ways on.
    MessageBar *dataFileBar() const { return m_dataFileBar; }
    // Shown when the store took in changes written on another machine, with what they changed
    // summed until "OK"; "Voir" lists the fiches, "Annuler" puts back what an unusual loss took.
    MessageBar *receivedChangesBar() const { return m_receivedBar; }
    // Whether the list's first search and first sort in each order find their work done: a
    // worker prepares it once the fiches are shown, and again after a change that a cheap
    // update cannot follow.
    bool listPrepared() const { return m_cache.isPrepared(); }
    // "Modifications reçues d’un autre appareil : 2 fiches ajoutées, 1 conflit : « a (conflit) »."
    static QString receivedChangesText(const ReceivedChanges &changes, bool lossUndoable);
    // What the sync service tells of the data folder (a data file written again), until "OK".
    MessageBar *syncNoticeBar() const { return m_syncNoticeBar; }
    // What the list says while the collection holds no fiche: the three ways in.
    static QString emptyCollectionHint();

signals:
    void selectedItemIDChanged();
    // The document matches of the list changed (see matchedAttachment).
    void documentMatchesChanged();
    // Raised when the toolbar asks for a sheet, before the hook (if any) builds it.
    void categoryManagerRequested();
    void backupHistoryRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void connectList();
    void buildToolBar();
    void buildBars();
    void refreshSaveBar();
    void refreshDataFileBar();
    void refreshReceivedBar();
    void refreshSyncNoticeBar();
    void showReceivedFiches();
    void refreshList(bool keepScrollPosition = false);
    void prepareList();
    void takePreparedList();
    void refreshCategoryChoices();
    void refreshStatus();
    void refreshIndexingStatus();
    bool contentSearchActive() const;
    void requestContentSearch();
    void takeDocumentMatches(quint64 request, const QString &text, const QList<DocumentMatch> &matches);
    void refreshDetail();
    void syncListSelection();
    void onListSelectionChanged();
    void checkBackupAge();
    void showExportOutcome(const BackupOutcome &outcome);
    void showRestoreOutcome(const RestoreOutcome &outcome);
    void refreshBackupCommands();
    void refreshLoading();
    void refreshFavoriteAction();
    void refreshEmptyHint();
    QDialog *presentSheet(QDialog *sheet, std::function<void()> onFinished);
    AppServices &m_services;
    LinkStore &m_store;
    Prompter &m_prompter;
    ContentViewHooks m_hooks;

    std::optional<QUuid> m_selectedItemID;
    std::optional<EditingContext> m_editingContext;
    bool m_shownOnce = false;
    bool m_syncingSelection = false;
    FilterCache m_cache;
    WorkerPool::Job<std::unique_ptr<FilterCache>> m_preparing;
    // The content search: the last request, for which text, and its answer.
    quint64 m_contentRequest = 0;
    QString m_contentRequestText;
    QString m_contentMatchesText;
    QList<DocumentMatch> m_documentMatches;
    QHash<QUuid, QUuid> m_matchedAttachments;

    QAction *m_favoriteAction = nullptr;
    QToolBar *m_toolBar = nullptr;
    QList<QToolButton *> m_toolButtons;
    QLabel *m_status = nullptr;
    QSplitter *m_splitter = nullptr;
    QLabel *m_indexingStatus = nullptr;
    Sidebar *m_sidebar = nullptr;
    ItemListModel *m_model = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    QLabel *m_placeholder = nullptr;
    QPointer<QWidget> m_detail;
    QUuid m_detailId;
    QPointer<QDialog> m_editSheet;
    QPointer<QDialog> m_categorySheet;
    QPointer<QDialog> m_historySheet;
    MessageBar *m_saveBar = nullptr;
    MessageBar *m_dataFileBar = nullptr;
    MessageBar *m_receivedBar = nullptr;
    QPushButton *m_undoLossButton = nullptr;
    MessageBar *m_syncNoticeBar = nullptr;
    QPushButton *m_snapshotButton = nullptr;
    QPushButton *m_barRestoreButton = nullptr;
};
