#include "backups/WorkFolder.h"

#include "platform/Paths.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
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
    // Owner only: the folder holds the user's data while a shared /tmp may be readable by all.
    if (!QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = QStringLiteral("Impossible de créer le dossier « %1 ».").arg(folder);
        return {};
    }
    return folder;
}
