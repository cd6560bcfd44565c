#include "backups/WorkFolder.h"

#include "platform/Paths.h"
#include "records/Records.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

QString WorkFolder::create(const QString &prefix, QString *error)
{
    const QString temporary = Paths::temporaryDirectory();
    // QDir::tempPath() is empty when TMPDIR names no folder.
    if (temporary.isEmpty() || !QFileInfo(temporary).isAbsolute() || !QFileInfo(temporary).isDir()) {
        *error = QStringLiteral("Dossier temporaire introuvable : %1").arg(QString::fromLocal8Bit(qgetenv("TMPDIR")));
        return {};
    }
    const QString folder = QDir(temporary).filePath(prefix + uuidText(QUuid::createUuid()));
    if (!Paths::makePath(folder, error))
        return {};
    return folder;
}
