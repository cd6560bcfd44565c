#include "records/DataFolder.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "records/DataFileCodec.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <utility>

DataFolder::DataFolder(QString root)
    : m_root(std::move(root))
{
}

QString DataFolder::vornFolder() const
{
    const QString path = QDir(m_root).filePath(QStringLiteral("Vorn"));
    Paths::makePrivatePath(path);
    return path;
}

QString DataFolder::dataFilePath() const
{
    return QDir(vornFolder()).filePath(QStringLiteral("VornData.json"));
}

QString DataFolder::attachmentsPath() const
{
    return QDir(m_root).filePath(QStringLiteral("Vorn_Attachments"));
}

QString DataFolder::attachmentsFolder() const
{
    const QString path = attachmentsPath();
    Paths::makePrivatePath(path);
    return path;
}

// --- the data file -----------------------------------------------------------------------

DataFolder::FileStamp DataFolder::FileStamp::of(const QString &path)
{
    FileStamp stamp;
    const QFileInfo info(path);
    stamp.exists = info.exists();
    if (stamp.exists) {
        stamp.size = info.size();
        stamp.modified = info.lastModified();
    }
    return stamp;
}

namespace
{

// It tells a file this folder wrote from one written elsewhere, and is taken on every save:
// the fastest of Qt's hashes, since nothing here guards against a crafted collision.
constexpr QCryptographicHash::Algorithm kContentHash = QCryptographicHash::Md5;

} // namespace

QByteArray DataFolder::contentHash(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, kContentHash);
}

void DataFolder::noteRead(const QByteArray &bytes)
{
    m_unreadable = false;
    m_known = FileStamp::of(dataFilePath());
    m_known.hash = contentHash(bytes);
}

bool DataFolder::changedOnDisk() const
{
    const QString path = dataFilePath();
    const FileStamp now = FileStamp::of(path);
    if (now.sameEntry(m_known))
        return false;
    if (!now.exists || m_known.hash.isEmpty() || now.size != m_known.size)
        return true;
    // Touched, or rewritten with the same bytes: only the content tells.
    QByteArray bytes;
    QString error;
    if (!SafeFile::read(path, &bytes, &error))
        return true;
    return contentHash(bytes) != m_known.hash;
}

DataFolder::Loaded DataFolder::load()
{
    Loaded loaded = read();
    adopt(loaded);
    return loaded;
}

DataFolder::Loaded DataFolder::read() const
{
    Loaded loaded;
    const QString path = dataFilePath();
    // An interrupted save can leave its temporary file beside the data file, and an
    // interrupted attachment copy its own in the attachments folder.
    SafeFile::removeLeftovers(path);
    if (QFileInfo(attachmentsPath()).isDir())
        SafeFile::removeLeftoversIn(attachmentsPath());

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.error = SafeFile::readErrorText(file);
        loaded.outcome = QFileInfo::exists(path) ? Loaded::Outcome::unreadable : Loaded::Outcome::absent;
        return loaded;
    }
    DataFileCodec::FileReading reading;
    std::optional<SavedData> data = DataFileCodec::decode(file, &loaded.error, &reading);
    file.close();
    // The hash stays unknown: the start reads the file once, piece by piece. A later change
    // of the entry is read and merged, which costs no more than a hash.
    loaded.stamp = FileStamp::of(path);
    if (!data) {
        if (loaded.error.isEmpty())
            loaded.error = QStringLiteral("fichier vide");
        loaded.outcome = Loaded::Outcome::unreadable;
        return loaded;
    }
    loaded.outcome = Loaded::Outcome::read;
    loaded.data = std::move(*data);
    loaded.needsRewrite = !reading.asEncoded;
    return loaded;
}

void DataFolder::adopt(const Loaded &loaded)
{
    if (loaded.stamp)
        m_known = *loaded.stamp;
    m_unreadable = loaded.outcome == Loaded::Outcome::unreadable;
    if (loaded.outcome != Loaded::Outcome::read)
        Console::log(QStringLiteral("⚠️ Données absentes :"), loaded.error);
}

bool DataFolder::setAsideUnreadableFile(QString *error)
{
    const QString path = dataFilePath();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString target = base;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, target)) {
        *error = QStringLiteral("Impossible de mettre de côté le fichier de données illisible %1").arg(path);
        return false;
    }
    SafeFile::syncDirectory(QFileInfo(path).absolutePath());
    Console::log(QStringLiteral("⚠️ Fichier de données illisible conservé sous :"), target);
    return true;
}

SafeFile::Result DataFolder::save(const SavedData &data)
{
    if (m_unreadable) {
        QString error;
        if (!setAsideUnreadableFile(&error))
            return SafeFile::Result::failure(error);
        m_unreadable = false;
    }
    // Encoded piece by piece straight into the file: no copy of the whole text in memory; the
    // hash is taken on the way.
    QCryptographicHash hash(kContentHash);
    const QString path = dataFilePath();
    const SafeFile::Result result = SafeFile::write(path, [&](const SafeFile::Put &put) {
        return DataFileCodec::encode(data, [&](QByteArrayView piece) {
            hash.addData(piece);
            return put(piece);
        });
    });
    if (result) {
        m_known = FileStamp::of(path);
        m_known.hash = hash.result();
    }
    return result;
}

// --- attachment copies -------------------------------------------------------------------

bool DataFolder::isInsideAttachmentsFolder(const QString &path) const
{
    return Paths::isDirectlyInside(path, attachmentsFolder());
}

DataFolder::AttachmentCopy DataFolder::copyForAttachment(
    const QString &sourcePath, const QString &folder, const SafeFile::CopyProgress &progress)
{
    AttachmentCopy copy;
    const QString name = Paths::firstFreeName(folder, Paths::lastPathComponent(sourcePath));
    copy.copyPath = QFileInfo(QDir(folder).filePath(name)).absoluteFilePath();
    copy.result = SafeFile::copy(sourcePath, copy.copyPath, progress);
    if (!copy.result)
        copy.copyPath.clear();
    return copy;
}

bool DataFolder::isCopyNamed(const QString &path, const QList<LinkItem> &items)
{
    // Only a record with the same file name can name this copy; the file system is asked only
    // about those, so a delete costs no system call per attachment of the whole collection.
    const QFileInfo info(path);
    const QString name = info.fileName();
    QString canonical;
    for (const LinkItem &item : items) {
        for (const Attachment &attachment : item.attachments) {
            if (Paths::lastPathComponent(attachment.filePath) != name)
                continue;
            const QFileInfo other(attachment.filePath);
            if (other.absoluteFilePath() == info.absoluteFilePath())
                return true;
            if (canonical.isEmpty())
                canonical = info.canonicalFilePath();
            if (!canonical.isEmpty() && other.canonicalFilePath() == canonical)
                return true;
        }
    }
    return false;
}

void DataFolder::deleteCopy(const QString &path, const QList<LinkItem> &items) const
{
    if (!isInsideAttachmentsFolder(path) || isCopyNamed(path, items))
        return;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

QStringList DataFolder::unattachedCopies(const QList<LinkItem> &items) const
{
    const QString folder = attachmentsPath();
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Every start asks: without copies there is nothing to look up.
    if (entries.isEmpty())
        return {};
    // By name only: a record naming the folder through another spelling still protects its copy.
    QSet<QString> named;
    for (const LinkItem &item : items) {
        for (const Attachment &attachment : item.attachments)
            named.insert(Paths::lastPathComponent(attachment.filePath));
    }
    QStringList unattached;
    for (const QString &name : entries) {
        if (!named.contains(name))
            unattached.append(QDir(folder).filePath(name));
    }
    return unattached;
}
