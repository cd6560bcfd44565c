/*
 * Carries out command lines inside the running application, on the store its windows use. handle()
 * parses the arguments, waits until the store has loaded, then passes the command to run(), which
 * picks the work by verb. Searches and adds are answered before run() returns, while a backup goes
 * to a worker and is answered from its finish callback. Callers must therefore be ready for an
 * answer both during handle() and long after it.
 */
#include "shell/ui/CommandHandler.h"

#include "backups/BackupService.h"
#include "mainwindow/FilteredItems.h"
#include "mainwindow/ui/MainWindow.h"
#include "platform/Settings.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"
#include "shell/ui/LaunchHandler.h"
#include "wiring/AppServices.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <memory>

CommandHandler::CommandHandler(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

void CommandHandler::handle(const QStringList &arguments, const Answer &answer)
{
    const CommandLine::Parsed parsed = CommandLine::parse(arguments, QDir::rootPath());
    // Everything that does not parse to a command ends here with the parser's own text as error
    // output, before the store is touched.
    if (parsed.outcome != CommandLine::Parsed::Outcome::command) {
        answer({ CommandLine::wrongUse, {}, parsed.text });
        return;
    }
    LinkStore &store = m_services.store;
    if (!store.isLoading()) {
        run(parsed.command, answer);
        return;
    }
    // The fiches come first; the command waits for them.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting
        = connect(&store, &LinkStore::loadingChanged, this, [this, &store, waiting, answer, command = parsed.command] {
              if (store.isLoading())
                  return;
              // Makes the connection one-shot: left in place, a later reload of the store would
              // run the same command again. The handle is shared because the lambda needs it after
              // handle() has returned.
              disconnect(*waiting);
              run(command, answer);
          });
}

void CommandHandler::run(const Command &command, const Answer &answer)
{
    LinkStore &store = m_services.store;
    switch (command.verb) {
    case Command::Verb::search: {
        // Starts from the initial filter at the current time with the saved sort order, so only
        // the search text comes from the command, whatever filters the open windows have set.
        FilterState filter = FilterState::initial(QDateTime::currentDateTime(),
            Settings::store().value(QString::fromLatin1(Settings::kSortOrder)).toString());
        filter.searchText = command.text;
        answer({ CommandLine::done, Commands::searchOutput(filteredItems(store.items(), filter), command.json), {} });
        return;
    }
    case Command::Verb::add:
        answer(Commands::add(command, store));
        return;
    case Command::Verb::backup:
        backup(command, answer);
        return;
    }
}

void CommandHandler::backup(const Command &command, const Answer &answer)
{
    // Checked before any work starts, so a store that refuses gives its reason instead of an
    // archive.
    if (const QString why = Commands::refusal(m_services.store); !why.isEmpty()) {
        answer(CommandReply::failure(QStringLiteral("vorn sauvegarder : sauvegarde impossible : ") + why));
        return;
    }
    if (m_services.longWorks.busy()) {
        answer(CommandReply::failure(
            QStringLiteral("vorn sauvegarder : une sauvegarde ou une restauration est déjà en cours dans Vorn.")));
        return;
    }
    // Whatever ends the work without its finish (the window that shows its progress closed,
    // say) still answers.
    auto unanswered = std::shared_ptr<void>(nullptr, [answer](void *) {
        answer(CommandReply::failure(QStringLiteral("vorn sauvegarder : sauvegarde interrompue.")));
    });
    const QString destination = command.destination;
    // Only the file name is shown as progress: "/tmp/a.zip" appears as "a.zip".
    const QString shownName = QFileInfo(destination).fileName();
    // As the toolbar's export: the same file work on a worker, with its progress in the window,
    // and the same finish (the history entry, the date of the last backup).
    LongWork *work = m_services.longWorks.start<BackupWork::ExportResult>(
        LaunchHandler::currentMainWindow(),
        { QStringLiteral("Sauvegarde"), QStringLiteral("Sauvegarde en cours…"),
            QStringLiteral("Une sauvegarde est en cours. Quitter quand même ?"),
            QStringLiteral("La sauvegarde sera annulée ; un fichier déjà présent à cet emplacement reste intact.") },
        [request = m_services.backups.exportRequest(destination), shownName](const LongWork::Progress &progress) {
            // Runs on the worker, so it uses the request captured by value when the work was
            // started and does not reach for the services. The name that writeArchive reports is
            // ignored in favour of the archive's, and the result of progress() is passed back to
            // it.
            return BackupWork::writeArchive(
                request, [&progress, &shownName](qint64 done, qint64 total, const QString &) {
                    return progress(done, total, shownName);
                });
        },
        [this, command, answer, unanswered](const BackupWork::ExportResult &result, bool) {
            // The history entry and the reply both come from the worker's result, so a failed
            // export is reported through the same path as a successful one.
            answer(Commands::backupReply(command, m_services.backups.finishExport(command.destination, result)));
        });
    if (!work)
        answer(CommandReply::failure(
            QStringLiteral("vorn sauvegarder : une sauvegarde ou une restauration est déjà en cours dans Vorn.")));
}
