#include "detail/ui/DetailPane.h"

#include "detail/LinkKindLabel.h"
#include "detail/NoteFont.h"
#include "detail/ui/AttachmentsPanel.h"
#include "detail/ui/NoteFace.h"
#include "detail/ui/NotesRendering.h"
#include "detail/ui/TintedIcon.h"
#include "detail/ui/WrappingLabel.h"
#include "health/HealthMarks.h"
#include "platform/DateText.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "platform/ui/Icons.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"
#include "wiring/AppServices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace
{

QLabel *fieldRow(
    QVBoxLayout *block, const QString &label, QWidget *parent, QHBoxLayout **rowOut = nullptr, QLabel *value = nullptr)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *name = new QLabel(label, parent);
    TextStyle::apply(name, TextStyle::Style::headline);
    // Beside a value of several lines, the name stays on the first.
    row->addWidget(name, 0, Qt::AlignTop);
    if (!value)
        value = new QLabel(parent);
    else
        value->raise(); // made before its name: screen readers read children in their order

    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextStyle::applySecondary(value);
    row->addWidget(value);
    block->addLayout(row);
    if (rowOut)
        *rowOut = row;
    else
        row->addStretch(1);
    return value;
}

// The inner padding of the notes box, as the desktop's text views leave it.
constexpr qreal kNotesPadding = 8.0;

// Characters of stored notes rendered before the user asks for the whole note: importing and
// laying out notes takes time in proportion to their length, and huge ones froze the pane.
constexpr qsizetype kNotesRenderLimit = 1'000'000;

// The lines a title or a path takes at most.
constexpr int kMostLines = 3;

// The button that shows a folder in the desktop's file manager.
QString folderButtonText()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Ouvrir dans le Finder");
#else
    return QStringLiteral("Ouvrir dans le gestionnaire de fichiers");
#endif
}

bool isFontKey(const QString &key)
{
    return key == QLatin1String(Settings::kNoteFontName) || key == QLatin1String(Settings::kNoteFontSize);
}

} // namespace

