#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kChunk = 1 << 20;

// QSaveFile can accept a short write on a full disk and still commit; every write is checked.
bool writeAll(QSaveFile &file, const char *data, qint64 size)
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
    const QString text = file.errorString();
    return text.isEmpty() ? QStringLiteral("Écriture impossible : %1").arg(path)
                          : QStringLiteral("%1 (%2)").arg(text, path);
}

SafeFile::Result finish(QSaveFile &file, const QString &path, bool wroteAll)
{
    if (!wroteAll || !file.flush()) {
        const QString error = describe(file, path);
        file.cancelWriting();
        file.commit();
        return SafeFile::Result::failure(error);
    }
    if (!file.commit())
        return SafeFile::Result::failure(describe(file, path));
    SafeFile::syncDirectory(QFileInfo(path).absolutePath());
    return {};
}

} // namespace

SafeFile::Result SafeFile::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: each write reaches the file at once and reports what it really wrote.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Result::failure(describe(file, path));
    return finish(file, path, writeAll(file, bytes.constData(), bytes.size()));
}

SafeFile::Result SafeFile::write(const QString &path, const std::function<bool(const Put &)> &produce)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Result::failure(describe(file, path));
    const Put put = [&file](QByteArrayView piece) { return writeAll(file, piece.data(), piece.size()); };
    return finish(file, path, produce(put));
}

SafeFile::Result SafeFile::copy(const QString &source, const QString &destination)
{
    QFile in(source);
    if (QFileInfo(source).isDir())
        return Result::failure(QStringLiteral("« %1 » est un dossier.").arg(source));
    if (!in.open(QIODevice::ReadOnly))
        return Result::failure(describe(in, source));
    QSaveFile out(destination);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Result::failure(describe(out, destination));
    QByteArray buffer(kChunk, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const qint64 got = in.read(buffer.data(), kChunk);
        if (got < 0) {
            const QString error = describe(in, source);
            out.cancelWriting();
            out.commit();
            return Result::failure(error);
        }
        if (got == 0)
            break;
        if (!writeAll(out, buffer.constData(), got)) {
            ok = false;
            break;
        }
    }
    return finish(out, destination, ok);
}

bool SafeFile::read(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 (%2)").arg(file.errorString(), path);
        return false;
    }
    return readRest(file, bytes, error);
}

QString SafeFile::readErrorText(const QIODevice &file)
{
    const auto *named = qobject_cast<const QFileDevice *>(&file);
    return QStringLiteral("%1 (%2)").arg(file.errorString(), named ? named->fileName() : QString());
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
    // QSaveFile names its temporary file "<name>.XXXXXX".
    static const QRegularExpression suffix(QStringLiteral("^\\.[A-Za-z0-9]{6}$"));
    return candidate.size() == fileName.size() + 7 && candidate.startsWith(fileName)
        && suffix.match(QStringView(candidate).mid(fileName.size())).hasMatch();
}

void SafeFile::removeLeftovers(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    QDir dir = info.absoluteDir();
    const QStringList entries = dir.entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (isLeftoverOf(name, entry))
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
