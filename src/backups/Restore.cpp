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

namespace {

enum class Outcome { restored, noDataFile, failed };

// Names read from an archive are used only when they cannot point anywhere but at one entry
// of the folder they are looked up in.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Points the attachment records at copies of the archive's files in the attachments folder.
bool copyAttachments(const QString &archived, QList<LinkItem> &items, QString *error)
{
    const QString folder = LinkStore::attachmentsDirectoryURL();
    Paths::makePath(folder); // a failure shows in the copies that follow
    for (LinkItem &item : items) {
        for (Attachment &attachment : item.attachments) {
            const QString name = Paths::lastPathComponent(attachment.filePath);
            if (!isPlainFileName(name))
                continue;
            const QFileInfo source(QDir(archived).filePath(name));
            if (source.isSymLink() || !source.isFile())
                continue;
            const QString destination = QDir(folder).filePath(Paths::firstFreeName(folder, name));
            const SafeFile::Result copied = SafeFile::copy(source.filePath(), destination);
            if (!copied) {
                *error = copied.error;
                return false;
            }
            const QFileInfo written(destination);
            attachment.filePath = written.absoluteFilePath();
            attachment.fileName = written.fileName();
        }
    }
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
