#pragma once

#include "records/Records.h"

#include <QList>
#include <QUuid>
#include <QWidget>

#include <optional>

class LinkStore;
struct AppServices;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The attachments block of the detail pane: one row per attachment with "Aperçu", "Ouvrir"
// and a trash button, or "Aucune pièce jointe"; then "Ajouter une pièce jointe…". Files
// dropped from the file manager are attached as if chosen. The copies are made on a worker,
// with a progress dialog for a large one; a refused file is announced. It keeps no data of its
// own: the pane hands it the fiche's attachments each time the store changes.
class AttachmentsPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttachmentsPanel)

public:
    explicit AttachmentsPanel(AppServices &services, QWidget *parent = nullptr);

    void setAttachments(const QUuid &itemId, const QList<Attachment> &attachments);
    const QList<Attachment> &attachments() const { return m_attachments; }
    // The rows shown, in list order.
    const QList<QWidget *> &rows() const { return m_rows; }
    // The attachment in whose text the list's search found the fiche: its row is marked
    // ("Trouvé dans ce document"). None: no row is.
    void setMatchedAttachment(std::optional<QUuid> attachmentId);
    std::optional<QUuid> matchedAttachment() const { return m_matched; }

    void addAttachment();
    // Copies the files into the attachments folder on a worker, then attaches the copies. A
    // cancel attaches none and leaves no copy; nothing starts while another long work runs.
    void attachFiles(const QStringList &sourcePaths);
    void openAttachment(const Attachment &attachment);
    // Tells the user and returns true for a name that holds no copy of the user's (a link
    // leading out of the attachments folder, a FIFO, a device), which is never opened nor read.
    bool refusesForeignEntry(const Attachment &attachment);
    void previewAttachment(const Attachment &attachment);
    void deleteAttachment(const Attachment &attachment);

signals:
    // A preview window was made and shown (tests and hosts may keep track of it).
    void previewOpened(QWidget *window);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *makeRow(const Attachment &attachment);
    void rebuildRows();
    void longWorkBusy(bool busy);

    AppServices &m_services;
    LinkStore *m_store;
    QUuid m_itemId;
    QList<Attachment> m_attachments;
    std::optional<QUuid> m_matched;
    QList<QWidget *> m_rows;
    QVBoxLayout *m_rowsLayout = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QPushButton *m_addButton = nullptr;
    bool m_built = false;
    // The add button had the focus when a long work disabled it.
    bool m_focusHeld = false;
};
