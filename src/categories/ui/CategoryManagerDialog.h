#pragma once

#include <QDialog>

#include <memory>
#include <optional>

class LinkStore;
class Prompter;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStringListModel;
class QWidget;

// The sheet that lists, adds, renames and deletes categories and adds sub-categories. It keeps
// no data of its own: every change goes through the store, and the list follows the store.
class CategoryManagerDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CategoryManagerDialog)

public:
    // Rename and delete questions go through `prompter`.
    CategoryManagerDialog(LinkStore &store, Prompter &prompter, QWidget *parent = nullptr);
    ~CategoryManagerDialog() override;

    std::optional<QString> selectedCategory() const { return m_selectedCategory; }
    // Selects the row showing `name` (none when it is not listed or nullopt).
    void selectCategory(const std::optional<QString> &name);

    // The controls, for tests and screenshots.
    QListView *list() const { return m_list; }
    QLineEdit *newCategoryField() const { return m_newCategory; }
    QPushButton *addCategoryButton() const { return m_addCategory; }
    QLineEdit *newSubCategoryField() const { return m_newSubCategory; }
    QPushButton *addSubCategoryButton() const { return m_addSubCategory; }
    QPushButton *renameButton() const { return m_rename; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *closeButton() const { return m_close; }
    QLabel *subCategoryPrompt() const { return m_subPrompt; }
    QLabel *renamePrompt() const { return m_renamePrompt; }
    QLabel *deletePrompt() const { return m_deletePrompt; }

private:
    void reloadCategories();
    void showSelectionState();
    void addCategory();
    void addSubCategory();
    void renameSelected();
    void deleteSelected();

    LinkStore &m_store;
    Prompter &m_prompter;
    std::optional<QString> m_selectedCategory;
    bool m_reloading = false;

    QStringListModel *m_model = nullptr;
    QListView *m_list = nullptr;
    QLineEdit *m_newCategory = nullptr;
    QPushButton *m_addCategory = nullptr;
    QLabel *m_subPrompt = nullptr;
    QWidget *m_subRow = nullptr;
    QLineEdit *m_newSubCategory = nullptr;
    QPushButton *m_addSubCategory = nullptr;
    QLabel *m_renamePrompt = nullptr;
    QPushButton *m_rename = nullptr;
    QLabel *m_deletePrompt = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_close = nullptr;
};
