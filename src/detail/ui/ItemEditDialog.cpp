/*
 * Builds the sheet that creates or edits a fiche and writes the result to the store. The
 * constructor lays out the widgets and connects their signals; their values come later, when
 * showEvent calls loadForm. Title, path and notes live in their widgets until saveItem reads them,
 * while the kind and category are held in m_linkKind and m_category, which saveItem uses directly.
 * Saving checks for empty fields, then a loading store, then a duplicate target, and each check
 * can return with the sheet still open.
 */
#include "detail/ui/ItemEditDialog.h"

#include "detail/LinkKindLabel.h"
#include "health/HealthCheck.h"
#include "platform/Prompter.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"
#include "wiring/AppServices.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace
{

QLabel *blockLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    TextStyle::apply(label, TextStyle::Style::headline);
    return label;
}

// Adds a nested column to the stack, which takes ownership of it. The spacing of 6 keeps a label
// close to its field, while the stack's 20 separates one block from the next.
QVBoxLayout *block(QVBoxLayout *stack)
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(6);
    stack->addLayout(layout);
    return layout;
}

// Text from the notes editor as typed. Qt's plain-text conversions turn every no-break space
// (French puts one before ":" and inside « ») into a plain one; only line breaks change here.
QString withLineFeeds(QString text)
{
    // Qt marks a new paragraph with U+2029 and a line break within one with U+2028. Both become a
    // line feed, so "a", U+2029, "b" gives "a\nb".
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    return text;
}

// Copy, cut and drag out of the notes carry the selected text as it stands, for the same reason.
class NotesEditor final : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // selectedText() returns the raw characters, with U+2029 between paragraphs, hence the pass
    // through withLineFeeds. Only plain text is offered, and the caller in Qt takes ownership of
    // the returned object.
    QMimeData *createMimeDataFromSelection() const override
    {
        auto *data = new QMimeData;
        data->setText(withLineFeeds(textCursor().selectedText()));
        return data;
    }
};

} // namespace