DetailPane::DetailPane(const LinkItem &item, AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_services(services)
    , m_store(&services.store)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);

    // Header.
    auto *header = new QHBoxLayout;
    // Titles and paths of any length wrap within the column, even inside one long word, on a
    // few lines at most so that the notes and buttons keep their room; the tooltips hold them whole.
    auto *title = new WrappingLabel(this);
    title->setMaximumLines(kMostLines);
    m_title = title;
    m_title->setObjectName(QStringLiteral("titleLabel"));
    TextStyle::apply(m_title, TextStyle::Style::largeTitle, true);
    header->addWidget(m_title, 1);
    auto *edit = new QPushButton(Icons::symbol(QStringLiteral("pencil")), QStringLiteral("Modifier"), this);
    edit->setObjectName(QStringLiteral("editButton"));
    connect(edit, &QPushButton::clicked, this, [this] { emit editRequested(currentItem()); });
    header->addWidget(edit, 0, Qt::AlignTop);
    stack->addLayout(header);

    // What the last health check found about this fiche, until the fiche changes.
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problemLabel"));
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setAccessibleName(QStringLiteral("Problème connu"));
    stack->addWidget(m_problem);

    // Fields.
    auto *fields = new QVBoxLayout;
    fields->setSpacing(10);
    QHBoxLayout *linkRow = nullptr;
    auto *link = new WrappingLabel(this);
    link->setMaximumLines(kMostLines);
    m_link = fieldRow(fields, QStringLiteral("Lien :"), this, &linkRow, link);
    m_link->setObjectName(QStringLiteral("linkValue"));
    linkRow->setStretchFactor(m_link, 1);
    m_open = new QPushButton(this);
    m_open->setObjectName(QStringLiteral("openButton"));
    connect(m_open, &QPushButton::clicked, this, &DetailPane::openTarget);
    linkRow->addWidget(m_open, 0, Qt::AlignTop);
    m_kind = fieldRow(fields, QStringLiteral("Type :"), this);
    m_kind->setObjectName(QStringLiteral("kindValue"));
    m_category = fieldRow(fields, QStringLiteral("Catégorie :"), this);
    m_category->setObjectName(QStringLiteral("categoryValue"));
    m_favorite = fieldRow(fields, QStringLiteral("Favori :"), this);
    m_favorite->setObjectName(QStringLiteral("favoriteIcon"));
    m_created = fieldRow(fields, QStringLiteral("Créé le :"), this);
    m_created->setObjectName(QStringLiteral("createdValue"));
    stack->addLayout(fields);

    // Notes.
    auto *notesBlock = new QVBoxLayout;
    notesBlock->setSpacing(8);
    auto *notesLabel = new QLabel(QStringLiteral("Notes"), this);
    TextStyle::apply(notesLabel, TextStyle::Style::headline);
    notesBlock->addWidget(notesLabel);
    m_notes = new NotesBrowser(this);
    m_notes->setObjectName(QStringLiteral("notesBox"));
    m_notes->setAccessibleName(QStringLiteral("Notes"));
    m_notes->setOpenLinks(false);
    m_notes->setOpenExternalLinks(false);
    m_notes->setMinimumHeight(120);
    m_notes->setFrameShape(QFrame::NoFrame);
    m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_notes->setStyleSheet(QStringLiteral("QTextBrowser#notesBox { background: palette(base); border-radius: 6px; }"));
    connect(m_notes, &QTextBrowser::anchorClicked, this, &DetailPane::openNotesLink);
    notesBlock->addWidget(m_notes, 1);
    m_wholeNote = new QPushButton(QStringLiteral("Afficher toute la note"), this);
    m_wholeNote->setObjectName(QStringLiteral("wholeNoteButton"));
    m_wholeNote->setVisible(false);
    connect(m_wholeNote, &QPushButton::clicked, this, &DetailPane::showWholeNote);
    notesBlock->addWidget(m_wholeNote, 0, Qt::AlignLeft);
    stack->addLayout(notesBlock, 1);

    // Attachments.
    m_attachments = new AttachmentsPanel(services, this);
    stack->addWidget(m_attachments);

    stack->addStretch(0);

    // Bottom row.
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto *remove = new QPushButton(QStringLiteral("Supprimer"), this);
    remove->setObjectName(QStringLiteral("deleteButton"));
    TextStyle::applyDestructive(remove);
    remove->setIcon(
        tintedIcon(Icons::symbol(QStringLiteral("trash")), TextStyle::destructive(palette()), 16, devicePixelRatioF()));
    connect(remove, &QPushButton::clicked, this, &DetailPane::confirmDeleteItem);
    bottom->addWidget(remove);
    auto *close = new QPushButton(QStringLiteral("Fermer"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &DetailPane::closeRequested);
    bottom->addWidget(close);
    stack->addLayout(bottom);

    connect(m_store, &LinkStore::itemsChanged, this, &DetailPane::refresh);
    connect(m_store, &LinkStore::categoriesChanged, this, &DetailPane::refresh);
    connect(&m_services.healthMarks, &HealthMarks::changed, this, &DetailPane::refresh);
    connect(&m_services.settings, &Settings::Notifier::changed, this, [this](const QString &key) {
        if (isFontKey(key))
            renderNotesBox(currentItem());
    });
    refresh();
}

LinkItem DetailPane::currentItem() const
{
    if (const LinkItem *stored = m_store->item(m_item.id))
        return *stored;
    return m_item;
}

void DetailPane::refresh()
{
    const LinkItem item = currentItem();
    m_title->setText(item.title);
    m_title->setToolTip(item.title);
    const QStringList problems = m_services.healthMarks.problems(item.id);
    m_problem->setText(QStringLiteral("⚠ ") + problems.join(QStringLiteral("\n⚠ ")));
    m_problem->setVisible(!problems.isEmpty());
    m_link->setText(item.path);
    m_link->setToolTip(item.path);
    m_open->setText(item.kind == LinkKind::directory ? folderButtonText() : QStringLiteral("Ouvrir"));
    m_kind->setText(linkKindLabel(item.kind));
    m_category->setText(item.category);

    const QString star = item.isFavorite ? QStringLiteral("star.fill") : QStringLiteral("star");
    m_favorite->setProperty("symbol", star);
    // The star says it by its drawing; screen readers need the words.
    m_favorite->setAccessibleName(item.isFavorite ? QStringLiteral("Favori : oui") : QStringLiteral("Favori : non"));
    const QPixmap pixmap = tintedPixmap(Icons::symbol(star), TextStyle::starYellow(palette()), 16, devicePixelRatioF());
    if (pixmap.isNull()) {
        // Without an icon theme or drawing, the star still shows as a glyph.
        QPalette p = m_favorite->palette();
        p.setColor(QPalette::WindowText, TextStyle::starYellow(palette()));
        m_favorite->setPalette(p);
        m_favorite->setText(item.isFavorite ? QStringLiteral("★") : QStringLiteral("☆"));
    } else {
        m_favorite->setPixmap(pixmap);
    }

    m_created->setText(DateText::shortDateTime(item.createdAt.toDateTime()));
    renderNotesBox(item);
    m_attachments->setAttachments(item.id, item.attachments);
}

