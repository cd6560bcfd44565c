#include "detail/ui/AttachmentsPanel.h"

#include "detail/ui/AttachmentPreviewWindow.h"
#include "detail/ui/TintedIcon.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/Prompter.h"
#include "platform/RegularFile.h"
#include "platform/Workspace.h"
#include "platform/ui/Icons.h"
#include "platform/ui/LongWork.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"
#include "wiring/AppServices.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// Local files among the dragged items; folders and remote items are left out, as the chooser
// leaves them out.
QStringList droppedFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isFile())
            files.append(info.absoluteFilePath());
    }
    return files;
}

// What the worker made of the files: the copies to attach and why others could not be.
struct Copies {
    QStringList made;
    QStringList refusals;
};

Copies copyAll(const QStringList &sources, const QString &folder, const LongWork::Progress &progress)
{
    qint64 total = 0;
    for (const QString &source : sources)
        total += QFileInfo(source).isFile() ? QFileInfo(source).size() : 0;
    Copies copies;
    qint64 before = 0;
    for (const QString &source : sources) {
        const QString name = QFileInfo(source).fileName();
        const DataFolder::AttachmentCopy copy = DataFolder::copyForAttachment(source, folder,
            [&](qint64 done, qint64) { return progress(before + done, std::max(total, before + done), name); });
        if (copy.result.cancelled) {
            // A cancel stands for the whole choice: the copies already made go as well.
            for (const QString &made : std::as_const(copies.made))
                QFile::remove(made);
            return {};
        }
        if (copy.result)
            copies.made.append(copy.copyPath);
        else
            copies.refusals.append(copy.result.error);
        before += QFileInfo(source).isFile() ? QFileInfo(source).size() : 0;
    }
    return copies;
}

} // namespace

