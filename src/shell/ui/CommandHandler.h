#pragma once

#include "commands/Commands.h"

#include <QObject>
#include <QStringList>

#include <functional>

struct AppServices;

// The running Vorn's side of the commands that later starts hand over (vorn ajouter, vorn
// sauvegarder): it does them through the application's one store and its backups, so that the
// data file never has a second writer, and answers each with its reply. What arrives is checked
// like a command line of our own.
class CommandHandler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandHandler)

public:
    using Answer = CommandAnswer;

    explicit CommandHandler(AppServices &services, QObject *parent = nullptr);

    // arguments: as CommandLine::toArguments gives them. `answer` is called once, perhaps later
    // (once the fiches are in, once the archive is written).
    void handle(const QStringList &arguments, const Answer &answer);

private:
    void run(const Command &command, const Answer &answer);
    void backup(const Command &command, const Answer &answer);

    AppServices &m_services;
};
