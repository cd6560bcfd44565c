/*
 * Turns a symbol name into an icon in two steps: a table gives the desktop theme's name for it,
 * and a bundled SVG named after the symbol stands in when the theme has no such icon. Results are
 * cached for the life of the process.
 */
#include "platform/ui/Icons.h"

#include "platform/ui/Resources.h"

#include <QFile>
#include <QHash>

namespace
{

const QHash<QString, QString> &themeNames()
{
    static const QHash<QString, QString> names {
        { QStringLiteral("plus"), QStringLiteral("list-add") },
        { QStringLiteral("folder"), QStringLiteral("folder") },
        { QStringLiteral("square.and.arrow.up"), QStringLiteral("document-export") },
        { QStringLiteral("square.and.arrow.down"), QStringLiteral("document-import") },
        { QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent") },
        { QStringLiteral("star"), QStringLiteral("non-starred") },
        { QStringLiteral("star.fill"), QStringLiteral("starred") },
        { QStringLiteral("xmark.circle.fill"), QStringLiteral("window-close") },
        { QStringLiteral("trash"), QStringLiteral("edit-delete") },
        { QStringLiteral("eye"), QStringLiteral("document-preview") },
        { QStringLiteral("paperclip"), QStringLiteral("mail-attachment") },
        { QStringLiteral("doc"), QStringLiteral("text-x-generic") },
        { QStringLiteral("pencil"), QStringLiteral("document-edit") },
        { QStringLiteral("link"), QStringLiteral("insert-link") },
    };
    return names;
}

} // namespace

QString Icons::themeName(const QString &symbol)
{
    // An unknown symbol gives an empty string, which symbol() takes as a sign to skip the theme.
    return themeNames().value(symbol);
}

QIcon Icons::symbol(const QString &name)
{
    // Looked up once per symbol and theme: list rows ask for their star at every paint.
    static QHash<QString, QIcon> cache;
    // Under a theme called "dark", "star" is kept as "dark/star"; after a change of theme the key
    // differs, so the icon is looked up afresh.
    const QString key = QIcon::themeName() + QLatin1Char('/') + name;
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;

    // Comes before the test of the resource path below, which finds only resources already loaded.
    Resources::ensureLoaded();
    // Our own drawing, named after the symbol, in resources/icons/<name>.svg.
    const QString fallbackPath = QStringLiteral(":/icons/%1.svg").arg(name);
    // Without a drawing the fallback is a null icon.
    const QIcon fallback = QFile::exists(fallbackPath) ? QIcon(fallbackPath) : QIcon();
    const QString theme = themeName(name);
    const QIcon icon = theme.isEmpty() ? fallback : QIcon::fromTheme(theme, fallback);
    // Null icons are kept too, so a symbol found nowhere is not searched for at each paint.
    cache.insert(key, icon);
    return icon;
}
