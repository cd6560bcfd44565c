#pragma once

// Small file systems and read-only views for the fault tests. Mounting needs root (and a
// container that allows it); each helper says whether it worked so that a test can fall back
// to another way of making the fault and report which one ran.

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace MountSupport
{

// A tmpfs of `bytes` over the folder.
inline bool mountTmpfs(const QString &folder, qint64 bytes, QString *error = nullptr)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// The folder seen through a read-only bind mount of itself.
inline bool bindReadOnly(const QString &folder, QString *error = nullptr)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        ::umount2(path.constData(), MNT_DETACH);
        return false;
    }
    return true;
}

inline void unmount(const QString &folder)
{
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

inline qint64 freeBytes(const QString &folder)
{
    struct statvfs s {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &s) != 0)
        return -1;
    return qint64(s.f_bavail) * qint64(s.f_frsize);
}

// Unmounts when it goes out of scope.
class Mounted
{
public:
    explicit Mounted(QString folder = {})
        : m_folder(std::move(folder))
    {
    }
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;
    ~Mounted() { release(); }
    void reset(const QString &folder)
    {
        release();
        m_folder = folder;
    }
    void release()
    {
        if (!m_folder.isEmpty())
            unmount(m_folder);
        m_folder.clear();
    }
    bool active() const { return !m_folder.isEmpty(); }

private:
    QString m_folder;
};

} // namespace MountSupport