void DetailPane::renderNotesBox(const LinkItem &item)
{
    // Long notes take a while to import: a store change that leaves them and the font as
    // they were keeps the document shown (and its scroll position).
    NoteFont font = NoteFont::fromSettings();
    font.family = resolvedNoteFamily(font.family);
    const bool sameNotes = m_notesRendered && m_renderedNotes == item.notes;
    if (!sameNotes)
        m_wholeNoteWanted = false;
    if (sameNotes && m_renderedWhole == m_wholeNoteWanted && m_renderedFont.family == font.family
        && m_renderedFont.pointSize == font.pointSize)
        return;
    m_notesRendered = true;
    m_renderedNotes = item.notes;
    m_renderedFont = font;
    m_renderedWhole = m_wholeNoteWanted;

    const bool cut = item.notes && !m_wholeNoteWanted && item.notes->size() > kNotesRenderLimit;
    m_wholeNote->setVisible(cut);
    std::unique_ptr<QTextDocument> rendered = cut
        ? renderNotes(item.notes->left(notesCutPosition(*item.notes, kNotesRenderLimit)), font)
        : renderNotes(item.notes, font);
    // A note cut before its first character is still a note, not "Aucune note".
    if (!rendered && cut)
        rendered = std::make_unique<NotesDocument>();
    // Each document is a child of the browser, which deletes the one it replaces.
    if (rendered) {
        QTextDocument *document = rendered.release();
        document->setDocumentMargin(kNotesPadding);
        document->setParent(m_notes);
        m_notes->setDocument(document);
    } else {
        auto *placeholder = new NotesDocument(m_notes);
        placeholder->setDocumentMargin(kNotesPadding);
        placeholder->setPlainText(QStringLiteral("Aucune note"));
        QTextCursor cursor(placeholder);
        cursor.select(QTextCursor::Document);
        QTextCharFormat format;
        format.setForeground(TextStyle::secondary(palette()));
        cursor.mergeCharFormat(format);
        placeholder->setProperty("placeholder", true);
        m_notes->setDocument(placeholder);
    }
}

void DetailPane::showWholeNote()
{
    m_wholeNoteWanted = true;
    renderNotesBox(currentItem());
}

void DetailPane::openNotesLink(const QUrl &url)
{
    // Only addresses a browser or mail program handles; notes never start other programs.
    static const QStringList schemes { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
        QStringLiteral("ftp") };
    if (url.isValid() && schemes.contains(url.scheme().toLower()))
        m_services.workspace.openUrl(url);
}

void DetailPane::openTarget()
{
    const LinkItem item = currentItem();
    Workspace &workspace = m_services.workspace;
    switch (item.kind) {
    case LinkKind::url: {
        const QUrl url(item.path, QUrl::StrictMode);
        if (item.path.isEmpty() || !url.isValid())
            return;
        workspace.openUrl(url);
        return;
    }
    case LinkKind::file:
    case LinkKind::directory:
        // A folder handed to the desktop opens a file-manager window rooted at it.
        workspace.openUrl(QUrl::fromLocalFile(item.path));
        return;
    }
}

void DetailPane::confirmDeleteItem()
{
    const int answer = m_services.prompter.ask(Prompter::Style::warning, QStringLiteral("Supprimer cette fiche ?"),
        QStringLiteral("Cette action est irréversible."), { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
    if (answer != 0)
        return;
    m_store->deleteItem(currentItem());
    emit closeRequested();
}
