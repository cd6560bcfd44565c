#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

class MainWindow;
struct AppServices;

// What a start asks of the running Vorn: its first command line, or one handed over by a later
// start. It brings a main window to the front (opening one when none is left) and, when the
// arguments name a backup, runs that window's restore confirmation for it. A "vorn:add" link
// (from a browser) opens "Nouvelle fiche" filled in; nothing is saved until "Ajouter". Any web
// page can open such a link: one refused says why, and while a sheet or dialog is open further
// links are refused, never queued.
class LaunchHandler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LaunchHandler)

public:
    explicit LaunchHandler(AppServices &services, QObject *parent = nullptr);

    // arguments: as the running instance receives them, without the program name.
    void handle(const QStringList &arguments);

    // The main window the user worked in last, or any visible one; nullptr when none is open.
    static MainWindow *currentMainWindow();

    // Looks again, while a dialog is open, for the backups whose confirmation waits for it.
    QTimer &retryTimer() { return m_retry; }

    // The title of the alert that tells why a link was refused.
    static QString linkRefusedTitle();

private:
    void followLink(const QString &link);
    void showItem(const QUuid &id);
    void openAddSheet(const QString &address, const QString &title);
    void refuseLink(const QString &why);
    void offerRestore(const QString &archivePath);
    void offerWaiting();

    AppServices &m_services;
    QStringList m_waiting;
    QTimer m_retry;
    // A link taken while the fiches load, opened once they are in.
    bool m_linkWaiting = false;
    // While the alert of a refused link is up, later refusals are only logged.
    bool m_refusalShown = false;
};
