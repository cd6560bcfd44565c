#pragma once

#include "health/ui/HealthCheckWindow.h"
#include "trash/ui/TrashWindow.h"

#include <QPointer>

#include <memory>

class AboutWindowController;
class BackupConfigWindow;
class BookmarkCommands;
class PreferencesDialog;
class QMenuBar;
struct AppServices;

// The application's windows beside the main windows, one of each at a time: the settings, the
// backup configuration and About; and the menus of every main window that open them.
class ShellWindows
{
public:
    // Plugs the category manager and the backup history sheets into services.windows, and the
    // menus below into every main window built from now on. The services must outlive it.
    explicit ShellWindows(AppServices &services);
    ~ShellWindows();
    ShellWindows(const ShellWindows &) = delete;
    ShellWindows &operator=(const ShellWindows &) = delete;

    // Adds to a main window's menu bar (after its "Fichier" menu with the standard new-window
    // and quit commands) the settings command and Vorn's own "À propos de Vorn" and
    // "Sauvegarde" > "Configuration sauvegarde…".
    void installMenus(QMenuBar *bar);

    void showPreferences();
    void showBackupConfiguration();
    void showAbout();
    // "Fichier" > "Vérifier la collection…": one window at a time.
    void showHealthCheck();
    HealthCheckWindow *healthCheck() const { return m_healthCheck; }
    // "Fichier" > "Corbeille…": one window at a time.
    void showTrash();
    TrashWindow *trash() const { return m_trash; }
    AboutWindowController &about() const { return *m_about; }
    // The open windows, or nullptr.
    PreferencesDialog *preferences() const;
    BackupConfigWindow *backupConfiguration() const;

private:
    AppServices &m_services;
    std::unique_ptr<AboutWindowController> m_about;
    QPointer<PreferencesDialog> m_preferences;
    QPointer<BackupConfigWindow> m_backupConfiguration;
    QPointer<HealthCheckWindow> m_healthCheck;
    QPointer<TrashWindow> m_trash;
};

// Adds the bookmark commands to the "Fichier" menu of every main window built from now on, over
// its content. Both must outlive those windows.
void addBookmarkCommands(AppServices &services, BookmarkCommands &commands);
