#include "platform/ui/QtPrompter.h"

#include "platform/DateText.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

namespace
{

QMessageBox::Icon iconOf(Prompter::Style style)
{
    switch (style) {
    case Prompter::Style::information:
        return QMessageBox::Information;
    case Prompter::Style::warning:
        return QMessageBox::Warning;
    case Prompter::Style::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// Message as the bold main text, informative text below, as the design's alerts show them.
QString iconNameOf(Prompter::Style style)
{
    switch (style) {
    case Prompter::Style::information:
        return QStringLiteral("Information");
    case Prompter::Style::warning:
        return QStringLiteral("Avertissement");
    case Prompter::Style::critical:
        return QStringLiteral("Erreur");
    }
    return {};
}

void fill(QMessageBox &box, Prompter::Style style, const QString &title, const QString &text)
{
    box.setIcon(iconOf(style));
    // A screen reader reads the picture as the kind of news the alert brings.
    if (auto *icon = box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(iconNameOf(style));
    box.setWindowTitle(QStringLiteral("Vorn"));
    box.setText(title);
    box.setInformativeText(text);
}

// Without it Qt sizes the box to its longest word and the informative text wraps into a narrow
// column. Added last: setting the texts rebuilds the box's layout.
void widen(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    int width = QtPrompter::kMinimumAlertWidth;
    if (const QScreen *screen = box.screen())
        width = std::min(width, screen->availableGeometry().width() * 3 / 4);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
        grid->columnCount());
}

// Qt's own panel writes sizes and dates in the system's locale ("19 Dec 2026" under C.UTF-8);
// Vorn writes them in French, as everywhere else.
class FrenchFileColumns final : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files || role != Qt::DisplayRole || (index.column() != kSizeColumn && index.column() != kDateColumn))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kSizeColumn) {
            if (files->isDir(source))
                return QIdentityProxyModel::data(index, role);
            return QLocale().formattedDataSize(files->size(source), 1, QLocale::DataSizeTraditionalFormat);
        }
        return DateText::shortDateTime(files->lastModified(source));
    }

    // QFileSystemModel's columns: name, size, type, date modified.
    static constexpr int kSizeColumn = 1;
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
};

// The widest that `text` gets with any digits in place of its own.
int widestWithDigits(const QFontMetrics &metrics, const QString &text)
{
    int widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        QString sample = text;
        for (QChar &c : sample) {
            if (c.isDigit())
                c = QChar(digit);
        }
        widest = std::max(widest, metrics.horizontalAdvance(sample));
    }
    return widest;
}

// Qt sizes the date column for "10/29/81 02:02PM"; a French date and time, and the column's
// title "Dernière modification", are wider and came out cut. A column the user made wider
// stays so. The type column was cut as well.
void fitDateColumn(QFileDialog &dialog)
{
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view || !view->model())
        return;
    QHeaderView *header = view->header();
    if (header->count() <= FrenchFileColumns::kDateColumn)
        return;
    const QStyle *style = view->style();
    // An item view's cell keeps a focus frame's margin and one pixel on each side of its text.
    const int cellMargins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const QString sample = DateText::shortDateTime(QDateTime(QDate(2026, 12, 31), QTime(23, 59)));
    const int date = widestWithDigits(view->fontMetrics(), sample) + cellMargins;
    // A header section keeps its margins on both sides of its title and room for the sort mark.
    const QString title
        = header->model()->headerData(FrenchFileColumns::kDateColumn, Qt::Horizontal, Qt::DisplayRole).toString();
    const int headerMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int heading = header->fontMetrics().horizontalAdvance(title) + 3 * headerMargin
        + style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
    const int wanted = std::max(date, heading) + headerMargin;
    if (header->sectionSize(FrenchFileColumns::kDateColumn) < wanted)
        header->resizeSection(FrenchFileColumns::kDateColumn, wanted);
    // The types ("document PDF", "Dossier") are the system's words, of any length: the column
    // follows the folder shown.
    header->setSectionResizeMode(FrenchFileColumns::kTypeColumn, QHeaderView::ResizeToContents);
}

void frenchColumns(QFileDialog &dialog)
{
    dialog.setProxyModel(new FrenchFileColumns(&dialog));
    fitDateColumn(dialog);
}

// Qt's own panel opens small, with its type and date columns cut; this is closer to the size
// of the desktops' own panels.
void giveRoom(QFileDialog &dialog)
{
    QSize size(820, 520);
    if (const QScreen *screen = dialog.screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dialog.resize(size);
}

// Gives the keyboard back to the window a dialog belonged to once the dialog closes. Left to
// the desktop, the main window behind a sheet may get it, or no window at all.
class GiveBackFocus
{
    Q_DISABLE_COPY_MOVE(GiveBackFocus)

public:
    explicit GiveBackFocus(QWidget *owner)
        : m_owner(owner ? owner->window() : nullptr)
    {
    }
    ~GiveBackFocus()
    {
        if (m_owner && m_owner->isVisible() && !m_owner->isActiveWindow())
            m_owner->activateWindow();
    }

private:
    QPointer<QWidget> m_owner;
};

} // namespace

