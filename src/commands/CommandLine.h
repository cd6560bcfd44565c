#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The commands for scripts and the terminal: "vorn chercher", "vorn ajouter" and "vorn
// sauvegarder" (or search, add and backup), each with its own --help. They open no window.
struct Command {
    enum class Verb { search, add, backup };
    Verb verb = Verb::search;
    // search: the text, as typed in the window's search field; --json.
    QString text;
    bool json = false;
    // add: an address (http, https, ftp, mailto) or an absolute path, its title and category
    // (empty: the default ones).
    QString address;
    QString title;
    QString category;
    // backup: the archive to write, absolute.
    QString destination;

    friend bool operator==(const Command &, const Command &) = default;
};

namespace CommandLine
{

// The verb a word names, in French or in English; nothing for any other word.
std::optional<Command::Verb> verbOf(const QString &word);

// The exit statuses of every command.
inline constexpr int done = 0;
inline constexpr int failed = 1;
inline constexpr int wrongUse = 2;

struct Parsed {
    enum class Outcome { command, help, refused };
    Outcome outcome = Outcome::refused;
    Command command;
    // The --help text, or why the command line was refused (one line).
    QString text;
};

// `arguments` start with the verb. Relative paths are taken from `workingFolder`; whatever a
// command names is checked here, so that the running Vorn checks what it is handed the same way.
Parsed parse(const QStringList &arguments, const QString &workingFolder);

// The command as arguments that parse() gives back unchanged, wherever it runs: what a start
// hands to the running Vorn.
QStringList toArguments(const Command &command);

// The lines --help of the main program adds about the commands.
QString summary();

} // namespace CommandLine

// The web addresses a fiche may be made from outside the window: http, https, ftp and mailto.
bool isAcceptedWebAddress(const QString &address);
