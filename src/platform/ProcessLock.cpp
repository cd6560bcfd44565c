#include "platform/ProcessLock.h"

#include <QFile>
#include <QLockFile>

#include <limits>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define VORN_FLOCK 1
#endif

ProcessLock::ProcessLock(QString path)
    : m_path(std::move(path))
{
}

ProcessLock::~ProcessLock()
{
#ifdef VORN_FLOCK
    if (m_fd >= 0) {
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
    }
#endif
    m_fallback.reset(); // unlocks and removes the file
}

bool ProcessLock::tryLock()
{
#ifdef VORN_FLOCK
    if (m_fd >= 0)
        return true;
    const QByteArray native = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        // The holder that just let go may have removed the file meanwhile: the lock counts only
        // on the file that is still at the path.
        struct stat held {
        };
        struct stat named {
        };
        if (::fstat(fd, &held) == 0 && ::stat(native.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
    }
    return false;
#else
    if (!m_fallback) {
        m_fallback = std::make_unique<QLockFile>(m_path);
        // Qt looks for a dead holder only when a stale time is set; the time itself must never pass.
        m_fallback->setStaleLockTime(std::numeric_limits<int>::max());
    }
    return m_fallback->isLocked() || m_fallback->tryLock(0);
#endif
}
