#include "shell/ui/CommandProcess.h"

#include "backups/BackupService.h"
#include "commands/Commands.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "records/DataFolder.h"
#include "records/LinkStore.h"
#include "shell/ui/SingleInstance.h"
#include "sync/SyncService.h"

#include <QCoreApplication>

#include <cstdio>

namespace
{

// How long a command waits for the running Vorn to take it, and then for its reply: an add
// waits for the fiches to be read and for its save; a backup for the whole archive.
constexpr int kHandOverMs = 5000;
constexpr int kAddReplyMs = 2 * 60 * 1000;
constexpr int kBackupReplyMs = 6 * 60 * 60 * 1000;

void print(std::FILE *stream, const QString &text)
{
    if (text.isEmpty())
        return;
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int answer(const CommandReply &reply)
{
    print(stdout, reply.out);
    print(stderr, reply.err);
    return reply.exitCode;
}

// Under the lock: the work on a store of this process's own.
CommandReply runAlone(const Command &command)
{
    LinkStore store(Settings::dataRoot());
    store.startLoading();
    // As in the window: a sync engine may write the folder too.
    SyncService sync(store);
    BackupService backups(store);
    store.finishLoading();
    CommandReply reply;
    if (command.verb == Command::Verb::add) {
        reply = Commands::add(command, store);
    } else if (const QString why = Commands::refusal(store); !why.isEmpty()) {
        reply = CommandReply::failure(QStringLiteral("vorn sauvegarder : sauvegarde impossible : ") + why);
    } else {
        reply = Commands::backupReply(command, backups.exportBackupTo(command.destination));
    }
    if (!store.flush() && reply.exitCode == CommandLine::done)
        reply = CommandReply::failure(
            QStringLiteral("le fichier de données n’a pas pu être enregistré : ") + store.saveError());
    return reply;
}

} // namespace

int runCommand(const Command &command, int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorn"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorn"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VORN_VERSION));
    // What the store logs goes with the errors: the output stays that of the command.
    Console::setSink([](const QString &line) { print(stderr, line); });

    if (command.verb == Command::Verb::search)
        return answer(Commands::search(command, Settings::dataRoot(),
            Settings::store().value(QString::fromLatin1(Settings::kSortOrder)).toString()));

    SingleInstance instance(DataFolder(Paths::applicationSupportDirectory()).vornFolder());
    const int replyMs = command.verb == Command::Verb::add ? kAddReplyMs : kBackupReplyMs;
    switch (instance.startCommand(CommandLine::toArguments(command), kHandOverMs, replyMs)) {
    case SingleInstance::Outcome::handedOver:
        return answer(instance.reply());
    case SingleInstance::Outcome::failed:
        return answer(CommandReply::failure(QStringLiteral("vorn: ") + instance.errorString()));
    case SingleInstance::Outcome::primary:
        break;
    }
    return answer(runAlone(command));
}
