// The commands' command lines, and their work on a collection (without a running Vorn).
#include "TestSupport.h"

#include "backups/BackupService.h"
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "mainwindow/SortOrder.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using TestSupport::IsolatedHome;

// The parsing tests need no store. The add and backup tests work on a loaded LinkStore, while
// search is given a folder and reads the data file there, so its test has to write everything to
// disk first.
class tst_Commands : public QObject
{
    Q_OBJECT

private slots:
    // The file and the folder must really exist: an argument that is not a link is accepted as a
    // path when something is there, and "files/absente.pdf" below is refused.
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_home->makeFile(QStringLiteral("facture.pdf"), "%PDF");
        QDir(m_home->root()).mkpath(QStringLiteral("files/Dossier"));
    }
    void cleanup() { m_home.reset(); }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("expected"); // a part of the error, or the field the command holds

        using O = CommandLine::Parsed::Outcome;
        const auto row = [](const char *name, QStringList arguments, O outcome, const QString &expected) {
            QTest::newRow(name) << arguments << int(outcome) << expected;
        };
        row("chercher", { "chercher", "rapport" }, O::command, "rapport");
        row("search, English", { "search", "--json", "rapport" }, O::command, "rapport");
        // Everything after "--" is text, so this searches for the word "--json" and must not
        // switch JSON output on.
        row("text like an option after --", { "chercher", "--", "--json" }, O::command, "--json");
        row("ajouter https", { "ajouter", "https://example.org/a" }, O::command, "https://example.org/a");
        row("add mailto", { "add", "mailto:moi@example.org" }, O::command, "mailto:moi@example.org");
        // The scheme is recognised in upper case, but the address is kept as it was typed.
        row("ajouter ftp, upper-case scheme", { "ajouter", "FTP://ftp.example.org/x" }, O::command,
            "FTP://ftp.example.org/x");
        row("ajouter a file", { "ajouter", "files/facture.pdf" }, O::command, "files/facture.pdf");
        row("sauvegarder", { "sauvegarder", "copie.vornbackup" }, O::command, "copie.vornbackup");
        // The extension is added when it is absent: "copie" becomes "copie.vornbackup", which is
        // then made absolute like any other path.
        row("backup without the extension", { "backup", "copie" }, O::command, "copie.vornbackup");
        // Help wins over an incomplete command: no address is given here, yet the outcome is not a
        // refusal.
        row("help", { "ajouter", "--help" }, O::help, "--categorie");
        row("help, short", { "sauvegarder", "-h" }, O::help, "Statut de sortie");
        row("no text", { "chercher" }, O::refused, "il manque un argument");
        row("two texts", { "chercher", "a", "b" }, O::refused, "un seul argument");
        row("unknown option", { "chercher", "--tout", "a" }, O::refused, "option inconnue « tout »");
        row("option of another command", { "chercher", "--titre", "T", "a" }, O::refused, "option inconnue");
        // The option is the last argument, so there is nothing left to be its value.
        row("missing option value", { "ajouter", "https://example.org", "--titre" }, O::refused, "valeur attendue");
        // One row per address: schemes that are not accepted, a link without a host, one with a
        // space in its host, a path to nothing and an empty argument. They all share one message.
        for (const char *refused : { "javascript:alert(1)", "file:///etc/passwd", "data:text/html,<b>x</b>",
                 "vorn:add?url=x", "https://", "https://exa mple.org", "files/absente.pdf", "" })
            row(qPrintable(QStringLiteral("refused address %1").arg(QString::fromUtf8(refused))),
                { "ajouter", refused }, O::refused, "adresse refusée");
        row("empty backup path", { "sauvegarder", "" }, O::refused, "vide");
    }
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, outcome);
        QFETCH(QString, expected);
        const CommandLine::Parsed parsed = CommandLine::parse(arguments, m_home->root());
        QCOMPARE(int(parsed.outcome), outcome);
        // Help and refusals carry text instead of a command, and a fragment of it is enough. A
        // refusal must also fit on one line, while help may take several.
        if (parsed.outcome != CommandLine::Parsed::Outcome::command) {
            QVERIFY2(parsed.text.contains(expected), qPrintable(parsed.text));
            if (parsed.outcome == CommandLine::Parsed::Outcome::refused)
                QVERIFY2(!parsed.text.contains(QLatin1Char('\n')), qPrintable(parsed.text));
            return;
        }
        const Command &command = parsed.command;
        // Each verb fills a different field: the text for a search, the address for an addition,
        // the destination for a backup.
        const QString held = command.verb == Command::Verb::search ? command.text
            : command.verb == Command::Verb::add                   ? command.address
                                                                   : command.destination;
        // Paths are absolute, from the working folder.
        const QString wanted = QDir::isAbsolutePath(held) && !expected.contains(QLatin1Char(':'))
            ? QDir(m_home->root()).absoluteFilePath(expected)
            : expected;
        QCOMPARE(held, wanted);
        // The second condition is for the row with "--json" after "--": the argument is in the
        // list, but as the text to find, so the flag must be off.
        QCOMPARE(command.json, arguments.contains(QStringLiteral("--json")) && expected != QLatin1String("--json"));
        // What the running Vorn is handed parses back to the same command, wherever it runs.
        const CommandLine::Parsed again = CommandLine::parse(CommandLine::toArguments(command), QDir::rootPath());
        // The second parse uses the root folder as working folder. A path still relative after the
        // first parse would resolve to another place and break the comparison.
        QCOMPARE(int(again.outcome), int(CommandLine::Parsed::Outcome::command));
        QCOMPARE(again.command, command);
    }

    void add_titleCategoryAndKindDefaults_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("kind");
        // Without options, a web link takes its own address as title and goes into the fallback
        // category.
        QTest::newRow("web link") << QStringList { "ajouter", "https://example.org/page" } << "https://example.org/page"
                                  << fallbackCategory() << int(LinkKind::url);
        QTest::newRow("given, trimmed") << QStringList { "ajouter", "https://example.org/page", "--titre", "  Page\t",
            "--categorie", " Lectures " }
                                        << "Page"
                                        << "Lectures" << int(LinkKind::url);
        // For a path, the title is the last part of it, and the kind comes from what is on disk: a
        // file here, a folder in the next row.
        QTest::newRow("file") << QStringList { "ajouter", "files/facture.pdf" } << "facture.pdf" << fallbackCategory()
                              << int(LinkKind::file);
        QTest::newRow("folder") << QStringList { "ajouter", "files/Dossier" } << "Dossier" << fallbackCategory()
                                << int(LinkKind::directory);
    }
    void add_titleCategoryAndKindDefaults()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, title);
        QFETCH(QString, category);
        QFETCH(int, kind);
        const CommandLine::Parsed parsed = CommandLine::parse(arguments, m_home->root());
        QCOMPARE(int(parsed.outcome), int(CommandLine::Parsed::Outcome::command));
        LinkStore store(m_home->dataHome());
        store.load();
        // The test does not flush the store itself, so the new entry must be on disk by the time
        // add() returns.
        const CommandReply reply = Commands::add(parsed.command, store);
        QCOMPARE(reply.exitCode, CommandLine::done);
        QCOMPARE(reply.out, QStringLiteral("Fiche ajoutée : « %1 »\n").arg(title));
        // In the data file once the command answers, its category in the list.
        const SavedData saved = TestSupport::readSaved(m_home->dataFile());
        QCOMPARE(saved.items.size(), 1);
        const LinkItem &item = saved.items.first();
        QCOMPARE(item.title, title);
        QCOMPARE(item.category, category);
        QCOMPARE(int(item.kind), kind);
        // An entry without notes is not saved with an absent value but with the HTML form of an
        // empty text.
        QCOMPARE(item.notes, std::optional<QString>(notesToHTML(QString())));
        // A category named on the command line need not exist beforehand: "Lectures" has to join
        // the saved list along with the entry.
        QVERIFY(saved.categories.contains(category));
    }

    void add_refusedOnAnUnreadableDataFile()
    {
        // No store has saved anything yet, so the folder is made by hand before the broken file is
        // put in it.
        QDir().mkpath(m_home->dataFolder());
        // JSON cut off after an opening bracket, which no parser accepts. The result of load() is
        // not looked at; the failure has to show in the reply to the command.
        TestSupport::writeFile(m_home->dataFile(), "{\"items\":[");
        LinkStore store(m_home->dataHome());
        store.load();
        const CommandParsed parsed = parse({ "ajouter", "https://example.org" });
        const CommandReply reply = Commands::add(parsed.command, store);
        QCOMPARE(reply.exitCode, CommandLine::failed);
        QVERIFY2(reply.err.contains(QStringLiteral("n’a pas pu être lu")), qPrintable(reply.err));
        // The file stays as it was: not set aside, not written over.
        QCOMPARE(TestSupport::readFile(m_home->dataFile()), QByteArray("{\"items\":["));
    }

    void search_findsWhatTheWindowFindsInItsOrder()
    {
        {
            // This block ends before the first search, so the store is flushed and destroyed and
            // the searches depend on the data file alone.
            LinkStore store(m_home->dataHome());
            store.load();
            // Three entries match "rapport", each in a different place: this one by its title, the
            // next by its path in capitals, the third by its notes. Their dates, 100, 300 and 200,
            // differ from the order in which they are added.
            LinkItem old = TestSupport::webFiche(QStringLiteral("Rapport annuel"));
            old.createdAt = Timestamp::fromReferenceSeconds(100);
            LinkItem recent = TestSupport::makeFiche(
                QStringLiteral("Tableau"), LinkKind::file, QStringLiteral("/docs/RAPPORT\tfinal.pdf"));
            recent.createdAt = Timestamp::fromReferenceSeconds(300);
            recent.isFavorite = true;
            LinkItem noted = TestSupport::webFiche(QStringLiteral("Réunion"), QStringLiteral("Travail"));
            noted.createdAt = Timestamp::fromReferenceSeconds(200);
            noted.notes = notesToHTML(QStringLiteral("voir le rapport"));
            store.addItem(old);
            store.addItem(recent);
            store.addItem(noted);
            // Matches nowhere, so a search that returned everything would be noticed.
            store.addItem(TestSupport::webFiche(QStringLiteral("Autre chose")));
            QVERIFY(store.flush());
        }
        Command command = parse({ "chercher", "rapport" }).command;
        // Newest first, the window's default; title, path and notes, whatever the case.
        CommandReply reply = Commands::search(command, m_home->dataHome(), QString());
        QCOMPARE(reply.exitCode, CommandLine::done);
        // Title, path and category are separated by tabs, one entry to a line. The tab inside the
        // stored path is therefore printed as a space, or it would start a fourth column. By date
        // the order is 300, 200, 100.
        QCOMPARE(reply.out,
            QStringLiteral("Tableau\t/docs/RAPPORT final.pdf\tSans catégorie\n"
                           "Réunion\thttps://example.org/Réunion\tTravail\n"
                           "Rapport annuel\thttps://example.org/Rapport annuel\tSans catégorie\n"));

        command.json = true;
        // With the alphabetical order passed in, "Rapport annuel" moves from last to first and
        // "Tableau" from first to last, although it is the favourite.
        reply = Commands::search(command, m_home->dataHome(), rawValue(SortOrder::alphabetical));
        QJsonParseError error;
        const QJsonArray array = QJsonDocument::fromJson(reply.out.toUtf8(), &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(array.size(), 3);
        const QJsonObject first = array.at(0).toObject();
        // QJsonObject returns its keys sorted, so this compares the complete set: one key more,
        // for the notes or a date for instance, would fail.
        QCOMPARE(first.keys(), QStringList({ "category", "id", "isFavorite", "kind", "path", "title" }));
        QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("Rapport annuel"));
        const QJsonObject file = array.at(2).toObject();
        QCOMPARE(file.value(QStringLiteral("kind")).toString(), QStringLiteral("file"));
        QCOMPARE(file.value(QStringLiteral("isFavorite")).toBool(), true);
        // JSON escapes the tab, so the path comes out exactly as stored, unlike in the plain text.
        QCOMPARE(file.value(QStringLiteral("path")).toString(), QStringLiteral("/docs/RAPPORT\tfinal.pdf"));
        QVERIFY(!QUuid::fromString(file.value(QStringLiteral("id")).toString()).isNull());

        // Nothing found is no failure; no data file is an empty collection.
        command = parse({ "chercher", "introuvable" }).command;
        QCOMPARE(Commands::search(command, m_home->dataHome(), QString()), (CommandReply { 0, {}, {} }));
        QCOMPARE(Commands::search(command, m_home->root() + QStringLiteral("/ailleurs"), QString()),
            (CommandReply { 0, {}, {} }));
        // A data file that is there but cannot be read is an error, in contrast to the absent one
        // just above, which gives an empty result and exit code 0.
        TestSupport::writeFile(m_home->dataFile(), "{\"items\":[");
        QCOMPARE(Commands::search(command, m_home->dataHome(), QString()).exitCode, CommandLine::failed);
    }

    void backup_isTheExportWithItsHistoryAndDate()
    {
        LinkStore store(m_home->dataHome());
        store.load();
        store.addItem(TestSupport::webFiche(QStringLiteral("Gardée")));
        BackupService backups(store);
        // The destination is an existing folder, so parsing puts a generated file name inside it
        // instead of adding the extension to the folder's name.
        const Command command
            = parse({ "sauvegarder", QDir(m_home->root()).filePath(QStringLiteral("files")) }).command;
        QVERIFY(command.destination.startsWith(m_home->root() + QStringLiteral("/files/Sauvegarde-Vorn-")));
        // The export runs first and its result is passed in; backupReply() turns that result into
        // an exit code and text.
        const CommandReply reply = Commands::backupReply(command, backups.exportBackupTo(command.destination));
        QCOMPARE(reply.exitCode, CommandLine::done);
        // The backup date is read from disk further down, so the store has to be written out
        // before that.
        QVERIFY(store.flush());
        QCOMPARE(backups.backupHistory().size(), 1);
        QCOMPARE(backups.backupHistory().first().filePath, command.destination);
        QVERIFY(TestSupport::readSaved(m_home->dataFile()).lastBackupDate.has_value());

        // Parsing accepts a destination in a folder that does not exist; the failure comes from
        // the export.
        const Command nowhere
            = parse({ "sauvegarder", m_home->root() + QStringLiteral("/absent/x.vornbackup") }).command;
        const CommandReply failed = Commands::backupReply(nowhere, backups.exportBackupTo(nowhere.destination));
        QCOMPARE(failed.exitCode, CommandLine::failed);
        QVERIFY(failed.err.contains(QStringLiteral("échec de la sauvegarde")));
        // Still the one entry from the first export: a failed backup leaves no trace in the
        // history.
        QCOMPARE(backups.backupHistory().size(), 1);
    }

private:
    using CommandParsed = CommandLine::Parsed;
    // Overloads the test slot of the same name, and Qt Test does not run it because it is not a
    // slot. It warns instead of using QVERIFY, whose bare return does not compile in a function
    // that returns a value.
    CommandParsed parse(const QStringList &arguments) const
    {
        CommandParsed parsed = CommandLine::parse(arguments, m_home->root());
        if (parsed.outcome != CommandParsed::Outcome::command)
            qWarning("not a command: %s", qPrintable(parsed.text));
        return parsed;
    }

    std::unique_ptr<IsolatedHome> m_home;
};

VORN_GUILESS_TEST_MAIN(tst_Commands)
#include "tst_Commands.moc"