ItemEditDialog::ItemEditDialog(AppServices &services, std::optional<LinkItem> itemToEdit, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_store(&services.store)
    , m_itemToEdit(std::move(itemToEdit))
{
    setWindowModality(Qt::WindowModal);
    setMinimumSize(520, 650);
    // Decides the window title and the save button's text. saveItem makes the same test on
    // m_itemToEdit to choose between updating and adding.
    const bool editing = m_itemToEdit.has_value();
    setWindowTitle(editing ? QStringLiteral("Modifier la fiche") : QStringLiteral("Nouvelle fiche"));

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);

    auto *sheetTitle = new QLabel(windowTitle(), this);
    sheetTitle->setObjectName(QStringLiteral("sheetTitle"));
    TextStyle::apply(sheetTitle, TextStyle::Style::largeTitle, true);
    stack->addWidget(sheetTitle);

    // Each field is the buddy of its label, which names it for screen readers.
    QVBoxLayout *titleBlock = block(stack);
    QLabel *titleLabel = blockLabel(QStringLiteral("Titre"), this);
    titleBlock->addWidget(titleLabel);
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setPlaceholderText(QStringLiteral("Titre de la fiche"));
    titleLabel->setBuddy(m_title);
    titleBlock->addWidget(m_title);

    QVBoxLayout *typeBlock = block(stack);
    typeBlock->addWidget(blockLabel(QStringLiteral("Type de lien"), this));
    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("linkTypeControl"));
    segments->setAccessibleName(QStringLiteral("Type de lien"));
    segments->setFixedWidth(320);
    auto *segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    m_typeGroup = new QButtonGroup(this);
    m_typeGroup->setExclusive(true);
    // One choice of three: radio buttons of one group, as screen readers expect them.
    for (LinkKind kind : kAllLinkKinds) {
        auto *segment = new QRadioButton(linkKindLabel(kind), segments);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button's id is the enum value itself: the click handler casts it back to a LinkKind,
        // and setLinkKind looks the button up by it.
        m_typeGroup->addButton(segment, static_cast<int>(kind));
        segmentsLayout->addWidget(segment);
    }
    // idClicked comes from the user's clicks, not from setChecked, so setLinkKind can check a
    // button without being called again from here.
    connect(m_typeGroup, &QButtonGroup::idClicked, this, [this](int id) { setLinkKind(static_cast<LinkKind>(id)); });
    typeBlock->addWidget(segments);

    QVBoxLayout *linkBlock = block(stack);
    // Left empty here because the text depends on the kind; updateLinkBlock fills it in.
    m_linkLabel = blockLabel(QString(), this);
    m_linkLabel->setObjectName(QStringLiteral("linkLabel"));
    linkBlock->addWidget(m_linkLabel);
    auto *linkRow = new QHBoxLayout;
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("pathField"));
    m_linkLabel->setBuddy(m_path);
    linkRow->addWidget(m_path, 1);
    m_choose = new QPushButton(QStringLiteral("Choisir…"), this);
    m_choose->setObjectName(QStringLiteral("chooseButton"));
    // Return on a focused button presses that button, as in every question of Vorn; the sheet's
    // default, "Enregistrer" or "Ajouter", takes Return from the fields.
    m_choose->setAutoDefault(true);
    connect(m_choose, &QPushButton::clicked, this, [this] { chooseTarget(m_linkKind); });
    linkRow->addWidget(m_choose);
    linkBlock->addLayout(linkRow);

    QVBoxLayout *categoryBlock = block(stack);
    categoryBlock->addWidget(blockLabel(QStringLiteral("Catégorie"), this));
    m_categoryMenu = new QComboBox(this);
    m_categoryMenu->setObjectName(QStringLiteral("categoryMenu"));
    m_categoryMenu->setAccessibleName(QStringLiteral("Catégorie"));
    m_categoryMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is emitted for the user's choice only. With currentIndexChanged, the clear() and
    // refill in fillCategoryMenu would overwrite m_category.
    connect(m_categoryMenu, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            m_category = m_categoryMenu->itemText(index);
    });
    categoryBlock->addWidget(m_categoryMenu, 0, Qt::AlignLeft);

    QVBoxLayout *notesBlock = block(stack);
    QLabel *notesLabel = blockLabel(QStringLiteral("Notes"), this);
    notesBlock->addWidget(notesLabel);
    m_notes = new NotesEditor(this);
    m_notes->setObjectName(QStringLiteral("notesEditor"));
    notesLabel->setBuddy(m_notes);
    m_notes->setMinimumHeight(160);
    // Tab moves on to the next control instead of inserting a tab character, so the keyboard can
    // leave the notes.
    m_notes->setTabChangesFocus(true);
    QColor border = TextStyle::secondary(palette());
    border.setAlphaF(0.3f);
    // HexArgb keeps the alpha in the colour's name; the default format drops it and the border
    // would be drawn opaque.
    m_notes->setStyleSheet(QStringLiteral("QPlainTextEdit#notesEditor { padding: 8px; background: palette(base);"
                                          " border: 1px solid %1; border-radius: 6px; }")
                               .arg(border.name(QColor::HexArgb)));
    notesBlock->addWidget(m_notes, 1);
    stack->setStretchFactor(notesBlock, 1);

    stack->addStretch(0);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Annuler"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *save = new QPushButton(editing ? QStringLiteral("Enregistrer") : QStringLiteral("Ajouter"), this);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, &ItemEditDialog::saveItem);
    buttons->addWidget(save);
    stack->addLayout(buttons);

    // A category added or renamed elsewhere shows in the menu while the sheet is open.
    connect(m_store, &LinkStore::categoriesChanged, this, &ItemEditDialog::fillCategoryMenu);

    // Has to come after the widgets are made: it checks a radio button, sets the link label and
    // placeholder, and shows or hides the "Choisir…" button.
    setLinkKind(LinkKind::url);
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. Loading the form again then would throw away what the user has typed. A draft has to
// be set before the sheet is shown, since loadForm is what reads it.
void ItemEditDialog::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        loadForm();
    QDialog::showEvent(event);
}

void ItemEditDialog::loadForm()
{
    if (m_itemToEdit) {
        m_title->setText(m_itemToEdit->title);
        m_path->setText(m_itemToEdit->path);
        m_category = m_itemToEdit->category;
        // Notes are stored as HTML but edited as text; saveItem converts them back. A fiche
        // without notes opens with an empty editor.
        m_notes->setPlainText(m_itemToEdit->notes ? htmlToEditableText(*m_itemToEdit->notes) : QString());
        setLinkKind(m_itemToEdit->kind);
    } else {
        const QStringList &categories = m_store->categories();
        // A new fiche starts in the store's first category, or in the fallback one when the list
        // is empty.
        m_category = categories.isEmpty() ? fallbackCategory() : categories.first();
        setLinkKind(m_draft ? m_draft->kind : LinkKind::url);
        if (m_draft) {
            m_title->setText(m_draft->title);
            m_path->setText(m_draft->path);
        }
    }
    // Comes last because the menu selects its entry from m_category, which both branches above
    // have just set.
    fillCategoryMenu();
}

// Runs from loadForm and again whenever the store's categories change. Rebuilding the menu leaves
// m_category alone and selects its entry again by name: with "A" and "B" in the list and
// m_category "B", index 1 is selected. A name not found gives -1, which the combo box takes as no
// selection.
void ItemEditDialog::fillCategoryMenu()
{
    m_categoryMenu->clear();
    m_categoryMenu->addItems(m_store->categories());
    // A category outside the list shows as no selection and is kept as it is.
    m_categoryMenu->setCurrentIndex(static_cast<int>(m_store->categories().indexOf(m_category)));
}

