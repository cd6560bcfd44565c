#pragma once

#include "records/Records.h"

#include <QDialog>

#include <optional>

class LinkStore;
struct AppServices;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The sheet that creates a fiche or edits one. Nothing reaches the store before saveItem.
// The host opens it with open() (window-modal) and drops it when it finishes.
class ItemEditDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ItemEditDialog)

public:
    ItemEditDialog(AppServices &services, std::optional<LinkItem> itemToEdit, QWidget *parent = nullptr);

    const std::optional<LinkItem> &itemToEdit() const { return m_itemToEdit; }

    // A new fiche's sheet opens with this title, path and kind (the category stays the
    // default one); no effect on an edit.
    void setDraft(const LinkItem &draft) { m_draft = draft; }

    // Fills the fields from the fiche being edited, or with a new fiche's defaults.
    void loadForm();
    // Shows a chooser for a file or a folder and takes the chosen path.
    void chooseTarget(LinkKind kind);
    // Checks, then writes the fiche into the store and closes the sheet.
    void saveItem();

    LinkKind linkKind() const { return m_linkKind; }
    void setLinkKind(LinkKind kind);
    QString category() const { return m_category; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fillCategoryMenu();
    void updateLinkBlock();

    AppServices &m_services;
    LinkStore *m_store;
    std::optional<LinkItem> m_itemToEdit;
    std::optional<LinkItem> m_draft;
    QString m_category;
    LinkKind m_linkKind = LinkKind::url;

    QLineEdit *m_title = nullptr;
    QButtonGroup *m_typeGroup = nullptr;
    QLabel *m_linkLabel = nullptr;
    QLineEdit *m_path = nullptr;
    QPushButton *m_choose = nullptr;
    QComboBox *m_categoryMenu = nullptr;
    QPlainTextEdit *m_notes = nullptr;
};
