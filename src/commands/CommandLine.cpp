/*
 * Turns the words of a command line into a checked Command and a Command back into words. parse()
 * finds the verb, lets QCommandLineParser read the options that verb knows, then checks the one
 * argument and makes relative paths absolute against the caller's working folder. A refusal
 * returns early with a message in `text` and the outcome left at its default; a help request and a
 * complete command each set their own outcome. toArguments() writes the English names and puts
 * "--" before the argument, a form that parse() reads too.
 */
#include "commands/CommandLine.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace
{

struct VerbName {
    Command::Verb verb;
    const char *french;
    const char *english;
};
// One row per verb, read by frenchName() and verbOf(). A new verb also needs its case in
// helpText(), parse() and toArguments().
constexpr VerbName kVerbs[] = {
    { Command::Verb::search, "chercher", "search" },
    { Command::Verb::add, "ajouter", "add" },
    { Command::Verb::backup, "sauvegarder", "backup" },
};

// Messages take the verb's name from here, so an error after "add" still speaks of "ajouter". The
// names are read as Latin-1, which plain ASCII words satisfy.
QString frenchName(Command::Verb verb)
{
    for (const VerbName &name : kVerbs) {
        if (name.verb == verb)
            return QString::fromLatin1(name.french);
    }
    return {};
}

// One line on stderr: an argument with a line break must not split it.
QString shown(const QString &text)
{
    QString line = text;
    // Each control character becomes one space, so "a", a line break and "b" show as "a b" and the
    // length stays the same.
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return line;
}

QString helpText(Command::Verb verb)
{
    switch (verb) {
    case Command::Verb::search:
        return QStringLiteral("Utilisation : vorn chercher TEXTE [--json]\n"
                              "Affiche les fiches que la recherche de la fenêtre trouve (titre, lien et notes) :\n"
                              "titre, lien et catégorie, séparés par une tabulation, une fiche par ligne.\n"
                              "Le fichier de données est lu tel qu’il est, même pendant que Vorn est ouvert.\n"
                              "\n"
                              "Options :\n"
                              "  --json      Affiche un tableau JSON (id, title, path, category, kind, isFavorite).\n"
                              "  -h, --help  Affiche cette aide.\n"
                              "\n"
                              "Statut de sortie : 0 fait (aussi sans résultat), 1 échec, 2 mauvaise utilisation.\n");
    case Command::Verb::add:
        return QStringLiteral(
            "Utilisation : vorn ajouter ADRESSE [--titre TITRE] [--categorie CATÉGORIE]\n"
            "Ajoute une fiche : une adresse http, https, ftp ou mailto, ou le chemin d’un fichier ou d’un "
            "dossier.\n"
            "Quand Vorn est ouvert, c’est lui qui l’enregistre ; sinon la commande l’enregistre elle-même.\n"
            "\n"
            "Options :\n"
            "  --titre TITRE          Titre de la fiche (par défaut, l’adresse ou le nom du fichier).\n"
            "  --categorie CATÉGORIE  Catégorie de la fiche, créée si besoin (par défaut « Sans catégorie »).\n"
            "  -h, --help             Affiche cette aide.\n"
            "\n"
            "Statut de sortie : 0 fait, 1 échec, 2 mauvaise utilisation.\n");
    case Command::Verb::backup:
        return QStringLiteral(
            "Utilisation : vorn sauvegarder CHEMIN\n"
            "Écrit une sauvegarde (.vornbackup) du fichier de données et des pièces jointes, comme le bouton\n"
            "« Exporter une sauvegarde », l’inscrit dans l’historique et met à jour « Dernière sauvegarde ».\n"
            "CHEMIN est le fichier à écrire, ou un dossier où écrire Sauvegarde-Vorn-<date>.vornbackup.\n"
            "Quand Vorn est ouvert, c’est lui qui écrit la sauvegarde.\n"
            "\n"
            "Options :\n"
            "  -h, --help  Affiche cette aide.\n"
            "\n"
            "Statut de sortie : 0 fait, 1 échec, 2 mauvaise utilisation.\n");
    }
    return {};
}

// An absolute path ignores the folder. A relative one is joined to it and tidied as text:
// "../b.txt" from "/data/docs" gives "/data/b.txt". Nothing is looked up on disk, so the path need
// not exist.
QString absolutePath(const QString &path, const QString &workingFolder)
{
    return QDir::cleanPath(QDir(workingFolder).absoluteFilePath(path));
}

} // namespace

