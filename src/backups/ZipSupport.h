#pragma once

// What ZipArchive's writing and reading halves share; nothing outside src/backups/Zip*.cpp
// includes it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <zip.h>

// The descriptor calls are for Linux and macOS; see ZipReading.cpp.
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <unistd.h>
#endif

namespace ZipSupport
{

// File types in the upper half of a ZIP entry's Unix attributes (the archive's values, not the host's).
inline constexpr quint32 kUnixTypeMask = 0170000;
inline constexpr quint32 kUnixLink = 0120000;
inline constexpr quint32 kUnixFile = 0100000;
inline constexpr quint32 kUnixFolder = 0040000;

// libzip words its errors in English; each one becomes a French sentence saying what to do.
QString libzipError(const zip_error_t *error);
QString libzipError(zip_t *archive);
QString libzipError(int code);
QString libzipError(zip_file_t *file);

// libzip takes file names as UTF-8 on Windows and in the file system's encoding elsewhere.
inline QByteArray zipPath(const QString &path)
{
#if defined(Q_OS_WIN)
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)

// Closes a descriptor at the end of its scope.
class Fd final
{
    Q_DISABLE_COPY_MOVE(Fd)
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and reports a failure (a late write error shows up here).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

#endif

} // namespace ZipSupport
