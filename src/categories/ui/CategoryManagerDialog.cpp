/*
 * Edits the categories in a window-modal sheet, with the list on the left and the add, rename and
 * delete sections on the right. A click runs a slot that calls the store, and the store's
 * categoriesChanged signal brings the new names back through reloadCategories(). The chosen
 * category is held by name in m_selectedCategory, apart from the list's own highlight; the
 * selection handler copies a highlight change into it unless m_reloading is set.
 * showSelectionState() has to run after m_selectedCategory changes, since it swaps the prompts and
 * the controls that need a selection.
 */
#include "categories/ui/CategoryManagerDialog.h"

#include "platform/Prompter.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QStringListModel>
#include <QVBoxLayout>

namespace
{

// Made without a parent, like the labels and buttons of the helpers below: the layout it is added
// to gives it to the widget that holds the layout, which then deletes it.
QFrame *divider(QFrame::Shape shape)
{
    auto *line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel *heading(const QString &text)
{
    auto *label = new QLabel(text);
    TextStyle::apply(label, TextStyle::Style::headline);
    return label;
}

QLabel *prompt(const QString &text)
{
    auto *label = new QLabel(text);
    TextStyle::applySecondary(label);
    return label;
}

// Return in a field must not press any button of the sheet: only a click adds.
QPushButton *plainButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A text field and its "Ajouter" button, enabled while the trimmed text is not empty. A
// placeholder names nothing for screen readers: both carry a name of their own.
QWidget *addRow(const QString &placeholder, const QString &fieldName, const QString &buttonName, QLineEdit **field,
    QPushButton **button)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    *field = new QLineEdit;
    (*field)->setPlaceholderText(placeholder);
    (*field)->setAccessibleName(fieldName);
    (*field)->setFixedWidth(200);
    *button = plainButton(QStringLiteral("Ajouter"));
    (*button)->setAccessibleName(buttonName);
    (*button)->setEnabled(false);
    // The lambda captures a copy of the button's pointer, not the `button` out-parameter, which
    // ends with this call. The button is also the connection's context, so the connection goes
    // when the button does.
    QPushButton *add = *button;
    QObject::connect(*field, &QLineEdit::textChanged, add,
        [add](const QString &text) { add->setEnabled(!Collection::trimmedName(text).isEmpty()); });
    layout->addWidget(*field, 0, Qt::AlignVCenter);
    layout->addWidget(*button, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

// The box joins `parent` before it is returned, so the caller only fills it; whatever is added
// later lands under the title, 12 pixels apart.
QVBoxLayout *section(QVBoxLayout *parent, const QString &title)
{
    auto *box = new QVBoxLayout;
    box->setSpacing(12);
    box->addWidget(heading(title));
    parent->addLayout(box);
    return box;
}

QString quoted(const QString &name)
{
    return QStringLiteral("« %1 »").arg(name);
}

} // namespace

CategoryManagerDialog::CategoryManagerDialog(LinkStore &store, Prompter &prompter, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("Gestion des catégories"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(700, 600);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(20);

    auto *title = new QLabel(QStringLiteral("Gestion des catégories"));
    TextStyle::apply(title, TextStyle::Style::largeTitle, true);
    title->setContentsMargins(0, 10, 0, 0);
    root->addWidget(title, 0, Qt::AlignHCenter);

    auto *middle = new QHBoxLayout;
    middle->setSpacing(30);
    root->addLayout(middle, 1);

    auto *left = new QVBoxLayout;
    left->setSpacing(12);
    left->addWidget(heading(QStringLiteral("Catégories existantes")));
    // The model holds a copy of the names for display and is refilled as a whole by
    // reloadCategories(). Editing in place is switched off below, because a name typed into a row
    // would change this copy and not the store.
    m_model = new QStringListModel(this);
    m_list = new QListView;
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setUniformItemSizes(true);
    m_list->setMinimumWidth(240);
    m_list->setAccessibleName(QStringLiteral("Catégories existantes"));
    left->addWidget(m_list, 1);
    middle->addLayout(left, 0);
    middle->addWidget(divider(QFrame::VLine));

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The fields inside take the focus and scroll into view; the frameless area itself would be
    // a Tab stop with nothing to show.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *sections = new QWidget;
    auto *stack = new QVBoxLayout(sections);
    stack->setContentsMargins(0, 10, 0, 10);
    stack->setSpacing(30);

    // addRow() sets the two members through its last arguments, so both rows must be built before
    // the connections below use their buttons.
    QVBoxLayout *add = section(stack, QStringLiteral("Ajouter une catégorie"));
    add->addWidget(addRow(QStringLiteral("Nom…"), QStringLiteral("Nom de la nouvelle catégorie"),
        QStringLiteral("Ajouter la catégorie"), &m_newCategory, &m_addCategory));
    stack->addWidget(divider(QFrame::HLine));

    QVBoxLayout *sub = section(stack, QStringLiteral("Ajouter une sous-catégorie"));
    // The prompt and the row share one place in the section: showSelectionState() shows one and
    // hides the other. The rename and delete sections work the same way.
    m_subPrompt = prompt(QStringLiteral("Sélectionnez une catégorie à gauche."));
    sub->addWidget(m_subPrompt);
    m_subRow = addRow(QStringLiteral("Sous-catégorie…"), QStringLiteral("Nom de la sous-catégorie"),
        QStringLiteral("Ajouter la sous-catégorie"), &m_newSubCategory, &m_addSubCategory);
    sub->addWidget(m_subRow);
    stack->addWidget(divider(QFrame::HLine));

    QVBoxLayout *rename = section(stack, QStringLiteral("Renommer la catégorie sélectionnée"));
    m_renamePrompt = prompt(QStringLiteral("Sélectionnez une catégorie pour la renommer."));
    rename->addWidget(m_renamePrompt);
    // Created without a text, as is the delete button: showSelectionState() writes the label with
    // the category's name before it shows the button.
    m_rename = plainButton(QString());
    rename->addWidget(m_rename, 0, Qt::AlignLeft);
    stack->addWidget(divider(QFrame::HLine));

    QVBoxLayout *remove = section(stack, QStringLiteral("Supprimer la catégorie"));
    m_deletePrompt = prompt(QStringLiteral("Sélectionnez une catégorie à supprimer."));
    remove->addWidget(m_deletePrompt);
    m_delete = plainButton(QString());
    TextStyle::applyDestructive(m_delete);
    remove->addWidget(m_delete, 0, Qt::AlignLeft);
    stack->addStretch(1);

    // The sections' layout is already installed at this point, which QScrollArea requires of a
    // widget handed to setWidget(); otherwise the widget would not be visible.
    scroll->setWidget(sections);
    middle->addWidget(scroll, 1);

    root->addWidget(divider(QFrame::HLine));
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 10);
    bottom->addStretch(1);
    // Escape is the dialog's own reject, which is what "Fermer" does.
    m_close = plainButton(QStringLiteral("Fermer"));
    bottom->addWidget(m_close);
    root->addLayout(bottom);

    connect(m_addCategory, &QPushButton::clicked, this, &CategoryManagerDialog::addCategory);
    connect(m_addSubCategory, &QPushButton::clicked, this, &CategoryManagerDialog::addSubCategory);
    connect(m_rename, &QPushButton::clicked, this, &CategoryManagerDialog::renameSelected);
    connect(m_delete, &QPushButton::clicked, this, &CategoryManagerDialog::deleteSelected);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    // Runs for a user's click and for the highlight that selectCategory() sets, and turns the row
    // into a name. During a reload it does nothing: a highlight that vanishes because the list was
    // refilled must not erase the remembered name.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_reloading)
            return;
        const QModelIndexList rows = m_list->selectionModel()->selectedRows();
        if (rows.isEmpty())
            m_selectedCategory.reset();
        else
            m_selectedCategory = rows.first().data().toString();
        showSelectionState();
    });
    connect(&m_store, &LinkStore::categoriesChanged, this, &CategoryManagerDialog::reloadCategories);

