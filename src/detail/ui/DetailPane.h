#pragma once

#include "detail/NoteFont.h"
#include "records/Records.h"

#include <QWidget>

class AttachmentsPanel;
class LinkStore;
struct AppServices;
class QLabel;
class QPushButton;
class QTextBrowser;

// The pane that shows one fiche. It keeps nothing of its own: every element reads the fiche
// through currentItem() and is redrawn whenever the store or a notes-font preference changes.
class DetailPane final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DetailPane)

public:
    DetailPane(const LinkItem &item, AppServices &services, QWidget *parent = nullptr);

    // The store's fiche with the same id, or the fiche given at construction when the store
    // no longer holds it.
    LinkItem currentItem() const;

    // Opens the fiche's web link or file with its default application, or its folder in the
    // file manager.
    void openTarget();
    // Asks, then deletes the fiche and asks the host to close the pane.
    void confirmDeleteItem();

    AttachmentsPanel *attachmentsPanel() const { return m_attachments; }

signals:
    void closeRequested();
    void editRequested(const LinkItem &item);

private:
    void refresh();
    void renderNotesBox(const LinkItem &item);
    void showWholeNote();
    void openNotesLink(const QUrl &url);

    LinkItem m_item;
    AppServices &m_services;
    LinkStore *m_store;
    QLabel *m_title = nullptr;
    QLabel *m_problem = nullptr;
    QLabel *m_link = nullptr;
    QPushButton *m_open = nullptr;
    QLabel *m_kind = nullptr;
    QLabel *m_category = nullptr;
    QLabel *m_favorite = nullptr;
    QLabel *m_created = nullptr;
    QTextBrowser *m_notes = nullptr;
    QPushButton *m_wholeNote = nullptr;
    AttachmentsPanel *m_attachments = nullptr;
    bool m_notesRendered = false;
    std::optional<QString> m_renderedNotes;
    NoteFont m_renderedFont;
    // Asked for with the button under a long note; the next note starts cut again.
    bool m_wholeNoteWanted = false;
    bool m_renderedWhole = false;
};
