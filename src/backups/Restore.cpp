// Restoring everything from a backup archive.
#include "backups/BackupWork.h"
#include "backups/WorkFolder.h"
#include "backups/ZipArchive.h"
#include "platform/ErrorText.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/DataFolder.h"
#include "records/Records.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

// Names read from an archive are used only when they cannot point anywhere but at one entry
// of the folder they are looked up in.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Puts the extracted file into the attachments folder under the first free name. A hard link
// moves it without copying its bytes (the extraction folder is deleted afterwards anyway);
// across file systems, for a second record naming the same file, or on a system where Vorn
// does not link, it is copied, so that no two attachments ever share one file.
bool placeAttachment(const QString &source, const QString &folder, const QString &name, bool mayLink,
    QString *destination, QString *error)
{
#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
    const QByteArray from = QFile::encodeName(source);
    for (int attempt = 0; mayLink && attempt < 16; ++attempt) {
        *destination = QDir(folder).filePath(Paths::firstFreeName(folder, name));
        const QByteArray to = QFile::encodeName(*destination);
        if (::link(from.constData(), to.constData()) == 0) {
            const int fd = ::open(to.constData(), O_RDONLY | O_CLOEXEC);
            const bool synced = fd >= 0 && ::fsync(fd) == 0;
            const int code = errno;
            if (fd >= 0)
                ::close(fd);
            if (synced)
                return true;
            ::unlink(to.constData());
            *error = QStringLiteral("Impossible d’écrire « %1 » : %2").arg(*destination, ErrorText::system(code));
            return false;
        }
        if (errno != EEXIST)
            break; // another file system, or links not allowed: copy instead
    }
#else
    Q_UNUSED(mayLink);
#endif
    *destination = QDir(folder).filePath(Paths::firstFreeName(folder, name));
    // Never through a link planted in the attachments folder meanwhile: it is replaced.
    const SafeFile::Result copied = SafeFile::copy(source, *destination, {}, SafeFile::SourceLinks::refuse);
    if (!copied)
        *error = copied.error;
    return copied.ok;
}

// New copies placed in the attachments folder; unless kept, they go again, so that a failed or
// cancelled restore leaves the folder as it was.
class PlacedCopies final
{
    Q_DISABLE_COPY_MOVE(PlacedCopies)

public:
    PlacedCopies() = default;
    ~PlacedCopies()
    {
        for (const QString &copy : std::as_const(m_copies))
            QFile::remove(copy);
    }
    void add(const QString &copy) { m_copies.append(copy); }
    void keep() { m_copies.clear(); }

private:
    QStringList m_copies;
};

// Points each attachment whose copy the archive did not hold at the file of its name in the
// attachments folder: a copy of this machine's, kept there, may be it. Only when no other
// attachment names that file, and it is a regular one: otherwise two fiches would share one
// file silently. Such an attachment names a free name instead, and shows as missing.
void pointAtLocalCopies(const QList<Attachment *> &leftOut, const QList<LinkItem> &items, const QString &folder,
    const QSet<QString> &namedNow)
{
    const auto localName = [](const Attachment &attachment) {
        const QString name = Paths::lastPathComponent(attachment.filePath);
        QString local = isPlainFileName(name) ? name : Paths::lastPathComponent(attachment.fileName);
        return isPlainFileName(local) ? local : uuidText(attachment.id);
    };
    const QSet<const Attachment *> pending(leftOut.cbegin(), leftOut.cend());
    QSet<QString> named = namedNow; // and by the attachments whose copies were placed
    for (const LinkItem &item : items) {
        for (const Attachment &attachment : item.attachments) {
            if (!pending.contains(&attachment))
                named.insert(Paths::lastPathComponent(attachment.filePath));
        }
    }
    QHash<QString, int> wanted; // how many left-out attachments want each name
    for (const Attachment *attachment : leftOut)
        ++wanted[localName(*attachment)];
    for (Attachment *attachment : leftOut) {
        const QString local = localName(*attachment);
        const QString path = QDir(folder).filePath(local);
        const QFileInfo info(path);
        const bool present = info.exists() || info.isSymLink();
        if (!named.contains(local) && wanted.value(local) == 1
            && (!present || Paths::isOrdinaryAttachment(path, folder))) {
            attachment->filePath = path;
            named.insert(local);
            continue;
        }
        // A name no file and no attachment has: the copy shows as missing.
        QString stem;
        QString extension;
        Paths::splitExtension(local, &stem, &extension);
        QString free;
        for (quint64 n = 1;; ++n) {
            free = stem + QLatin1Char('-') + QString::number(n)
                + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
            const QFileInfo candidate(QDir(folder).filePath(free));
            if (!named.contains(free) && !wanted.contains(free) && !candidate.exists() && !candidate.isSymLink())
                break;
        }
        attachment->filePath = QDir(folder).filePath(free);
        named.insert(free);
    }
}