QString QtPrompter::defaultSuffixOf(const QStringList &nameFilters)
{
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
    for (const QString &filter : nameFilters) {
        const QRegularExpressionMatch match = pattern.match(filter);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

QWidget *QtPrompter::dialogParent() const
{
    // Parented to the sheet, the dialog gives the focus back to it when it closes instead of
    // to the main window behind.
    if (QWidget *active = QApplication::activeWindow())
        return active;
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return m_parent;
}

void QtPrompter::alert(Style style, const QString &title, const QString &text)
{
    const GiveBackFocus giveBack(dialogParent());
    QMessageBox box(dialogParent());
    fill(box, style, title, text);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    widen(box);
    box.exec();
}

int QtPrompter::ask(Style style, const QString &title, const QString &text, const QStringList &buttons)
{
    const GiveBackFocus giveBack(dialogParent());
    QMessageBox box(dialogParent());
    fill(box, style, title, text);
    QList<QAbstractButton *> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const QString &label = buttons.at(i);
        const bool cancel = label == QLatin1String("Annuler");
        QPushButton *button = box.addButton(
            label, i == 0 ? QMessageBox::AcceptRole : (cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole));
        if (i == 0)
            box.setDefaultButton(button);
        if (cancel)
            box.setEscapeButton(button);
        added.append(button);
    }
    widen(box);
    box.exec();
    return static_cast<int>(added.indexOf(box.clickedButton()));
}

std::optional<QString> QtPrompter::askText(const QString &title, const QString &text, const QString &initial)
{
    const GiveBackFocus giveBack(dialogParent());
    QInputDialog dialog(dialogParent());
    dialog.setWindowTitle(title);
    // The main line shows in the dialog too, bold above the question, as the alerts show theirs.
    dialog.setLabelText(QStringLiteral("<p><b>%1</b></p><p>%2</p>").arg(title.toHtmlEscaped(), text.toHtmlEscaped()));
    dialog.setTextValue(initial);
    // The label is markup now; the field is named by the question itself. The dialog follows
    // its contents' size: a wider field keeps a name of some length in view.
    if (auto *field = dialog.findChild<QLineEdit *>()) {
        field->setAccessibleName(text);
        field->setMinimumWidth(kMinimumAlertWidth * 3 / 4);
    }
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Annuler"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<int> QtPrompter::chooseFromList(
    const QString &title, const QString &text, const QStringList &choices, const QString &acceptLabel)
{
    const GiveBackFocus giveBack(dialogParent());
    QInputDialog dialog(dialogParent());
    dialog.setWindowTitle(title);
    dialog.setLabelText(QStringLiteral("<p><b>%1</b></p><p>%2</p>").arg(title.toHtmlEscaped(), text.toHtmlEscaped()));
    dialog.setComboBoxItems(choices);
    dialog.setComboBoxEditable(false);
    dialog.setOption(QInputDialog::UseListViewForComboBoxItems, true);
    if (auto *list = dialog.findChild<QListView *>()) {
        list->setAccessibleName(text);
        list->setMinimumWidth(kMinimumAlertWidth * 3 / 4);
    }
    dialog.setOkButtonText(acceptLabel.isEmpty() ? QStringLiteral("OK") : acceptLabel);
    dialog.setCancelButtonText(QStringLiteral("Annuler"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const qsizetype index = choices.indexOf(dialog.textValue());
    if (index < 0)
        return std::nullopt;
    return int(index);
}

QString QtPrompter::startDirectory(const FilePanel &panel) const
{
    // Never the process's working folder, which means nothing to the user.
    if (!panel.directory.isEmpty())
        return panel.directory;
    if (!m_lastDirectory.isEmpty() && QFileInfo(m_lastDirectory).isDir())
        return m_lastDirectory;
    return QDir::homePath();
}

void QtPrompter::remember(const QString &chosen)
{
    m_lastDirectory = QFileInfo(chosen).absolutePath();
}

std::optional<QString> QtPrompter::chooseOpenFile(const FilePanel &panel)
{
    const GiveBackFocus giveBack(dialogParent());
    QFileDialog dialog(dialogParent(), panel.title, startDirectory(panel));
    giveRoom(dialog);
    frenchColumns(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(panel.directories ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (panel.directories)
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!panel.nameFilters.isEmpty())
        dialog.setNameFilters(panel.nameFilters);
    if (!panel.acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, panel.acceptLabel);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    remember(dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}

std::optional<QString> QtPrompter::chooseSaveFile(const FilePanel &panel)
{
    const GiveBackFocus giveBack(dialogParent());
    QFileDialog dialog(dialogParent(), panel.title, startDirectory(panel));
    giveRoom(dialog);
    frenchColumns(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!panel.nameFilters.isEmpty())
        dialog.setNameFilters(panel.nameFilters);
    if (!panel.proposedName.isEmpty())
        dialog.selectFile(panel.proposedName);
    if (!panel.acceptLabel.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, panel.acceptLabel);
    // A name typed without the filter's extension gets it ("*.vornbackup" gives "vornbackup").
    dialog.setDefaultSuffix(defaultSuffixOf(panel.nameFilters));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    remember(dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}
