#include "platform/SafeFile.h"

#include "platform/ErrorText.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <filesystem>
#include <io.h>
#include <system_error>
#else
#include <filesystem>
#include <system_error>
#endif

namespace
{

constexpr qint64 kChunk = 1 << 20;

// Every temporary file Vorn writes is named ".<target name>.vorn-tmp-<8 hex digits>": hidden,
// and marked with a name no other program and no user would choose, so that cleaning up after
// a kill can never touch a file of the user's.
const QLatin1String kTemporaryMarker(".vorn-tmp-");

QString temporaryNameFor(const QString &fileName)
{
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper();
    return QLatin1Char('.') + fileName + kTemporaryMarker + random;
}

bool writeAll(QFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

QString describe(const QFileDevice &file, const QString &path)
{
    const QString text = ErrorText::of(file);
    return text.isEmpty() || file.error() == QFileDevice::NoError ? QStringLiteral("Écriture impossible : %1").arg(path)
                                                                  : QStringLiteral("%1 (%2)").arg(text, path);
}

bool syncFile(QFile &file)
{
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    return ::fsync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return ::_commit(file.handle()) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

// Renames over an existing target in one step, on every platform.
bool replaceFile(const QString &from, const QString &to, QString *error)
{
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QStringLiteral("%1 (%2)").arg(ErrorText::system(errno), to);
    return false;
#else
    // std::rename refuses an existing destination on Windows; this one replaces it there too.
    std::error_code failure;
    std::filesystem::rename(
        QFileInfo(from).filesystemAbsoluteFilePath(), QFileInfo(to).filesystemAbsoluteFilePath(), failure);
    if (!failure)
        return true;
    *error = QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(failure.message()), to);
    return false;
#endif
}

// A write to a temporary sibling that becomes the target only once it is whole and on disk.
class AtomicWrite final
{
    Q_DISABLE_COPY_MOVE(AtomicWrite)

public:
    explicit AtomicWrite(const QString &path, bool followLink = true)
    {
        // Like a save through a symbolic link in any editor: the link stays, its target changes.
        const QFileInfo info(path);
        m_target = followLink && info.isSymLink() && !info.symLinkTarget().isEmpty() ? info.symLinkTarget() : path;
        const QFileInfo target(m_target);
        // A replaced file keeps the mode the user gave it; a new one is for its owner only.
        m_permissions = target.exists() ? target.permissions() : QFile::ReadOwner | QFile::WriteOwner;
    }
    ~AtomicWrite()
    {
        if (!m_committed && m_file.isOpen()) {
            m_file.close();
            m_file.remove();
        }
    }

    QFile &file() { return m_file; }

    bool open(QString *error)
    {
        const QFileInfo target(m_target);
        const QDir folder = target.absoluteDir();
        for (int attempt = 0; attempt < 8; ++attempt) {
            m_file.setFileName(folder.filePath(temporaryNameFor(target.fileName())));
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, m_permissions))
                return true;
            if (QFileInfo::exists(m_file.fileName()) || QFileInfo(m_file.fileName()).isSymLink())
                continue; // a name taken by another writer: draw again
            break;
        }
        *error = describe(m_file, m_target);
        return false;
    }

    bool write(const char *data, qint64 size)
    {
        if (!writeAll(m_file, data, size))
            return false;
        m_written += size;
        startWriteBack();
        return true;
    }

    SafeFile::Result commit(bool wroteAll, const std::function<void(const QString &)> &written = {})
    {
        if (!wroteAll || !m_file.flush() || !syncFile(m_file))
            return SafeFile::Result::failure(describe(m_file, m_target));
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return SafeFile::Result::failure(describe(m_file, m_target));
        if (written)
            written(m_file.fileName());
        QString error;
        if (!replaceFile(m_file.fileName(), m_target, &error)) {
            m_file.remove();
            return SafeFile::Result::failure(error);
        }
        m_committed = true;
        SafeFile::syncDirectory(QFileInfo(m_target).absolutePath());
        return {};
    }

private:
    // A file written in pieces goes to the disk while the next pieces are made, so that the
    // flush at the end waits only for the last of it. Only a hint: the flush still decides.
    void startWriteBack()
    {
#if defined(Q_OS_LINUX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
        constexpr qint64 kWriteBackStep = 4 << 20;
        if (m_written - m_writtenBack < kWriteBackStep)
            return;
        ::sync_file_range(m_file.handle(), m_writtenBack, m_written - m_writtenBack, SYNC_FILE_RANGE_WRITE);
        m_writtenBack = m_written;
#endif
    }

    QString m_target;
    QFile::Permissions m_permissions;
    QFile m_file;
    bool m_committed = false;
    qint64 m_written = 0;
    qint64 m_writtenBack = 0; // what the disk was asked to take already
};

} // namespace

SafeFile::Result SafeFile::write(const QString &path, const QByteArray &bytes)
{
    AtomicWrite file(path);
    QString error;
    if (!file.open(&error))
        return Result::failure(error);
    return file.commit(file.write(bytes.constData(), bytes.size()));
}