    // reloadCategories() leaves the prompts and buttons alone, so the first state, with nothing
    // selected, has to be shown by a call of its own.
    reloadCategories();
    showSelectionState();
    m_newCategory->setFocus();
}

CategoryManagerDialog::~CategoryManagerDialog() = default;

// Refills the list and looks the selected name up again, since its row may have moved: with "Art",
// "Vins" and "Vins" selected the row is 1, and once the store lists "Art", "Livres", "Vins" it is
// 2. m_selectedCategory is read here and never written.
void CategoryManagerDialog::reloadCategories()
{
    // The selection is the sheet's and survives the store's changes: a row is highlighted only
    // while the selected name is still listed.
    m_reloading = true;
    m_model->setStringList(m_store.categories());
    // -1 stands both for no selection and for a name that is no longer listed; either way the
    // highlight is cleared.
    const qsizetype row = m_selectedCategory ? m_store.categories().indexOf(*m_selectedCategory) : -1;
    if (row >= 0)
        m_list->selectionModel()->setCurrentIndex(
            m_model->index(static_cast<int>(row)), QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clear();
    m_reloading = false;
}

// For a listed name, setting the highlight is enough: m_reloading is false, so the selection
// handler stores the name and updates the sections. For nullopt or an unlisted name the state is
// reset by hand, because clearing a list that has no highlight emits no signal. The flag keeps the
// handler from doing the same work a second time when there was a highlight.
void CategoryManagerDialog::selectCategory(const std::optional<QString> &name)
{
    const qsizetype row = name ? m_store.categories().indexOf(*name) : -1;
    if (row >= 0) {
        m_list->selectionModel()->setCurrentIndex(
            m_model->index(static_cast<int>(row)), QItemSelectionModel::ClearAndSelect);
    } else {
        m_reloading = true;
        m_list->selectionModel()->clear();
        m_reloading = false;
        m_selectedCategory.reset();
        showSelectionState();
    }
}

// Derives the visibility of the three sections from m_selectedCategory alone, not from the
// highlighted row, so it can be called at any time and repeated without effect.
void CategoryManagerDialog::showSelectionState()
{
    const bool selected = m_selectedCategory.has_value();
    m_subPrompt->setVisible(!selected);
    m_subRow->setVisible(selected);
    m_renamePrompt->setVisible(!selected);
    m_rename->setVisible(selected);
    m_deletePrompt->setVisible(!selected);
    m_delete->setVisible(selected);
    // The name may be read only when there is one. Without a selection the buttons keep their
    // former labels, which are hidden with them.
    if (selected) {
        m_rename->setText(QStringLiteral("Renommer ") + quoted(*m_selectedCategory));
        m_delete->setText(QStringLiteral("Supprimer ") + quoted(*m_selectedCategory));
    }
}

void CategoryManagerDialog::addCategory()
{
    const QString name = m_newCategory->text();
    if (Collection::trimmedName(name).isEmpty())
        return;
    // The store gets the text as typed; trimming above serves just to turn away a blank name, the
    // same test that enables the button.
    m_store.addCategory(name);
    // Back in the field for the next name: the emptied field disables "Ajouter", which would
    // hand the keyboard on to "Fermer".
    m_newCategory->setFocus(Qt::OtherFocusReason);
    m_newCategory->clear();
}

// The selection stays as it is, so several sub-categories can be added to one category in a row.
// The check on m_selectedCategory guards the dereference below, even though the row is hidden
// without a selection.
void CategoryManagerDialog::addSubCategory()
{
    const QString name = m_newSubCategory->text();
    if (!m_selectedCategory || Collection::trimmedName(name).isEmpty())
        return;
    m_store.addSubCategory(*m_selectedCategory, name);
    m_newSubCategory->setFocus(Qt::OtherFocusReason);
    m_newSubCategory->clear();
}

void CategoryManagerDialog::renameSelected()
{
    if (!m_selectedCategory)
        return;
    // Copied before the question is asked, so the rename applies to the category that was selected
    // then, even if m_selectedCategory changes while the question is open.
    const QString former = *m_selectedCategory;
    const std::optional<QString> answer = m_prompter.askText(
        QStringLiteral("Renommer la catégorie"), QStringLiteral("Entrez le nouveau nom :"), former);
    if (!answer)
        return;
    m_store.renameCategory(former, Collection::trimmedName(*answer));
}

void CategoryManagerDialog::deleteSelected()
{
    if (!m_selectedCategory)
        return;
    const QString name = *m_selectedCategory;
    const int answer = m_prompter.ask(Prompter::Style::warning,
        QStringLiteral("Supprimer la catégorie ") + quoted(name) + QStringLiteral(" ?"),
        QStringLiteral("Cette action supprimera la catégorie dans toutes les fiches qui l’utilisent."),
        { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
    // The answer is the index of the button in the list above: 0 is "Supprimer". Any other value
    // leaves the category in place, so a change in the order of the buttons must be followed here.
    if (answer != 0)
        return;
    m_store.deleteCategory(name);
    // Needed after the deletion because reloadCategories() drops the highlight but keeps the name;
    // without this call the sections would go on offering to rename and delete a category that is
    // gone.
    selectCategory(std::nullopt);
}
