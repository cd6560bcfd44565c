#pragma once

#include <QString>

// The words that name the desktop Vorn runs on, as its users say them.
namespace PlatformWords
{

// "macOS", "Linux", "Windows"...: the system Vorn was built for.
QString systemName();
// "Afficher dans le Finder" on macOS, "Afficher dans le gestionnaire de fichiers" elsewhere.
QString revealInFileManager();
// "Ouvrir dans le Finder" on macOS, "Ouvrir dans le gestionnaire de fichiers" elsewhere.
QString openInFileManager();

} // namespace PlatformWords