AttachmentsPanel::AttachmentsPanel(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_store(&services.store)
{
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *heading = new QLabel(QStringLiteral("Pièces jointes"), this);
    TextStyle::apply(heading, TextStyle::Style::headline);
    layout->addWidget(heading);

    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(8);
    layout->addLayout(m_rowsLayout);

    m_emptyLabel = new QLabel(QStringLiteral("Aucune pièce jointe"), this);
    m_emptyLabel->setObjectName(QStringLiteral("noAttachmentsLabel"));
    TextStyle::applySecondary(m_emptyLabel);
    m_rowsLayout->addWidget(m_emptyLabel);

    layout->addSpacing(4);
    m_addButton = new QPushButton(
        Icons::symbol(QStringLiteral("paperclip")), QStringLiteral("Ajouter une pièce jointe…"), this);
    m_addButton->setObjectName(QStringLiteral("addAttachmentButton"));
    connect(m_addButton, &QPushButton::clicked, this, &AttachmentsPanel::addAttachment);
    layout->addWidget(m_addButton, 0, Qt::AlignLeft);
    // One long work at a time, in whichever window it runs.
    m_addButton->setEnabled(!m_services.longWorks.busy());
    connect(&m_services.longWorks, &LongWorks::busyChanged, this, &AttachmentsPanel::longWorkBusy);
}

void AttachmentsPanel::longWorkBusy(bool busy)
{
    if (busy) {
        // A disabled button hands its focus to the next control of the window, which is the
        // fiche's own "Supprimer": the panel keeps it meanwhile, and gives it back after.
        if (window()->focusWidget() == m_addButton) {
            m_focusHeld = true;
            setFocus(Qt::OtherFocusReason);
        }
        m_addButton->setEnabled(false);
        return;
    }
    m_addButton->setEnabled(true);
    if (!m_focusHeld)
        return;
    m_focusHeld = false;
    // Unless the user has gone elsewhere in the meantime.
    if (window()->focusWidget() == this)
        m_addButton->setFocus(Qt::OtherFocusReason);
}

void AttachmentsPanel::setAttachments(const QUuid &itemId, const QList<Attachment> &attachments)
{
    // Most store changes touch other fiches or fields: the rows then stay as they are.
    if (m_built && itemId == m_itemId && attachments == m_attachments)
        return;
    m_itemId = itemId;
    m_attachments = attachments;
    m_built = true;
    rebuildRows();
}

void AttachmentsPanel::setMatchedAttachment(std::optional<QUuid> attachmentId)
{
    if (m_matched == attachmentId)
        return;
    m_matched = attachmentId;
    rebuildRows();
}

void AttachmentsPanel::rebuildRows()
{
    // Where the focus was among the rows, so that it stays in the panel once they are made
    // again: on the same button of the same row, or of the row that took its place.
    // The window's own: while a question is up, the window is not active but keeps it.
    QWidget *focus = window()->focusWidget();
    qsizetype focusRow = -1;
    QString focusButton;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (focus && m_rows[i]->isAncestorOf(focus)) {
            focusRow = i;
            focusButton = focus->objectName();
            // Out of the row before it hides, or the window would hand it to another control.
            setFocus(Qt::OtherFocusReason);
        }
    }
    // Rows go later, not at once: the store change may come from a click inside one of them.
    const QList<QWidget *> old = m_rows;
    for (QWidget *row : old) {
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    // In the Tab order, the rows come where they stand: before "Ajouter une pièce jointe…".
    QWidget *before = m_addButton->previousInFocusChain();
    const auto isOld = [&old](QWidget *w) {
        return std::any_of(old.begin(), old.end(), [w](QWidget *row) { return row == w || row->isAncestorOf(w); });
    };
    while (before != m_addButton && (before->focusPolicy() == Qt::NoFocus || isOld(before)))
        before = before->previousInFocusChain();
    for (const Attachment &attachment : std::as_const(m_attachments)) {
        QWidget *row = makeRow(attachment);
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
        if (before == m_addButton)
            continue;
        for (QWidget *control : row->findChildren<QAbstractButton *>()) {
            QWidget::setTabOrder(before, control);
            before = control;
        }
    }
    m_emptyLabel->setVisible(m_attachments.isEmpty());

    if (focusRow < 0)
        return;
    QWidget *target = m_addButton;
    if (!m_rows.isEmpty()) {
        QWidget *row = m_rows[std::min(focusRow, m_rows.size() - 1)];
        if (auto *same = row->findChild<QAbstractButton *>(focusButton))
            target = same;
    }
    if (target->isEnabled())
        target->setFocus(Qt::OtherFocusReason);
}

QWidget *AttachmentsPanel::makeRow(const Attachment &attachment)
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("attachmentRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *name = new QLabel(attachment.fileName, row);
    name->setObjectName(QStringLiteral("fileNameLabel"));
    name->setTextFormat(Qt::PlainText);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setToolTip(attachment.fileName);
    if (m_matched == attachment.id) {
        // The document the search found the fiche by.
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto *mark = new QLabel(QStringLiteral("Trouvé dans ce document"), row);
        mark->setObjectName(QStringLiteral("matchMark"));
        TextStyle::apply(mark, TextStyle::Style::caption);
        TextStyle::applySecondary(mark);
        column->addWidget(name);
        column->addWidget(mark);
        layout->addLayout(column, 1);
        row->setAccessibleDescription(QStringLiteral("Trouvé dans ce document"));
    } else {
        layout->addWidget(name, 1);
    }

    // Each button says which file it acts on, as a screen reader reads it out of its row.
    const QString quoted = QStringLiteral("« %1 »").arg(attachment.fileName);
    auto *preview = new QPushButton(QStringLiteral("Aperçu"), row);
    preview->setObjectName(QStringLiteral("previewButton"));
    preview->setAccessibleName(QStringLiteral("Aperçu de la pièce jointe ") + quoted);
    connect(preview, &QPushButton::clicked, this, [this, attachment] { previewAttachment(attachment); });
    layout->addWidget(preview);

    auto *open = new QPushButton(QStringLiteral("Ouvrir"), row);
    open->setObjectName(QStringLiteral("openButton"));
    open->setAccessibleName(QStringLiteral("Ouvrir la pièce jointe ") + quoted);
    connect(open, &QPushButton::clicked, this, [this, attachment] { openAttachment(attachment); });
    layout->addWidget(open);

    auto *trash = new QToolButton(row);
    trash->setObjectName(QStringLiteral("trashButton"));
    const QIcon icon = tintedIcon(
        Icons::symbol(QStringLiteral("trash")), TextStyle::destructive(palette()), 16, devicePixelRatioF());
    if (icon.isNull())
        trash->setText(QStringLiteral("✕"));
    else
        trash->setIcon(icon);
    trash->setToolTip(QStringLiteral("Supprimer la pièce jointe"));
    trash->setAccessibleName(QStringLiteral("Supprimer la pièce jointe ") + quoted);
    TextStyle::applyDestructive(trash);
    connect(trash, &QToolButton::clicked, this, [this, attachment] { deleteAttachment(attachment); });
    layout->addWidget(trash);
    return row;
}

void AttachmentsPanel::addAttachment()
{
    Prompter::FilePanel panel;
    panel.acceptLabel = QStringLiteral("Choisir");
    const std::optional<QString> chosen = m_services.prompter.chooseOpenFile(panel);
    if (!chosen || chosen->isEmpty() || QFileInfo(*chosen).isDir())
        return;
    attachFiles({ QFileInfo(*chosen).absoluteFilePath() });
}

void AttachmentsPanel::attachFiles(const QStringList &sourcePaths)
{
    if (sourcePaths.isEmpty() || m_services.longWorks.busy())
        return;
    // No copy the store could not take: it would stay in the folder, named by no fiche.
    if (m_store->isLoading()) {
        m_services.prompter.alert(
            Prompter::Style::warning, QStringLiteral("Impossible de joindre le fichier"), LinkStore::loadingRefusal());
        return;
    }
    m_services.longWorks.start<Copies>(
        this,
        { QStringLiteral("Copie"), QStringLiteral("Copie en cours…"),
            QStringLiteral("Une copie est en cours. Quitter quand même ?"),
            QStringLiteral("La copie sera annulée et rien ne sera joint.") },
        [sourcePaths, folder = m_store->folder().attachmentsFolder()](
            const LongWork::Progress &progress) { return copyAll(sourcePaths, folder, progress); },
        [this, itemId = m_itemId](const Copies &copies, bool quitting) {
            for (const QString &copy : copies.made)
                m_store->attachCopy(itemId, copy);
            if (copies.refusals.isEmpty() || quitting)
                return;
            Console::log(QStringLiteral("Erreur copie fichier :"), copies.refusals.join(QLatin1Char(' ')));
            m_services.prompter.alert(Prompter::Style::warning, QStringLiteral("Impossible de joindre le fichier"),
                copies.refusals.join(QLatin1Char('\n')));
        });
}

bool AttachmentsPanel::refusesForeignEntry(const Attachment &attachment)
{
    const QFileInfo info(attachment.filePath);
    if ((!info.exists() && !info.isSymLink())
        || Paths::isOrdinaryAttachment(attachment.filePath, m_store->folder().attachmentsFolder()))
        return false;
    m_services.prompter.alert(Prompter::Style::warning, QStringLiteral("Ouverture impossible"),
        RegularFile::notRegularText(attachment.filePath));
    return true;
}

void AttachmentsPanel::openAttachment(const Attachment &attachment)
{
    const QUrl url = QUrl::fromLocalFile(attachment.filePath);
    if (refusesForeignEntry(attachment))
        return;
    if (QFileInfo::exists(attachment.filePath)) {
        m_services.workspace.openUrl(url);
        return;
    }
    m_services.prompter.alert(Prompter::Style::warning, QStringLiteral("Fichier introuvable"),
        QStringLiteral("La pièce jointe «") + attachment.fileName + QStringLiteral("» n’existe plus."));
}

void AttachmentsPanel::previewAttachment(const Attachment &attachment)
{
    Console::log(QStringLiteral("🔥 Fonction previewAttachment LANCÉE !"));
    const QUrl url = QUrl::fromLocalFile(attachment.filePath);
    Console::log(QStringLiteral("📄 Aperçu fichier :"), url.path());
    if (!QFileInfo::exists(attachment.filePath) && !QFileInfo(attachment.filePath).isSymLink()) {
        Console::log(QStringLiteral("⛔️ FICHIER ABSENT sur le disque !"));
        return;
    }
    if (refusesForeignEntry(attachment))
        return;
    // This platform has no sandbox grant to ask for: the request counts as refused.
    Console::log(QStringLiteral("🔐 Access:"), QStringLiteral("false"));
    auto *window = new AttachmentPreviewWindow(url);
    window->present();
    emit previewOpened(window);
}

void AttachmentsPanel::deleteAttachment(const Attachment &attachment)
{
    const int answer = m_services.prompter.ask(Prompter::Style::warning,
        QStringLiteral("Supprimer cette pièce jointe ?"), QStringLiteral("Le fichier sera supprimé définitivement."),
        { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
    if (answer != 0)
        return;
    m_store->removeAttachment(m_itemId, attachment.id, attachment.filePath);
}

void AttachmentsPanel::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_services.longWorks.busy() && !droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void AttachmentsPanel::dropEvent(QDropEvent *event)
{
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    attachFiles(files);
}