// Where the archive keeps its data file: directly in its one top folder, or at its root for an
// archive made without one; never deeper, and never among the attachments, where a file of
// that name is only a file the user attached. Two candidates make the archive ambiguous.
enum class Location { found, missing, ambiguous, folder };
Location locateDataFile(const QList<ZipArchive::Entry> &entries, QString *prefix)
{
    static const QLatin1String dataFileName = DataLayout::dataFile;
    QStringList candidates;
    for (const ZipArchive::Entry &entry : entries) {
        QStringView name(entry.name);
        const bool isFolder = name.endsWith(QLatin1Char('/'));
        if (isFolder)
            name.chop(1);
        const QList<QStringView> parts = name.split(QLatin1Char('/'));
        if (parts.last() != dataFileName)
            continue;
        if (isFolder && parts.size() <= 2)
            return Location::folder;
        if (parts.size() == 1)
            candidates.append(QString());
        else if (parts.size() == 2 && isPlainFileName(parts.first().toString())
            && parts.first() != QLatin1String("attachments"))
            candidates.append(parts.first().toString() + QLatin1Char('/'));
    }
    if (candidates.size() > 1)
        return Location::ambiguous;
    if (candidates.isEmpty())
        return Location::missing;
    *prefix = candidates.first();
    return Location::found;
}

bool looksLikeObject(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        return c == '{';
    }
    return false;
}

bool decodeArchivedData(const QByteArray &bytes, SavedData *data, QString *error)
{
    QString objectError;
    if (std::optional<SavedData> saved = DataFileCodec::decode(bytes, &objectError)) {
        *data = std::move(*saved);
        return true;
    }
    // A file whose root is an object is a broken data file of the usual form: its own error
    // says what is wrong, not that it is no bare array either.
    if (looksLikeObject(bytes)) {
        *error = objectError;
        return false;
    }
    if (std::optional<QList<LinkItem>> items = DataFileCodec::decodeItemArray(bytes, error)) {
        *data = SavedData { std::move(*items), QStringList { fallbackCategory() }, std::nullopt };
        return true;
    }
    return false;
}

} // namespace

QSet<QString> BackupWork::namedCopies(const QList<LinkItem> &items, const QString &attachmentsFolder)
{
    QSet<QString> names;
    const QString folder = QDir::cleanPath(QFileInfo(attachmentsFolder).absoluteFilePath());
    for (const LinkItem &item : items) {
        for (const Attachment &attachment : item.attachments) {
            if (!attachment.filePath.isEmpty()
                && QDir::cleanPath(QFileInfo(attachment.filePath).absolutePath()) == folder)
                names.insert(Paths::lastPathComponent(attachment.filePath));
        }
    }
    return names;
}