SafeFile::Result SafeFile::write(const QString &path, const std::function<bool(const Put &)> &produce)
{
    AtomicWrite file(path);
    QString error;
    if (!file.open(&error))
        return Result::failure(error);
    const Put put = [&file](QByteArrayView piece) { return file.write(piece.data(), piece.size()); };
    return file.commit(produce(put));
}

SafeFile::Result SafeFile::write(const QString &path, const std::function<bool(const Put &)> &produce,
    const std::function<void(const QString &written)> &written)
{
    AtomicWrite file(path);
    QString error;
    if (!file.open(&error))
        return Result::failure(error);
    const Put put = [&file](QByteArrayView piece) { return file.write(piece.data(), piece.size()); };
    return file.commit(produce(put), written);
}

SafeFile::Result SafeFile::copy(
    const QString &source, const QString &destination, const CopyProgress &progress, SourceLinks links)
{
    // Only a regular file has an end: a FIFO would block the read for good and a device such
    // as /dev/zero never ends. Opened without blocking and told by the descriptor itself, so
    // the name cannot be swapped for a FIFO in between.
    RegularFile in;
    QString opening;
    if (!in.openRegular(source, RegularFile::kNoLimit, &opening,
            links == SourceLinks::follow ? RegularFile::Links::follow : RegularFile::Links::refuse)) {
        const QFileInfo info(source);
        return Result::failure(info.exists() || info.isSymLink() ? opening : RegularFile::notRegularText(source));
    }
    // Nor is a link in the destination's place written through: the copy replaces it.
    AtomicWrite out(destination, links == SourceLinks::follow);
    QString error;
    if (!out.open(&error))
        return Result::failure(error);
    const qint64 total = in.size();
    qint64 done = 0;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), kChunk);
        if (got < 0)
            return Result::failure(describe(in, source));
        if (got == 0)
            break;
        if (!out.write(buffer.constData(), got))
            return out.commit(false);
        done += got;
        if (progress && !progress(done, total))
            return Result::failure(QStringLiteral("Copie annulée."), true);
    }
    return out.commit(true);
}

bool SafeFile::read(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 (%2)").arg(ErrorText::of(file), path);
        return false;
    }
    return readRest(file, bytes, error);
}

QString SafeFile::readErrorText(const QIODevice &file)
{
    const auto *named = qobject_cast<const QFileDevice *>(&file);
    return QStringLiteral("%1 (%2)").arg(ErrorText::of(file), named ? named->fileName() : QString());
}

qint64 SafeFile::readSome(QIODevice &file, char *data, qint64 maxSize)
{
    const qint64 got = file.read(data, maxSize);
    const auto *named = qobject_cast<const QFileDevice *>(&file);
    return named && named->error() != QFileDevice::NoError ? -1 : got;
}

bool SafeFile::readRest(QIODevice &file, QByteArray *bytes, QString *error)
{
    // Spare room after the content lets a parser that reads a little past its input (simdjson
    // reads up to 64 bytes further) work in place instead of on a copy of a big file.
    constexpr qsizetype kSpare = 64;
    const qint64 expected = file.size() - file.pos();
    QByteArray content(expected > 0 && expected < (qint64(1) << 40) ? expected + kSpare : kChunk, Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        if (content.size() - used < kSpare)
            content.resize(content.size() * 2);
        const qint64 got = readSome(file, content.data() + used, content.size() - used);
        if (got < 0) {
            *error = readErrorText(file);
            return false;
        }
        if (got == 0)
            break;
        used += got;
    }
    content.resize(used); // keeps the capacity, and so the spare room
    *bytes = std::move(content);
    return true;
}

bool SafeFile::isLeftoverOf(const QString &fileName, const QString &candidate)
{
    // Exactly ".<name>.vorn-tmp-" and eight upper-case hex digits, as temporaryNameFor makes it.
    const qsizetype prefix = 1 + fileName.size() + kTemporaryMarker.size();
    if (candidate.size() != prefix + 8 || !candidate.startsWith(QLatin1Char('.'))
        || QStringView(candidate).mid(1, fileName.size()) != fileName
        || QStringView(candidate).mid(1 + fileName.size(), kTemporaryMarker.size()) != kTemporaryMarker)
        return false;
    const QStringView random = QStringView(candidate).mid(prefix);
    return std::all_of(random.begin(), random.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

void SafeFile::removeLeftovers(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    QDir dir = info.absoluteDir();
    const QStringList entries = dir.entryList(
        { QLatin1Char('.') + name + kTemporaryMarker + QLatin1Char('*') }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (isLeftoverOf(name, entry))
            dir.remove(entry);
    }
}

void SafeFile::removeLeftoversIn(const QString &folder)
{
    QDir dir(folder);
    const QStringList entries = dir.entryList(
        { QStringLiteral(".*") + kTemporaryMarker + QLatin1Char('*') }, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        const qsizetype marker = entry.lastIndexOf(kTemporaryMarker);
        if (marker > 1 && isLeftoverOf(entry.mid(1, marker - 1), entry))
            dir.remove(entry);
    }
}

void SafeFile::syncDirectory(const QString &folder)
{
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}