bool isAcceptedWebAddress(const QString &address)
{
    for (const QChar c : address) {
        if (c.category() == QChar::Other_Control || c.isSpace())
            return false;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return false;
}

// The match is exact and case-sensitive: "add" is found, "Add" is not.
std::optional<Command::Verb> CommandLine::verbOf(const QString &word)
{
    for (const VerbName &name : kVerbs) {
        if (word == QLatin1String(name.french) || word == QLatin1String(name.english))
            return name.verb;
    }
    return std::nullopt;
}

CommandLine::Parsed CommandLine::parse(const QStringList &arguments, const QString &workingFolder)
{
    Parsed parsed;
    // The size is tested first because first() must not be called on an empty list; no words and
    // an unknown word get the same message.
    const std::optional<Command::Verb> verb = arguments.isEmpty() ? std::nullopt : verbOf(arguments.first());
    if (!verb) {
        parsed.text = QStringLiteral("Commande inconnue.");
        return parsed;
    }
    const QString name = frenchName(*verb);
    Command &command = parsed.command;
    command.verb = *verb;

    QCommandLineParser parser;
    // A word after a single dash is read as one long option, so "-json" means "--json" and not a
    // run of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QString());
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption title(
        { QStringLiteral("titre"), QStringLiteral("title") }, QString(), QStringLiteral("titre"));
    const QCommandLineOption category(
        { QStringLiteral("categorie"), QStringLiteral("catégorie"), QStringLiteral("category") }, QString(),
        QStringLiteral("categorie"));
    parser.addOption(help);
    // Options are registered for their own verb alone, so "ajouter --json" fails as an unknown
    // option instead of being ignored.
    if (*verb == Command::Verb::search)
        parser.addOption(json);
    if (*verb == Command::Verb::add) {
        parser.addOption(title);
        parser.addOption(category);
    }
    // The parser takes the first word for the program's name and skips it. That word is the verb
    // here, so it does not turn up among the positional arguments.
    if (!parser.parse(arguments)) {
        // A failure without an unknown name comes from an option's value, such as "--titre" as the
        // last word. Both texts go into one arg() call, so a "%1" typed by the user is not filled
        // in as a placeholder.
        const QStringList unknown = parser.unknownOptionNames();
        parsed.text = unknown.isEmpty()
            ? QStringLiteral("vorn %1 : une option n’a pas la valeur attendue.").arg(name)
            : QStringLiteral("vorn %1 : option inconnue « %2 ».").arg(name, shown(unknown.first()));
        return parsed;
    }
    // Tested before the arguments are counted, so that "chercher --help" works without a text.
    if (parser.isSet(help)) {
        parsed.outcome = Parsed::Outcome::help;
        parsed.text = helpText(*verb);
        return parsed;
    }
    // Exactly one is taken: "chercher deux mots" gives two and is refused, so a text with spaces
    // has to be quoted in the shell.
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        parsed.text = positional.isEmpty()
            ? QStringLiteral("vorn %1 : il manque un argument (vorn %1 --help).").arg(name)
            : QStringLiteral("vorn %1 : un seul argument est attendu (vorn %1 --help).").arg(name);
        return parsed;
    }
    const QString &argument = positional.first();

    switch (*verb) {
    case Command::Verb::search:
        command.text = argument;
        command.json = parser.isSet(json);
        break;
    case Command::Verb::add: {
        // A web address is tried first and kept as typed, apart from the trimming. Anything else
        // must exist on disk and is stored as an absolute path: "notes.txt" from "/data" becomes
        // "/data/notes.txt". The empty text is turned away before the lookup, since it would
        // resolve to the working folder itself, which exists.
        const QString address = argument.trimmed();
        if (isAcceptedWebAddress(address)) {
            command.address = address;
        } else if (!address.isEmpty() && QFileInfo::exists(absolutePath(address, workingFolder))) {
            command.address = absolutePath(address, workingFolder);
        } else {
            parsed.text = QStringLiteral("vorn ajouter : adresse refusée « %1 » : seules les adresses http, https, "
                                         "ftp et mailto, ou le chemin d’un fichier ou d’un dossier existant, sont "
                                         "acceptés.")
                              .arg(shown(argument.left(200)));
            return parsed;
        }
        // value() gives an empty string for an option that was not used, and toArguments() leaves
        // empty ones out.
        command.title = parser.value(title);
        command.category = parser.value(category);
        break;
    }
    case Command::Verb::backup: {
        if (argument.isEmpty()) {
            parsed.text = QStringLiteral("vorn sauvegarder : le chemin est vide.");
            return parsed;
        }
        // An existing folder gets a file name with the local date and time, ending in "-140509" at
        // 14:05:09. Any other path is the file itself and gains the suffix if it lacks it: "copie"
        // becomes "copie.vornbackup", while "copie.VORNBACKUP" stays, as case is ignored.
        QString destination = absolutePath(argument, workingFolder);
        if (QFileInfo(destination).isDir())
            destination
                = QDir(destination)
                      .filePath(QStringLiteral("Sauvegarde-Vorn-%1.vornbackup")
                                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"))));
        else if (!destination.endsWith(QLatin1String(".vornbackup"), Qt::CaseInsensitive))
            destination += QLatin1String(".vornbackup");
        command.destination = destination;
        break;
    }
    }
    parsed.outcome = Parsed::Outcome::command;
    return parsed;
}

// The verb comes first, where parse() looks for it, and options stand before "--", since whatever
// follows it is positional. Paths that parse() stored are absolute, so reading the words again
// from another working folder gives the same target.
QStringList CommandLine::toArguments(const Command &command)
{
    switch (command.verb) {
    case Command::Verb::search: {
        QStringList arguments { QStringLiteral("search") };
        if (command.json)
            arguments.append(QStringLiteral("--json"));
        // "--" keeps a text that starts with a dash from reading as an option.
        arguments << QStringLiteral("--") << command.text;
        return arguments;
    }
    case Command::Verb::add: {
        QStringList arguments { QStringLiteral("add") };
        if (!command.title.isEmpty())
            arguments << QStringLiteral("--title") << command.title;
        if (!command.category.isEmpty())
            arguments << QStringLiteral("--category") << command.category;
        arguments << QStringLiteral("--") << command.address;
        return arguments;
    }
    case Command::Verb::backup:
        return { QStringLiteral("backup"), QStringLiteral("--"), command.destination };
    }
    return {};
}

// Written by hand and not built from kVerbs, so a change of verbs or options has to be repeated
// here and in helpText().
QString CommandLine::summary()
{
    return QStringLiteral("Commandes (sans fenêtre ; vorn COMMANDE --help pour le détail) :\n"
                          "  chercher TEXTE [--json]                          Affiche les fiches trouvées.\n"
                          "  ajouter ADRESSE [--titre T] [--categorie C]      Ajoute une fiche.\n"
                          "  sauvegarder CHEMIN                               Écrit une sauvegarde.\n"
                          "Les noms anglais search, add et backup sont acceptés aussi.\n");
}
