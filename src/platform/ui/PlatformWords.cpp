/*
 * Each function picks its wording at compile time through Qt's platform macros, so a build holds
 * one literal per function and nothing is tested at run time.
 */
#include "platform/ui/PlatformWords.h"

#include <QtGlobal>

namespace PlatformWords
{

QString systemName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#elif defined(Q_OS_FREEBSD)
    return QStringLiteral("FreeBSD");
#else
    // Any other target, such as OpenBSD, gets this general name.
    return QStringLiteral("Unix");
#endif
}

QString revealInFileManager()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("Afficher dans le Finder");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Afficher dans l’Explorateur de fichiers");
#else
    // Linux and FreeBSD come here too, with a wording that names no particular program.
    return QStringLiteral("Afficher dans le gestionnaire de fichiers");
#endif
}

QString openInFileManager()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("Ouvrir dans le Finder");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Ouvrir dans l’Explorateur de fichiers");
#else
    return QStringLiteral("Ouvrir dans le gestionnaire de fichiers");
#endif
}

} // namespace PlatformWords
