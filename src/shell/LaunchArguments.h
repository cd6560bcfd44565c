#pragma once

#include "commands/CommandLine.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// The command line Vorn accepts: --help, --version and at most one backup archive to restore
// (what the file manager passes when the user opens a ".vornbackup" file), or one of the commands
// (see CommandLine), which open no window. Anything else is refused.
class LaunchArguments final
{
    Q_DISABLE_COPY_MOVE(LaunchArguments)

public:
    enum class Action { run, help, version, refuse, command };

    LaunchArguments();

    // arguments includes the program name first, as QCoreApplication::arguments() gives it.
    Action parse(const QStringList &arguments);

    // Parses the process's command line and answers what needs no window (help, version, a refused
    // argument) before any display is opened, so these work on a bare terminal too. Returns the
    // exit status then, or nothing when Vorn should start (backupFile() is set).
    std::optional<int> answerWithoutWindow(int argc, char *argv[]);

    // The command to run, after Action::command.
    const std::optional<Command> &command() const { return m_command; }
    // A "vorn:" link to follow (see VornLink), as given; empty when none was given. It is
    // checked where it is followed, so that the user is told why one is refused.
    QString link() const { return m_link; }
    // The fiche to show, from the desktop's search (--show-item ID); null when none.
    QUuid itemToShow() const { return m_itemToShow; }
    // The archive to restore, as an absolute path; empty when none was given.
    QString backupFile() const { return m_backupFile; }
    // One line saying why the command line was refused.
    QString error() const { return m_error; }

    // The text of --help, in French like the rest of Vorn.
    QString helpText() const;

    // Print and exit the process, as Qt's parser does.
    [[noreturn]] void showHelp();
    [[noreturn]] void showVersion() { m_parser.showVersion(); }

    // The exit status of a refused command line.
    static constexpr int refusedExitCode = 2;

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_helpOption;
    QCommandLineOption m_versionOption;
    QCommandLineOption m_showItemOption;
    QString m_program = QStringLiteral("vorn");
    QString m_backupFile;
    QString m_link;
    QUuid m_itemToShow;
    QString m_error;
    std::optional<Command> m_command;
    // The --help text of a command.
    QString m_commandHelp;
};
