// Restoring everything from a backup archive.
#include "backups/WorkFolder.h"
#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "platform/Prompter.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#if defined(Q_OS_UNIX) && !defined(VORN_FORCE_PORTABLE_FALLBACK)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

enum class Outcome { restored, noDataFile, failed };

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
            *error = QStringLiteral("Impossible d’écrire « %1 » : %2").arg(*destination, qt_error_string(code));
            return false;
        }
        if (errno != EEXIST)
            break; // another file system, or links not allowed: copy instead
    }
#else
    Q_UNUSED(mayLink);
#endif
    *destination = QDir(folder).filePath(Paths::firstFreeName(folder, name));
    const SafeFile::Result copied = SafeFile::copy(source, *destination);
    if (!copied)
        *error = copied.error;
    return copied.ok;
}

// Points the attachment records at copies of the archive's files in the attachments folder.
bool copyAttachments(const QString &archived, QList<LinkItem> &items, QString *error)
{
    const QString folder = LinkStore::attachmentsDirectoryURL();
    Paths::makePath(folder); // a failure shows in the copies that follow
    QSet<QString> placed;
    for (LinkItem &item : items) {
        for (Attachment &attachment : item.attachments) {
            const QString name = Paths::lastPathComponent(attachment.filePath);
            if (!isPlainFileName(name))
                continue;
            const QFileInfo source(QDir(archived).filePath(name));
            if (source.isSymLink() || !source.isFile())
                continue;
            QString destination;
            const bool mayLink = !placed.contains(name);
            placed.insert(name);
            if (!placeAttachment(source.filePath(), folder, name, mayLink, &destination, error)) {
                SafeFile::syncDirectory(folder);
                return false;
            }
            const QFileInfo written(destination);
            attachment.filePath = written.absoluteFilePath();
            attachment.fileName = written.fileName();
        }
    }
    SafeFile::syncDirectory(folder);
    return true;
}

// Extracts the archive into `extraction` and builds the state to restore; nothing outside the
// extraction folder changes before the data file has been decoded.
Outcome prepare(const QString &archivePath, const QString &extraction, SavedData *data, QString *error)
{
    if (!ZipArchive::extract(archivePath, extraction, error))
        return Outcome::failed;

    QString dataFile;
    QString attachments;
    QDirIterator it(extraction, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext() && (dataFile.isEmpty() || attachments.isEmpty())) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (dataFile.isEmpty() && name == QLatin1String("VornData.json"))
            dataFile = path;
        else if (attachments.isEmpty() && name == QLatin1String("attachments"))
            attachments = path;
    }
    if (dataFile.isEmpty())
        return Outcome::noDataFile;

    QByteArray bytes;
    if (!SafeFile::read(dataFile, &bytes, error))
        return Outcome::failed;
    QString first;
    if (std::optional<SavedData> saved = DataFileCodec::decode(bytes, &first)) {
        *data = std::move(*saved);
    } else if (std::optional<QList<LinkItem>> items = DataFileCodec::decodeItemArray(bytes, error)) {
        *data = SavedData { std::move(*items), QStringList { fallbackCategory() }, std::nullopt };
    } else {
        return Outcome::failed;
    }
    if (!attachments.isEmpty() && !copyAttachments(attachments, data->items, error))
        return Outcome::failed;
    return Outcome::restored;
}

} // namespace

void LinkStore::restoreBackup(const QString &archivePath)
{
    SavedData data;
    QString error;
    const QString extraction = WorkFolder::create(QStringLiteral("VornImport-"), &error);
    const Outcome outcome = extraction.isEmpty() ? Outcome::failed : prepare(archivePath, extraction, &data, &error);
    // Removed before any alert, so that nothing stays behind while the alert is open.
    if (!extraction.isEmpty())
        QDir(extraction).removeRecursively();

    switch (outcome) {
    case Outcome::noDataFile:
        if (m_prompter)
            m_prompter->alert(Prompter::Style::warning, QStringLiteral("Erreur restauration"),
                QStringLiteral("VornData.json introuvable."));
        return;
    case Outcome::failed:
        if (m_prompter)
            m_prompter->alert(Prompter::Style::warning, QStringLiteral("Erreur restauration :"), error);
        return;
    case Outcome::restored:
        break;
    }
    replaceAll(std::move(data.items), std::move(data.categories), data.lastBackupDate);
    QStringList categories = m_categories;
    sortCodePoint(categories);
    setCategories(std::move(categories));
    save();
}
