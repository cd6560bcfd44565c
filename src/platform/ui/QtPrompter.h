#pragma once

#include "platform/Prompter.h"

#include <QPointer>
#include <QWidget>

// The Prompter of the running application: QMessageBox, QInputDialog and QFileDialog, each on
// the window the user works in (the active window or sheet), else on the given parent.
class QtPrompter final : public Prompter
{
public:
    explicit QtPrompter(QWidget *parent = nullptr)
        : m_parent(parent)
    {
    }
    void setParent(QWidget *parent) { m_parent = parent; }

    void alert(Style style, const QString &title, const QString &text) override;
    int ask(Style style, const QString &title, const QString &text, const QStringList &buttons) override;
    std::optional<QString> askText(const QString &title, const QString &text, const QString &initial) override;
    std::optional<int> chooseFromList(
        const QString &title, const QString &text, const QStringList &choices, const QString &acceptLabel) override;
    std::optional<QString> chooseOpenFile(const FilePanel &panel) override;
    std::optional<QString> chooseSaveFile(const FilePanel &panel) override;

    // The widget the next dialog belongs to: the active window (a sheet is one), else the
    // topmost modal window, else the parent given.
    QWidget *dialogParent() const;

    // The extension of the first "*.ext" pattern among the filters, "" when none.
    static QString defaultSuffixOf(const QStringList &nameFilters);

    // The narrowest a message box gets, so that a short message reads on one or two lines.
    static constexpr int kMinimumAlertWidth = 420;

private:
    QString startDirectory(const FilePanel &panel) const;
    void remember(const QString &chosen);

    QPointer<QWidget> m_parent;
    // Where the last panel was confirmed; the next panel without a folder of its own starts there.
    QString m_lastDirectory;
};
