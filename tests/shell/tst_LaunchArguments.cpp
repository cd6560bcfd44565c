/*
 * Feeds argument lists to the command-line parser inside the test process, without starting vorn,
 * and checks the action returned and the backup path, link, fiche id or error left in the parser.
 * The list begins with the program name, as in a real start. Relative names resolve against the
 * current folder, so init() moves the process into a new home with sample files, and cleanup()
 * moves it back before that home is removed. A table covers single parses; separate tests cover
 * links, ids, file URLs, line breaks and the reuse of one parser.
 */
#include "TestSupport.h"

#include "shell/LaunchArguments.h"

#include <QDir>
#include <QUrl>

#include <memory>

using TestSupport::IsolatedHome;

class tst_LaunchArguments : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        // Read before the change of folder; afterwards the starting folder would no longer be
        // known.
        m_oldCwd = QDir::currentPath();
        QDir::setCurrent(m_home->root());
        // Two bytes are no complete archive, yet the parser has to accept the file: opening and
        // checking its content is not part of parsing. makeFile() puts it under files/, the prefix
        // used in the table.
        m_home->makeFile(QStringLiteral("Sauvegarde.vornbackup"), "PK");
        m_home->makeFile(QStringLiteral("MAJUSCULES.VORNBACKUP"), "PK");
        m_home->makeFile(QStringLiteral("notes.json"), "{}");
        // A folder with the right extension, to show that the name and the existence of a path are
        // not enough.
        QDir(m_home->root()).mkpath(QStringLiteral("files/dossier.vornbackup"));
    }
    void cleanup()
    {
        // The process must leave the home before it is deleted, or it would be left in a folder
        // that no longer exists.
        QDir::setCurrent(m_oldCwd);
        m_home.reset();
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("backupFile"); // relative to the home root
        // A part of the expected message. When empty, the parser must report no error at all.
        QTest::addColumn<QString>("errorPart");

        using A = LaunchArguments::Action;
        // Serves for both columns: no backup expected, or no error expected.
        const QString none;
        QTest::newRow("nothing") << QStringList {} << int(A::run) << none << none;
        QTest::newRow("relative backup") << QStringList { QStringLiteral("files/Sauvegarde.vornbackup") } << int(A::run)
                                         << QStringLiteral("files/Sauvegarde.vornbackup") << none;
        // The path is expected in its cleaned form: "./files/../files/X" becomes "files/X" under
        // the home.
        QTest::newRow("dot segments") << QStringList { QStringLiteral("./files/../files/Sauvegarde.vornbackup") }
                                      << int(A::run) << QStringLiteral("files/Sauvegarde.vornbackup") << none;
        // The extension is matched without regard to case, but the path keeps its capitals, as a
        // case-sensitive file system needs.
        QTest::newRow("upper-case extension") << QStringList { QStringLiteral("files/MAJUSCULES.VORNBACKUP") }
                                              << int(A::run) << QStringLiteral("files/MAJUSCULES.VORNBACKUP") << none;
        QTest::newRow("other file") << QStringList { QStringLiteral("files/notes.json") } << int(A::refuse) << none
                                    << QStringLiteral("« files/notes.json »");
        QTest::newRow("missing backup") << QStringList { QStringLiteral("files/absente.vornbackup") } << int(A::refuse)
                                        << none << QStringLiteral("introuvable");
        QTest::newRow("folder named like a backup") << QStringList { QStringLiteral("files/dossier.vornbackup") }
                                                    << int(A::refuse) << none << QStringLiteral("introuvable");
        QTest::newRow("two backups") << QStringList { QStringLiteral("files/Sauvegarde.vornbackup"),
            QStringLiteral("files/MAJUSCULES.VORNBACKUP") }
                                     << int(A::refuse) << none << QStringLiteral("Une seule sauvegarde");
        // The message names the option without its leading dashes.
        QTest::newRow("unknown option") << QStringList { QStringLiteral("--effacer-tout") } << int(A::refuse) << none
                                        << QStringLiteral("Option inconnue : « effacer-tout »");
        // One bad option refuses the whole line: the valid backup after it must not be kept.
        QTest::newRow("unknown option before a backup")
            << QStringList { QStringLiteral("-x"), QStringLiteral("files/Sauvegarde.vornbackup") } << int(A::refuse)
            << none << QStringLiteral("x");
        // The parser gets the raw list, from which no Qt application has removed these options. It
        // must skip them and also take "fusion" as the value of -style, not as a file to open.
        QTest::newRow("Qt's own options") << QStringList { QStringLiteral("-style"), QStringLiteral("fusion"),
            QStringLiteral("-reverse"), QStringLiteral("files/Sauvegarde.vornbackup") }
                                          << int(A::run) << QStringLiteral("files/Sauvegarde.vornbackup") << none;
        QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << int(A::help) << none << none;
        QTest::newRow("-h") << QStringList { QStringLiteral("-h") } << int(A::help) << none << none;
        QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << int(A::version) << none << none;
        QTest::newRow("-v") << QStringList { QStringLiteral("-v") } << int(A::version) << none << none;
        QTest::newRow("a command") << QStringList { QStringLiteral("chercher"), QStringLiteral("x") } << int(A::command)
                                   << none << none;
        // Help wins over the command: the result is help, not command.
        QTest::newRow("a command's help")
            << QStringList { QStringLiteral("add"), QStringLiteral("--help") } << int(A::help) << none << none;
        // The address is judged while parsing, so a refused command never reaches the point of
        // being run.
        QTest::newRow("a command refused") << QStringList { QStringLiteral("ajouter"), QStringLiteral("data:x") }
                                           << int(A::refuse) << none << QStringLiteral("adresse refusée");
        QTest::newRow("show-item junk") << QStringList { QStringLiteral("--show-item"), QStringLiteral("x") }
                                        << int(A::refuse) << none << QStringLiteral("Identifiant");
    }

    // A vorn: link is taken as given, to be checked where it is followed (where the user sees why
    // it is refused); a fiche to show is an id.
    void linkAndItemToShow()
    {
        LaunchArguments launch;
        // The escape %3A must survive: the comparison below is with the exact text given.
        const QString link = QStringLiteral("vorn:delete?url=javascript%3Ax");
        QCOMPARE(launch.parse({ QStringLiteral("vorn"), link }), LaunchArguments::Action::run);
        QCOMPARE(launch.link(), link);
        QVERIFY(launch.backupFile().isEmpty());
        const QUuid id = QUuid::createUuid();
        // toString() writes the id in braces, so that form has to be accepted.
        QCOMPARE(launch.parse({ QStringLiteral("vorn"), QStringLiteral("--show-item"), id.toString() }),
            LaunchArguments::Action::run);
        QCOMPARE(launch.itemToShow(), id);
        // The same parser held a link two parses ago; it must be gone now.
        QVERIFY(launch.link().isEmpty());
        // The desktop passes a file as a URL to "Exec=vorn %u".
        const QString backup = m_home->root() + QStringLiteral("/files/Sauvegarde.vornbackup");
        QCOMPARE(launch.parse({ QStringLiteral("vorn"), QUrl::fromLocalFile(backup).toString() }),
            LaunchArguments::Action::run);
        QCOMPARE(launch.backupFile(), backup);
    }
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, backupFile);
        QFETCH(QString, errorPart);

        LaunchArguments launch;
        QCOMPARE(int(launch.parse(QStringList { QStringLiteral("vorn") } + arguments)), action);
        // The parser gives absolute paths. The empty case is kept apart because joining an empty
        // name to the root would give the root itself.
        QCOMPARE(
            launch.backupFile(), backupFile.isEmpty() ? QString() : QDir(m_home->root()).absoluteFilePath(backupFile));
        if (errorPart.isEmpty()) {
            QVERIFY(launch.error().isEmpty());
        } else {
            QVERIFY2(launch.error().contains(errorPart), qPrintable(launch.error()));
            // Holds for each refusal in the table, since the message is printed as one line.
            QVERIFY(!launch.error().contains(QLatin1Char('\n')));
        }
    }

    // A refused name with a line break still gives one line.
    void refusedNameWithLineBreak_staysOneLine()
    {
        // The file exists, so the refusal comes from its type. Its name would break the message in
        // two if copied as it is.
        m_home->makeFile(QStringLiteral("a\nb.txt"));
        LaunchArguments launch;
        QCOMPARE(launch.parse({ QStringLiteral("vorn"), QStringLiteral("files/a\nb.txt") }),
            LaunchArguments::Action::refuse);
        QVERIFY2(!launch.error().contains(QLatin1Char('\n')), qPrintable(launch.error()));
        // The break is replaced by a space, so the name can still be recognised.
        QVERIFY(launch.error().contains(QStringLiteral("a b.txt")));
    }

    // One parser serves a second parse (the running instance reuses none of the first's result).
    void secondParse_forgetsTheFirst()
    {
        // Three parses on one object, each checking one leftover: after the refusal the first
        // backup path is gone, and after the plain start the refusal's message is gone.
        LaunchArguments launch;
        QCOMPARE(launch.parse({ QStringLiteral("vorn"), QStringLiteral("files/Sauvegarde.vornbackup") }),
            LaunchArguments::Action::run);
        QCOMPARE(launch.parse({ QStringLiteral("vorn"), QStringLiteral("files/notes.json") }),
            LaunchArguments::Action::refuse);
        QVERIFY(launch.backupFile().isEmpty());
        QCOMPARE(launch.parse({ QStringLiteral("vorn") }), LaunchArguments::Action::run);
        QVERIFY(launch.error().isEmpty());
    }

private:
    std::unique_ptr<IsolatedHome> m_home;
    // The folder the test process was in before init(), restored by cleanup().
    QString m_oldCwd;
};

VORN_GUILESS_TEST_MAIN(tst_LaunchArguments)
#include "tst_LaunchArguments.moc"
