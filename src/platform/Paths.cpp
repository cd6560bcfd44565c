#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString Paths::applicationSupportDirectory()
{
    const QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    return dirs.isEmpty() ? QString() : dirs.first();
}

QString Paths::temporaryDirectory()
{
    return QDir::tempPath();
}

bool Paths::makePath(const QString &path, QString *error)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink()) {
        if (error)
            *error = QStringLiteral("« %1 » existe déjà et n’est pas un dossier.").arg(path);
        return false;
    }
    if (!QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("Impossible de créer le dossier « %1 ».").arg(path);
        return false;
    }
    return true;
}

QString Paths::lastPathComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

void Paths::splitExtension(const QString &name, QString *stem, QString *extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        *stem = name;
        extension->clear();
        return;
    }
    *stem = name.left(dot);
    *extension = name.mid(dot + 1);
}

QString Paths::firstFreeName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    auto taken = [&](const QString &candidate) {
        const QFileInfo info(dir.filePath(candidate));
        return info.exists() || info.isSymLink();
    };
    if (!taken(name))
        return name;
    QString stem;
    QString extension;
    splitExtension(name, &stem, &extension);
    for (quint64 counter = 1;; ++counter) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(counter) + QLatin1Char('.') + extension;
        if (!taken(candidate))
            return candidate;
    }
}
