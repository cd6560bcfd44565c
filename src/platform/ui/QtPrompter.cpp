#include "platform/ui/QtPrompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace {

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
void fill(QMessageBox &box, Prompter::Style style, const QString &title, const QString &text)
{
    box.setIcon(iconOf(style));
    box.setWindowTitle(QStringLiteral("Vorn"));
    box.setText(title);
    box.setInformativeText(text);
}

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

void QtPrompter::alert(Style style, const QString &title, const QString &text)
{
    QMessageBox box(m_parent);
    fill(box, style, title, text);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

int QtPrompter::ask(Style style, const QString &title, const QString &text, const QStringList &buttons)
{
    QMessageBox box(m_parent);
    fill(box, style, title, text);
    QList<QAbstractButton *> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const QString &label = buttons.at(i);
        const bool cancel = label == QLatin1String("Annuler");
        QPushButton *button = box.addButton(label, i == 0 ? QMessageBox::AcceptRole
                                                          : (cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole));
        if (i == 0)
            box.setDefaultButton(button);
        if (cancel)
            box.setEscapeButton(button);
        added.append(button);
    }
    box.exec();
    return static_cast<int>(added.indexOf(box.clickedButton()));
}

std::optional<QString> QtPrompter::askText(const QString &title, const QString &text, const QString &initial)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(text);
    dialog.setTextValue(initial);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Annuler"));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtPrompter::chooseOpenFile(const FilePanel &panel)
{
    QFileDialog dialog(m_parent, panel.title, panel.directory);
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
    return dialog.selectedFiles().first();
}

std::optional<QString> QtPrompter::chooseSaveFile(const FilePanel &panel)
{
    QFileDialog dialog(m_parent, panel.title, panel.directory);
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
    return dialog.selectedFiles().first();
}
