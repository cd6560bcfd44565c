/*
 * Builds a window-modal form that names the bookmark file and offers the given categories in an
 * editable list, then hands back one category name. ask() is the whole path: it constructs the
 * dialog, blocks in exec(), and reads looseCategory() after an accept or returns nullopt
 * otherwise. The combo box carries the answer between those steps, and the answer is its text, not
 * its selected row.
 */
#include "bookmarks/ui/BookmarkImportDialog.h"

#include "platform/ui/TextStyle.h"
#include "records/Collection.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

BookmarkImportDialog::BookmarkImportDialog(const QString &fileName, const QStringList &categories, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("bookmarkImportDialog"));
    setWindowTitle(QStringLiteral("Importer des signets"));
    setAccessibleName(QStringLiteral("Importer des signets"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(440);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *file = new QLabel(QStringLiteral("Fichier : « %1 »").arg(fileName), this);
    file->setObjectName(QStringLiteral("fileLabel"));
    file->setWordWrap(true);
    TextStyle::apply(file, TextStyle::Style::headline);
    layout->addWidget(file);

    auto *explanation = new QLabel(QStringLiteral("Les dossiers du fichier deviennent des catégories. Catégorie des "
                                                  "liens placés hors de tout dossier :"),
        this);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    m_category = new QComboBox(this);
    m_category->setObjectName(QStringLiteral("looseCategoryPicker"));
    m_category->setAccessibleName(QStringLiteral("Catégorie des liens hors dossier"));
    // The box has to be editable before lineEdit() is called further down, because that returns
    // null on a box that is not. NoInsert keeps a typed name from being added to the list on
    // Return; the name still counts, through currentText().
    m_category->setEditable(true);
    m_category->setInsertPolicy(QComboBox::NoInsert);
    m_category->addItems(categories);
    // A given list that lacks the fallback gets it as its first row; one that has it keeps it in
    // its own place, so it is not shown twice.
    if (!categories.contains(fallbackCategory()))
        m_category->insertItem(0, fallbackCategory());
    m_category->setCurrentText(fallbackCategory());
    m_category->lineEdit()->setAccessibleName(m_category->accessibleName());
    explanation->setBuddy(m_category);
    layout->addWidget(m_category);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *import = buttons->addButton(QStringLiteral("Importer"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("importButton"));
    import->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Text left blank gives the fallback: "   " trims to nothing, while " Voyages " gives "Voyages".
QString BookmarkImportDialog::looseCategory() const
{
    const QString name = Collection::trimmedName(m_category->currentText());
    return name.isEmpty() ? fallbackCategory() : name;
}

std::optional<QString> BookmarkImportDialog::ask(
    QWidget *parent, const QString &fileName, const QStringList &categories)
{
    BookmarkImportDialog dialog(fileName, categories, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.looseCategory();
}
