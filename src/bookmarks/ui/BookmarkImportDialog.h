#pragma once

#include <QDialog>
#include <QStringList>

#include <optional>

class QComboBox;

// Asked before a bookmark file is imported: the category of the links that lie outside any
// folder of the file, "Sans catégorie" unless the user picks or types another.
class BookmarkImportDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookmarkImportDialog)

public:
    BookmarkImportDialog(const QString &fileName, const QStringList &categories, QWidget *parent = nullptr);

    // The chosen category, trimmed; the fallback category when left empty.
    QString looseCategory() const;
    QComboBox *categoryPicker() const { return m_category; }

    // Runs the dialog window-modal over `parent`; the chosen category, or nullopt when cancelled.
    static std::optional<QString> ask(QWidget *parent, const QString &fileName, const QStringList &categories);

private:
    QComboBox *m_category = nullptr;
};
