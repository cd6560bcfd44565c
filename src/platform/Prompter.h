#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The one seam for everything modal: alerts, confirmations, text prompts, open and save panels.
// The application installs the Qt implementation; tests install a scripted one.
class Prompter
{
public:
    enum class Style { information, warning, critical };

    struct FilePanel {
        QString title;
        QString directory;
        QString proposedName;
        QStringList nameFilters; // for example "Sauvegarde Vorn (*.vornbackup)"
        QString acceptLabel; // empty: the panel's own
        bool directories = false; // open panels: choose one folder instead of one file
    };

    virtual ~Prompter() = default;

    // A blocking notice with the single button "OK".
    virtual void alert(Style style, const QString &title, const QString &text) = 0;

    // A blocking question. buttons[0] is the affirmative, default button. Returns the index of
    // the pressed button, or -1 when the alert was dismissed without one.
    virtual int ask(Style style, const QString &title, const QString &text, const QStringList &buttons) = 0;

    // A text prompt prefilled with `initial`; nullopt when cancelled.
    virtual std::optional<QString> askText(const QString &title, const QString &text, const QString &initial) = 0;

    // A choice of one among `choices`, with `acceptLabel` on the affirmative button; the index
    // of the chosen one, or nullopt when cancelled.
    virtual std::optional<int> chooseFromList(
        const QString &title, const QString &text, const QStringList &choices, const QString &acceptLabel)
        = 0;

    // Open and save panels; nullopt when cancelled.
    virtual std::optional<QString> chooseOpenFile(const FilePanel &panel) = 0;
    virtual std::optional<QString> chooseSaveFile(const FilePanel &panel) = 0;
};
