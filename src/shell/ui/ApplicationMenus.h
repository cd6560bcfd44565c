#pragma once

class LinkStore;
class QMenuBar;
struct ContentViewHooks;

// Adds to a main window's menu bar (after its "Fichier" menu with the standard new-window and
// quit commands) the settings command and Vorn's own "À propos de Vorn" and
// "Sauvegarde" > "Configuration sauvegarde…".
void installApplicationMenus(QMenuBar *bar, LinkStore &store);

// Plugs the category manager and the backup history sheets into the main windows, and the
// menus above into every main window built from now on.
void installShellWindows(ContentViewHooks &hooks, LinkStore &store);
