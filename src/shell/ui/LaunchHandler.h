#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class LinkStore;
class MainWindow;
class Prompter;

// What a start asks of the running Vorn: its first command line, or one handed over by a later
// start. It brings a main window to the front (opening one when none is left) and, when the
// arguments name a backup, runs that window's restore confirmation for it.
class LaunchHandler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LaunchHandler)

public:
    LaunchHandler(LinkStore &store, Prompter *prompter, QObject *parent = nullptr);

    // arguments: as the running instance receives them, without the program name.
    void handle(const QStringList &arguments);

    // The main window the user worked in last, or any visible one; nullptr when none is open.
    static MainWindow *currentMainWindow();

private:
    void offerRestore(const QString &archivePath);

    LinkStore &m_store;
    Prompter *m_prompter;
};
