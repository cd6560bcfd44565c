#include "backups/WorkFolder.h"

#include "platform/Paths.h"
#include "platform/ProcessLock.h"
#include "records/Records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace
{

// Beside the folder, not in it: everything in an export's folder goes into the archive.
QString lockPathOf(const QString &folder)
{
    return folder + QStringLiteral(".lock");
}

// "<prefix>" and an upper-case UUID, exactly as the constructor names a folder.
bool isWorkFolderName(const QString &name)
{
    for (const QLatin1String prefix : { WorkFolder::exportPrefix, WorkFolder::importPrefix }) {
        if (name.size() == prefix.size() + 36 && name.startsWith(prefix)) {
            const QString id = name.mid(prefix.size());
            return id == id.toUpper() && !QUuid::fromString(id).isNull();
        }
    }
    return false;
}

} // namespace

WorkFolder::WorkFolder(const QString &prefix)
{
    const QString temporary = Paths::temporaryDirectory();
    // QDir::tempPath() is empty when TMPDIR names no folder.
    if (temporary.isEmpty() || !QFileInfo(temporary).isAbsolute() || !QFileInfo(temporary).isDir()) {
        m_error = QStringLiteral("Dossier temporaire introuvable : %1").arg(QString::fromLocal8Bit(qgetenv("TMPDIR")));
        return;
    }
    const QString folder = QDir(temporary).filePath(prefix + uuidText(QUuid::createUuid()));
    // The lock comes first and goes last, so a folder without one was left by a Vorn that is gone.
    m_lock = std::make_unique<ProcessLock>(lockPathOf(folder));
    // Owner only: the folder holds the user's data while a shared /tmp may be readable by all.
    if (!m_lock->tryLock() || !QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_lock.reset();
        m_error = QStringLiteral("Impossible de créer le dossier « %1 ».").arg(folder);
        return;
    }
    m_path = folder;
}

WorkFolder::~WorkFolder()
{
    if (m_path.isEmpty())
        return;
    Paths::removeTree(m_path);
    m_lock.reset(); // removes the lock file, once the folder is gone
}

int WorkFolder::removeAbandoned()
{
    const QString temporary = Paths::temporaryDirectory();
    if (temporary.isEmpty())
        return 0;
    const QDir dir(temporary);
    int removed = 0;
    const QStringList patterns { exportPrefix + QLatin1Char('*'), importPrefix + QLatin1Char('*') };
    for (const QFileInfo &info :
        dir.entryInfoList(patterns, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // A lock whose folder is already gone: taking it clears it.
        if (info.fileName().endsWith(QLatin1String(".lock")) && isWorkFolderName(info.fileName().chopped(5))) {
            if (!QFileInfo::exists(info.absoluteFilePath().chopped(5)))
                ProcessLock(info.absoluteFilePath()).tryLock();
            continue;
        }
        if (!info.isDir() || info.isSymLink() || !isWorkFolderName(info.fileName()))
            continue;
        // Held while the folder goes; a folder whose lock a live Vorn holds is left alone.
        ProcessLock lock(lockPathOf(info.absoluteFilePath()));
        if (!lock.tryLock())
            continue;
        if (Paths::removeTree(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}