// The single place where the kind changes, whether from a click, loadForm or chooseTarget, so that
// m_linkKind, the checked button and the link block stay in step. The group is exclusive, so
// checking one button unchecks the previous one.
void ItemEditDialog::setLinkKind(LinkKind kind)
{
    m_linkKind = kind;
    if (QAbstractButton *segment = m_typeGroup->button(static_cast<int>(kind)))
        segment->setChecked(true);
    updateLinkBlock();
}

// Changes only the label, the placeholder and the button's visibility. A path already typed stays
// in the field when the kind changes.
void ItemEditDialog::updateLinkBlock()
{
    switch (m_linkKind) {
    case LinkKind::url:
        m_linkLabel->setText(QStringLiteral("URL du site"));
        m_path->setPlaceholderText(QStringLiteral("https://…"));
        break;
    case LinkKind::file:
        m_linkLabel->setText(QStringLiteral("Fichier local"));
        m_path->setPlaceholderText(QStringLiteral("Chemin du fichier"));
        break;
    case LinkKind::directory:
        m_linkLabel->setText(QStringLiteral("Dossier"));
        m_path->setPlaceholderText(QStringLiteral("Chemin du dossier"));
        break;
    }
    // A web address is typed, so there is nothing to choose; chooseTarget likewise returns at once
    // for that kind.
    m_choose->setVisible(m_linkKind != LinkKind::url);
}

void ItemEditDialog::chooseTarget(LinkKind kind)
{
    if (kind == LinkKind::url)
        return;
    Prompter::FilePanel panel;
    panel.directories = kind == LinkKind::directory;
    const std::optional<QString> chosen = m_services.prompter.chooseOpenFile(panel);
    // No choice, or an empty one, leaves both the path and the kind as they were.
    if (!chosen || chosen->isEmpty())
        return;
    m_path->setText(*chosen);
    // The caller may pass a kind other than the selected one, so the selection follows the path
    // just chosen.
    setLinkKind(kind);
}

void ItemEditDialog::saveItem()
{
    // The checks below and the store both get what trimmedName returns, not the raw text of the
    // fields.
    const QString title = Collection::trimmedName(m_title->text());
    const QString path = Collection::trimmedName(m_path->text());
    // When both are empty the focus goes to the title; when only the path is empty, to the path.
    if (title.isEmpty() || path.isEmpty()) {
        m_services.prompter.alert(Prompter::Style::warning, QStringLiteral("Champs requis"),
            QStringLiteral("Le titre et le lien ne doivent pas être vides."));
        // Back in the sheet, on the field to fill in, so that typing and Escape reach the sheet.
        if (!isActiveWindow())
            activateWindow();
        (title.isEmpty() ? m_title : m_path)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The store refuses the change until the fiches are in; the sheet keeps what was typed.
    if (m_store->isLoading()) {
        m_services.prompter.alert(
            Prompter::Style::warning, QStringLiteral("Fiche non enregistrée"), LinkStore::loadingRefusal());
        return;
    }
    // toRawText() keeps the no-break spaces that toPlainText() would replace, but leaves Qt's own
    // separators in, so withLineFeeds runs before the conversion to HTML.
    const QString notes = notesToHTML(withLineFeeds(m_notes->document()->toRawText()));
    const LinkKind kind = m_linkKind;
    // A new fiche, or an edit that changes where it points, to what another fiche has already.
    const bool targetChanged = !m_itemToEdit
        || Health::duplicateKey(kind, path) != Health::duplicateKey(m_itemToEdit->kind, m_itemToEdit->path);
    // An edit is compared with the copy taken when the sheet was made. Changing only the title or
    // notes of a fiche that already shares its target with another therefore asks nothing.
    if (targetChanged) {
        // The id of the fiche being edited goes into the search with the new target. A new fiche
        // has no id yet, so a null one is passed.
        const QUuid self = m_itemToEdit ? m_itemToEdit->id : QUuid();
        if (const LinkItem *other = Health::findDuplicate(m_store->items(), kind, path, self)) {
            const int answer = m_services.prompter.ask(Prompter::Style::warning,
                QStringLiteral("Cette adresse est déjà dans « %1 ». Enregistrer quand même ?").arg(other->title), path,
                { QStringLiteral("Enregistrer"), QStringLiteral("Annuler") });
            // 0 stands for the first button, "Enregistrer"; any other answer counts as a refusal
            // and nothing is written.
            if (answer != 0) {
                // Back in the sheet as it was.
                if (!isActiveWindow())
                    activateWindow();
                m_path->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
    if (m_itemToEdit) {
        // Only these fields are handed over; the creation date and the favourite mark are not part
        // of an edit.
        m_store->updateItem(m_itemToEdit->id, title, path, m_category, notes, kind);
    } else {
        // The id and creation date are made at the moment of saving, not when the sheet opens, so
        // a cancelled sheet leaves no trace in the store.
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = title;
        item.path = path;
        item.category = m_category;
        item.notes = notes;
        item.createdAt = Timestamp::now();
        item.isFavorite = false;
        item.kind = kind;
        m_store->addItem(item);
    }
    // Reached only once the store has been called; the early returns above leave the sheet open
    // with its contents.
    accept();
}