BackupWork::RestoreResult BackupWork::readArchive(const QString &archivePath, const QString &attachmentsFolder,
    const Progress &progress, const QSet<QString> &namedNow)
{
    RestoreResult result;
    const auto fail = [&](const QString &error) {
        result.outcome = RestoreResult::Outcome::failed;
        result.error = error;
        return result;
    };
    // Only a regular file has an end: opening a FIFO or a device picked by mistake would block
    // the restore for good. A symbolic link counts as what it points to.
    if (!QFileInfo(archivePath).isFile())
        return fail(QStringLiteral("« %1 » n’est pas un fichier ordinaire.").arg(QFileInfo(archivePath).fileName()));
    const WorkFolder extraction(WorkFolder::importPrefix);
    if (extraction.path().isEmpty())
        return fail(extraction.error());
    ZipArchive archive;
    QString error;
    if (!archive.open(archivePath, &error))
        return fail(error);
    // An archive with one hostile entry is refused whole, even where that entry is not needed.
    if (!archive.checkEntries(&error))
        return fail(error);
    const QList<ZipArchive::Entry> entries = archive.entries();
    QString prefix;
    switch (locateDataFile(entries, &prefix)) {
    case Location::missing:
        result.outcome = RestoreResult::Outcome::noDataFile;
        return result;
    case Location::ambiguous:
        return fail(QStringLiteral("l’archive contient plusieurs fichiers VornData.json au même niveau ; "
                                   "elle n’est pas une sauvegarde de Vorn"));
    case Location::folder:
        return fail(QStringLiteral("« VornData.json » est un dossier dans l’archive"));
    case Location::found:
        break;
    }

    // Only what the restore uses is extracted: the data file, then the copies its records name.
    const QString dataEntry = prefix + DataLayout::dataFile;
    if (!archive.extractEntries({ dataEntry }, extraction.path(), &error))
        return fail(error);
    QByteArray bytes;
    if (!SafeFile::read(QDir(extraction.path()).filePath(dataEntry), &bytes, &error))
        return fail(error);
    if (!decodeArchivedData(bytes, &result.data, &error))
        return fail(error);
    bytes = QByteArray();

    const QString attachmentsPrefix = prefix + QStringLiteral("attachments/");
    QSet<QString> files;
    for (const ZipArchive::Entry &entry : entries) {
        if (entry.name.startsWith(attachmentsPrefix) && !entry.name.endsWith(QLatin1Char('/')))
            files.insert(entry.name);
    }
    QStringList wanted;
    QSet<QString> seen;
    for (const LinkItem &item : std::as_const(result.data.items)) {
        for (const Attachment &attachment : item.attachments) {
            const QString name = Paths::lastPathComponent(attachment.filePath);
            const QString entry = attachmentsPrefix + name;
            if (isPlainFileName(name) && files.contains(entry) && !seen.contains(entry)) {
                seen.insert(entry);
                wanted.append(entry);
            }
        }
    }
    bool cancelled = false;
    if (!archive.extractEntries(wanted, extraction.path(), &error, progress, &cancelled)) {
        if (cancelled) {
            result.outcome = RestoreResult::Outcome::cancelled;
            return result;
        }
        return fail(error);
    }

    Paths::makePrivatePath(attachmentsFolder); // a failure shows in the copies that follow
    const QString archived = QDir(extraction.path()).filePath(attachmentsPrefix);
    PlacedCopies placed;
    QSet<QString> used;
    QList<Attachment *> leftOut;
    for (LinkItem &item : result.data.items) {
        for (Attachment &attachment : item.attachments) {
            const QString name = Paths::lastPathComponent(attachment.filePath);
            if (!isPlainFileName(name) || !seen.contains(attachmentsPrefix + name)) {
                // Not in the archive: the record may name any file on the machine, which a
                // later delete or export would then reach. It names the attachments folder
                // instead, once the copies are placed (see below).
                leftOut.append(&attachment);
                continue;
            }
            const QFileInfo source(QDir(archived).filePath(name));
            if (source.isSymLink() || !source.isFile())
                continue;
            QString destination;
            const bool mayLink = !used.contains(name);
            used.insert(name);
            if (!placeAttachment(source.filePath(), attachmentsFolder, name, mayLink, &destination, &error)) {
                SafeFile::syncDirectory(attachmentsFolder);
                return fail(error);
            }
            placed.add(destination);
            const QFileInfo written(destination);
            attachment.filePath = written.absoluteFilePath();
            attachment.fileName = written.fileName();
        }
    }
    pointAtLocalCopies(leftOut, result.data.items, attachmentsFolder, namedNow);
    SafeFile::syncDirectory(attachmentsFolder);
    placed.keep();
    result.outcome = RestoreResult::Outcome::restored;
    return result;
}
