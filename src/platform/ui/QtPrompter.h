#pragma once

#include "platform/Prompter.h"

#include <QPointer>
#include <QWidget>

// The Prompter of the running application: QMessageBox, QInputDialog and QFileDialog,
// window-modal to the given parent when there is one.
class QtPrompter final : public Prompter
{
public:
    explicit QtPrompter(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    void alert(Style style, const QString &title, const QString &text) override;
    int ask(Style style, const QString &title, const QString &text, const QStringList &buttons) override;
    std::optional<QString> askText(const QString &title, const QString &text, const QString &initial) override;
    std::optional<QString> chooseOpenFile(const FilePanel &panel) override;
    std::optional<QString> chooseSaveFile(const FilePanel &panel) override;

    // The extension of the first "*.ext" pattern among the filters, "" when none.
    static QString defaultSuffixOf(const QStringList &nameFilters);

private:
    QPointer<QWidget> m_parent;
};
