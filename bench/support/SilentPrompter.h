#pragma once

#include "platform/Prompter.h"

// Answers every prompt as dismissed (the backup-age warning among them), so that a benchmark
// of a window never waits on a modal dialog.
class SilentPrompter final : public Prompter
{
public:
    void alert(Style, const QString &, const QString &) override { }
    int ask(Style, const QString &, const QString &, const QStringList &) override { return -1; }
    std::optional<QString> askText(const QString &, const QString &, const QString &) override { return {}; }
    std::optional<int> chooseFromList(const QString &, const QString &, const QStringList &, const QString &) override
    {
        return {};
    }
    std::optional<QString> chooseOpenFile(const FilePanel &) override { return {}; }
    std::optional<QString> chooseSaveFile(const FilePanel &) override { return {}; }
};
