#pragma once

#include <functional>

class LinkStore;
class QMenuBar;

// Fills a main window's menu bar: the standard commands (new window, quit, preferences) and
// Vorn's own "À propos de Vorn" and "Sauvegarde" > "Configuration sauvegarde…".
void installApplicationMenus(QMenuBar *bar, LinkStore &store, std::function<void()> newWindow);
