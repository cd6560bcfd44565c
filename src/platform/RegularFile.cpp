#include "platform/RegularFile.h"

#include "platform/ErrorText.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

#include <QFileInfo>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString RegularFile::notRegularText(const QString &path)
{
    return QStringLiteral("« %1 » n’est pas un fichier ordinaire.").arg(Paths::lastPathComponent(path));
}

QString RegularFile::tooLargeText(const QString &path)
{
    return QStringLiteral("« %1 » est trop volumineux pour être lu.").arg(Paths::lastPathComponent(path));
}

bool RegularFile::openRegular(const QString &path, qint64 limit, QString *error, Links links, const QString &folder)
{
    m_limit = limit;
    m_offset = 0;
    m_tooLarge = false;
    m_refusal = Refusal::none;
    const auto fail = [this, error, &path](const QString &text) {
        *error = text;
        m_refusal = text == notRegularText(path) ? Refusal::notRegular
            : text == tooLargeText(path)         ? Refusal::tooLarge
                                                 : Refusal::failed;
        return false;
    };
    if (!folder.isEmpty() && !Paths::isDirectlyInside(path, folder))
        return fail(notRegularText(path));
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    // Without blocking: opening a FIFO for reading would otherwise wait for a writer for good.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP || code == ENXIO)
            return fail(notRegularText(path));
        return fail(QStringLiteral("%1 (%2)").arg(ErrorText::system(code), path));
    }
    struct stat opened {
    };
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail(notRegularText(path));
    }
    if (opened.st_size > limit) {
        ::close(fd);
        return fail(tooLargeText(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setFileName(path); // before the open: naming an open file closes it
    if (!QFile::open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(SafeFile::readErrorText(*this));
    }
#else
    const QFileInfo before(path);
    if ((links == Links::refuse && before.isSymLink()) || !before.isFile())
        return fail(before.exists() || before.isSymLink() ? notRegularText(path)
                                                          : QStringLiteral("Fichier introuvable (%1)").arg(path));
    setFileName(path);
    if (!QFile::open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(SafeFile::readErrorText(*this));
    // Checked again once open: the name could have been swapped for a link or a device.
    const QFileInfo after(path);
    if ((links == Links::refuse && after.isSymLink()) || !after.isFile()
        || (!folder.isEmpty() && !Paths::isDirectlyInside(after.canonicalFilePath(), folder))) {
        close();
        return fail(notRegularText(path));
    }
    if (size() > limit) {
        close();
        return fail(tooLargeText(path));
    }
#endif
    return true;
}

bool RegularFile::seek(qint64 position)
{
    if (!QFile::seek(position))
        return false;
    m_offset = position;
    return true;
}

qint64 RegularFile::readData(char *data, qint64 maxSize)
{
    // One byte past the limit is asked for, to tell a file that grew from one that ends there.
    const qint64 room = m_limit + 1 - m_offset;
    if (room <= 0) {
        m_tooLarge = true;
        return -1;
    }
    const qint64 got = QFile::readData(data, std::min(maxSize, room));
    if (got > 0)
        m_offset += got;
    if (m_offset > m_limit) {
        m_tooLarge = true;
        return -1;
    }
    return got;
}

bool RegularFile::readWhole(
    const QString &path, qint64 limit, QByteArray *bytes, QString *error, Links links, const QString &folder)
{
    RegularFile file;
    if (!file.openRegular(path, limit, error, links, folder))
        return false;
    if (!SafeFile::readRest(file, bytes, error)) {
        if (file.tooLarge())
            *error = tooLargeText(path);
        return false;
    }
    return true;
}
