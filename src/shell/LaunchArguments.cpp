/*
 * Turns the process's arguments into one Action and the values that go with it, before any window
 * exists. answerWithoutWindow() decodes argv and calls parse(), which tries a command verb first,
 * then the options, then the single positional argument. Run and command go back to the caller;
 * help and version print and exit, and a refusal prints its one-line reason and gives the refused
 * status. parse() clears its earlier results, so the accessors speak of the last call.
 */
#include "shell/LaunchArguments.h"

#include "commands/VornLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

LaunchArguments::LaunchArguments()
    : m_helpOption({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Affiche cette aide."))
    , m_versionOption({ QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Affiche la version de Vorn."))
    , m_showItemOption(QStringLiteral("show-item"), QString(), QStringLiteral("id"))
{
    // Vorn's own options rather than Qt's, whose descriptions are English whatever the catalogues.
    m_parser.addOption(m_helpOption);
    m_parser.addOption(m_versionOption);
    // What the desktop's search opens: one fiche, by its id.
    m_showItemOption.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.addOption(m_showItemOption);
    // A hidden synonym: parse() answers it with the same text as --help.
    QCommandLineOption helpAll(QStringLiteral("help-all"));
    helpAll.setFlags(QCommandLineOption::HiddenFromHelp);
    m_parser.addOption(helpAll);
    // Qt's own window-system options, which QApplication consumes, are not refused. Without this
    // mode "-style" would read as "-s -t -y -l -e".
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // These are declared with a value so that the parser consumes the word after them. Without it,
    // "-style fusion" would leave "fusion" as a positional argument, refused as not being a
    // backup.
    for (const char *name :
        { "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
            "display", "geometry", "style", "stylesheet", "session", "name", "title", "visual" }) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
    // These take no value, so the word after them can still be the backup or the link.
    for (const char *name : { "reverse", "widgetcount", "nograb", "dograb", "sync" }) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }
}

QString LaunchArguments::helpText() const
{
    // The three texts go in through one arg() call, so a program name containing "%2" is not
    // itself replaced.
    return QStringLiteral("Utilisation : %1 [options] [sauvegarde.vornbackup]\n"
                          "Vorn, gestionnaire de liens et de documents.\n"
                          "\n"
                          "Options :\n"
                          "  -h, --help     %2\n"
                          "  -v, --version  %3\n"
                          "\n"
                          "Arguments :\n"
                          "  sauvegarde     Sauvegarde Vorn (.vornbackup) à restaurer.\n"
                          "  ou un lien « vorn:add?url=ADRESSE&title=TITRE », qui ouvre « Nouvelle fiche » rempli.\n"
                          "\n")
               .arg(m_program, m_helpOption.description(), m_versionOption.description())
        + CommandLine::summary() + QStringLiteral("\nStatut de sortie : 0 fait, 1 échec, 2 mauvaise utilisation.\n");
}

void LaunchArguments::showHelp()
{
    // m_commandHelp is filled when parse() met a command asked for its own help; otherwise the
    // general text is printed.
    const QString text = m_commandHelp.isEmpty() ? helpText() : m_commandHelp;
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    std::exit(0);
}

LaunchArguments::Action LaunchArguments::parse(const QStringList &arguments)
{
    m_backupFile.clear();
    m_link.clear();
    m_itemToShow = QUuid();
    m_error.clear();
    m_command.reset();
    m_commandHelp.clear();
    if (!arguments.isEmpty())
        m_program = QFileInfo(arguments.first()).fileName();
    // A command names itself first; its options are its own.
    if (arguments.size() > 1 && CommandLine::verbOf(arguments.at(1))) {
        // The command parser gets the arguments from the verb on, without the program name.
        const CommandLine::Parsed parsed = CommandLine::parse(arguments.mid(1), QDir::currentPath());
        switch (parsed.outcome) {
        case CommandLine::Parsed::Outcome::command:
            m_command = parsed.command;
            return Action::command;
        case CommandLine::Parsed::Outcome::help:
            m_commandHelp = parsed.text;
            return Action::help;
        case CommandLine::Parsed::Outcome::refused:
            m_error = parsed.text;
            return Action::refuse;
        }
    }
    if (!m_parser.parse(arguments)) {
        // Qt's own error texts are English.
        const QStringList unknown = m_parser.unknownOptionNames();
        if (unknown.size() == 1)
            m_error = QStringLiteral("Option inconnue : « %1 ».").arg(unknown.first());
        else if (!unknown.isEmpty())
            m_error = QStringLiteral("Options inconnues : « %1 ».").arg(unknown.join(QStringLiteral(" », « ")));
        else
            m_error = QStringLiteral("Ligne de commande refusée : une option n’a pas la valeur attendue.");
        // An unknown option's name comes from the user and may hold a line break, while error()
        // promises one line.
        m_error.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return Action::refuse;
    }
    // Help wins over version when both are given, and both are answered before the id and the file
    // are looked at, so a wrong path does not get in their way.
    if (m_parser.isSet(m_helpOption) || m_parser.isSet(QStringLiteral("help-all")))
        return Action::help;
    if (m_parser.isSet(m_versionOption))
        return Action::version;

    if (m_parser.isSet(m_showItemOption)) {
        // Text that is no UUID gives a null id, which is also how itemToShow() says that none was
        // asked for. A malformed id is therefore refused here instead of passing as absent.
        m_itemToShow = QUuid::fromString(m_parser.value(m_showItemOption));
        if (m_itemToShow.isNull()) {
            m_error = QStringLiteral("Identifiant de fiche invalide.");
            return Action::refuse;
        }
    }
    const QStringList files = m_parser.positionalArguments();
    if (files.isEmpty())
        return Action::run;
    if (files.size() > 1) {
        m_error = QStringLiteral("Une seule sauvegarde peut être restaurée à la fois.");
        return Action::refuse;
    }
    // Tested before the file checks, which would take the link for a path.
    if (VornLink::isLink(files.first())) {
        m_link = files.first();
        return Action::run;
    }
    // The desktop may pass a file as a URL (Exec=vorn %u).
    const QUrl fileUrl(files.first());
    // Converting a file URL also decodes it, so "%20" becomes a space; a plain path has no file
    // scheme and is taken as typed.
    const QString file = fileUrl.isLocalFile() ? fileUrl.toLocalFile() : files.first();
    // One line on stderr: a path with a line break must not split it.
    const QString shown = QString(file).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Only the ending is checked, in either case: "A.VORNBACKUP" passes.
    if (!file.endsWith(QLatin1String(".vornbackup"), Qt::CaseInsensitive)) {
        m_error = QStringLiteral("Argument refusé : « %1 » n’est pas une sauvegarde Vorn (.vornbackup).").arg(shown);
        return Action::refuse;
    }
    const QFileInfo info(file);
    // False for a folder as well as for a missing path, so a folder named "x.vornbackup" is
    // refused too.
    if (!info.isFile()) {
        m_error = QStringLiteral("Sauvegarde introuvable : « %1 ».").arg(shown);
        return Action::refuse;
    }
    // The running instance that may receive it works in another folder.
    m_backupFile = QDir::cleanPath(info.absoluteFilePath());
    return Action::run;
}

std::optional<int> LaunchArguments::answerWithoutWindow(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Action action = parse(arguments);
    // These two return before a QCoreApplication is made: a process may hold only one at a time,
    // and the caller stays free to make its own.
    if (action == Action::run || action == Action::command)
        return std::nullopt;
    // Qt's help and version texts read the program's name and version from the application.
    QCoreApplication::setApplicationName(QStringLiteral("Vorn"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORN_VERSION));
    QCoreApplication app(argc, argv);
    // showHelp() and showVersion() do not return, so their cases need no break. Run and command
    // have already returned above and are listed to keep the switch complete; a refusal goes on to
    // the message below.
    switch (action) {
    case Action::help:
        showHelp();
    case Action::version:
        showVersion();
    case Action::refuse:
    case Action::run:
    case Action::command:
        break;
    }
    // A command's own errors name it already ("vorn ajouter : …").
    if (m_error.startsWith(QLatin1String("vorn ")))
        std::fprintf(stderr, "%s\n", m_error.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "vorn: %s\n", m_error.toLocal8Bit().constData());
    return refusedExitCode;
}
