#include "records/DataFolder.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "records/DataFileCodec.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>

DataFolder::DataFolder(QString root)
    : m_root(std::move(root))
{
}

QString DataFolder::vornFolder() const
{
    return QDir(m_root).filePath(DataLayout::vornFolder);
}

QString DataFolder::dataFilePath() const
{
    return QDir(vornFolder()).filePath(DataLayout::dataFile);
}

QString DataFolder::attachmentsFolder() const
{
    return QDir(m_root).filePath(DataLayout::attachmentsFolder);
}

QString DataFolder::autoBackupsFolder() const
{
    return QDir(vornFolder()).filePath(DataLayout::autoBackupsFolder);
}

QString DataFolder::backupHistoryPath() const
{
    return QDir(vornFolder()).filePath(DataLayout::backupHistoryFile);
}

QString DataFolder::lockFilePath() const
{
    return QDir(vornFolder()).filePath(DataLayout::lockFile);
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
        stamp.identity = Paths::fileIdentity(path);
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

void DataFolder::noteRead(const FileStamp &stamp)
{
    m_unreadable = false;
    m_known = stamp;
}

bool DataFolder::changedSince(const QString &path, const FileStamp &known)
{
    const FileStamp now = FileStamp::of(path);
    if (now.sameEntry(known))
        return false;
    if (!now.exists || known.hash.isEmpty() || now.size != known.size)
        return true;
    // Touched, or rewritten with the same bytes: only the content tells.
    QByteArray bytes;
    QString error;
    if (!readBytes(path, &bytes, &error))
        return true;
    return contentHash(bytes) != known.hash;
}

DataFolder::Loaded DataFolder::load()
{
    Loaded loaded = read();
    adopt(loaded);
    return loaded;
}

DataFolder::Loaded DataFolder::read() const
{
    const QString path = dataFilePath();
    // The start makes the data folder, the home of the lock and of every file that follows; a
    // failure shows in the first write.
    Paths::makePrivatePath(vornFolder());
    // An interrupted save can leave its temporary file beside the data file, and an
    // interrupted attachment copy its own in the attachments folder.
    SafeFile::removeLeftovers(path);
    if (QFileInfo(attachmentsFolder()).isDir())
        SafeFile::removeLeftoversIn(attachmentsFolder());

    return readFile(path);
}

namespace
{

RegularFile::Links linksFor(const QString &path)
{
    return Paths::lastPathComponent(path) == DataLayout::dataFile ? RegularFile::Links::follow
                                                                  : RegularFile::Links::refuse;
}

} // namespace

bool DataFolder::readBytes(const QString &path, QByteArray *bytes, QString *error)
{
    return RegularFile::readWhole(path, kMaxFileSize, bytes, error, linksFor(path));
}

DataFolder::Loaded DataFolder::readFile(const QString &path)
{
    Loaded loaded;
    // The entry before the read: a file put in place meanwhile then shows as changed at the next
    // look, and is read again, rather than taken for the one read here.
    const FileStamp before = FileStamp::of(path);
    RegularFile file;
    if (!file.openRegular(path, kMaxFileSize, &loaded.error, linksFor(path))) {
        const QFileInfo info(path);
        loaded.outcome = info.exists() || info.isSymLink() ? Loaded::Outcome::unreadable : Loaded::Outcome::absent;
        return loaded;
    }
    DataFileCodec::FileReading reading;
    std::optional<SavedData> data = DataFileCodec::decode(file, &loaded.error, &reading);
    if (file.tooLarge())
        loaded.error = RegularFile::tooLargeText(path);
    file.close();
    // The hash stays unknown: the file is read once, piece by piece. A later change of the
    // entry is read and merged, which costs no more than a hash.
    loaded.stamp = before;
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

bool DataFolder::setAsideUnreadableFile(const QString &path, QString *error)
{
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

DataFolder::Write DataFolder::prepareWrite(SavedData state, bool guarded) const
{
    Write write;
    write.path = dataFilePath();
    write.state = std::move(state);
    if (guarded)
        write.expected = m_known;
    write.setAsideFirst = m_unreadable;
    return write;
}

DataFolder::Written DataFolder::write(const Write &write)
{
    Written written;
    // As late as can be: what another machine put there meanwhile is merged first, not replaced.
    if (write.expected && !write.setAsideFirst && changedSince(write.path, *write.expected)) {
        written.changedUnderneath = true;
        return written;
    }
    QString error;
    if (!Paths::makePrivatePath(QFileInfo(write.path).absolutePath(), &error)) {
        written.result = SafeFile::Result::failure(error);
        return written;
    }
    if (write.setAsideFirst && !setAsideUnreadableFile(write.path, &error)) {
        written.result = SafeFile::Result::failure(error);
        return written;
    }
    // Encoded piece by piece straight into the file: no copy of the whole text in memory; the
    // hash is taken on the way.
    QCryptographicHash hash(kContentHash);
    written.result = SafeFile::write(
        write.path,
        [&](const SafeFile::Put &put) {
            return DataFileCodec::encode(write.state, [&](QByteArrayView piece) {
                hash.addData(piece);
                return put(piece);
            });
        },
        // The file as written, not whatever a sync engine may put in its place right after.
        [&](const QString &complete) { written.stamp = FileStamp::of(complete); });
    if (written.result) {
        written.stamp.exists = true;
        written.stamp.hash = hash.result();
    }
    return written;
}

void DataFolder::finish(const Written &written)
{
    if (written.changedUnderneath || !written.result)
        return;
    // Moved aside before the write, which went through.
    m_unreadable = false;
    m_known = written.stamp;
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
    QString error;
    if (!Paths::makePrivatePath(folder, &error)) {
        copy.result = SafeFile::Result::failure(error);
        return copy;
    }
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
    // A regular file only: a folder or a link there is the user's, whatever a record says of it.
    const QFileInfo info(path);
    if (info.isFile() && !info.isSymLink())
        QFile::remove(path);
}

QStringList DataFolder::unattachedCopies(const QList<LinkItem> &items) const
{
    const QString folder = attachmentsFolder();
    // Regular files only: folders and links there are never offered for deletion.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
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

// --- trash -------------------------------------------------------------------------------

QString DataFolder::trashFolder() const
{
    return QDir(vornFolder()).filePath(DataLayout::trashFolder);
}

void DataFolder::moveToTrash(
    const QUuid &itemId, const QList<Attachment> &attachments, const QList<LinkItem> &items) const
{
    const QString folder = QDir(trashFolder()).filePath(uuidText(itemId));
    for (const Attachment &attachment : attachments) {
        const QString &path = attachment.filePath;
        const QFileInfo info(path);
        if (!isInsideAttachmentsFolder(path) || isCopyNamed(path, items) || !info.isFile() || info.isSymLink())
            continue;
        QString error;
        if (!Paths::makePrivatePath(folder, &error)) {
            Console::log(QStringLiteral("❌ Impossible de garder la copie :"), path + QStringLiteral(" : ") + error);
            return;
        }
        const QString target = QDir(folder).filePath(Paths::firstFreeName(folder, info.fileName()));
        if (!QFile::rename(path, target))
            Console::log(QStringLiteral("❌ Impossible de garder la copie :"), path);
    }
}

QStringList DataFolder::trashedIds() const
{
    return QDir(trashFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
}

int DataFolder::restoreFromTrash(QList<LinkItem> &items) const
{
    const QStringList ids = trashedIds();
    if (ids.isEmpty())
        return 0;
    // By the copy's name, whichever fiche's deletion put it there: a conflict copy of a fiche
    // names the same copies as the fiche.
    QHash<QString, QString> trashed;
    const QDir trash(trashFolder());
    for (const QString &id : ids) {
        const QDir folder(trash.filePath(id));
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
            trashed.insert(name, folder.filePath(name));
    }
    int restored = 0;
    const QString attachments = attachmentsFolder();
    for (qsizetype i = 0; i < items.size() && !trashed.isEmpty(); ++i) {
        for (qsizetype a = 0; a < items.at(i).attachments.size(); ++a) {
            const QString name = Paths::lastPathComponent(items.at(i).attachments.at(a).filePath);
            const auto found = trashed.constFind(name);
            if (found == trashed.cend())
                continue;
            const QString own = QDir(attachments).filePath(name);
            // Already back (the other machine's move came first): the trash's one is the same copy.
            if (QFileInfo::exists(own)) {
                QFile::remove(*found);
            } else if (!Paths::makePrivatePath(attachments) || !QFile::rename(*found, own)) {
                Console::log(QStringLiteral("❌ Impossible de remettre la copie :"), *found);
                continue;
            }
            trashed.erase(found);
            for (Attachment &attachment : items[i].attachments) {
                if (Paths::lastPathComponent(attachment.filePath) == name)
                    attachment.filePath = own;
            }
            ++restored;
        }
    }
    for (const QString &id : ids)
        trash.rmdir(id);
    return restored;
}

void DataFolder::discardTrash(const QUuid &itemId, const QList<LinkItem> &items) const
{
    if (std::any_of(items.cbegin(), items.cend(), [&](const LinkItem &item) { return item.id == itemId; }))
        return;
    QDir folder(QDir(trashFolder()).filePath(uuidText(itemId)));
    // Regular files only, as in the attachments folder, and none a fiche still names.
    QSet<QString> named;
    for (const LinkItem &item : items) {
        for (const Attachment &attachment : item.attachments)
            named.insert(Paths::lastPathComponent(attachment.filePath));
    }
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (!named.contains(name))
            QFile::remove(folder.filePath(name));
    }
    QDir().rmdir(folder.path());
}

void DataFolder::keepForUndo(const QUuid &itemId, const Attachment &attachment, const QList<LinkItem> &items) const
{
    const QString &path = attachment.filePath;
    const QFileInfo info(path);
    if (!isInsideAttachmentsFolder(path) || isCopyNamed(path, items) || !info.isFile() || info.isSymLink())
        return;
    const QString folder = QDir(trashFolder()).filePath(uuidText(itemId) + QLatin1Char('/') + uuidText(attachment.id));
    QString error;
    if (!Paths::makePrivatePath(folder, &error)) {
        Console::log(QStringLiteral("❌ Impossible de garder la copie :"), path + QStringLiteral(" : ") + error);
        return;
    }
    if (!QFile::rename(path, QDir(folder).filePath(info.fileName())))
        Console::log(QStringLiteral("❌ Impossible de garder la copie :"), path);
}

int DataFolder::putBackForUndo(QList<LinkItem> &items) const
{
    const QStringList ids = trashedIds();
    if (ids.isEmpty())
        return 0;
    QSet<QUuid> trashed;
    for (const QString &id : ids)
        trashed.insert(QUuid::fromString(id));
    const QDir trash(trashFolder());
    const QString attachments = attachmentsFolder();
    int restored = 0;
    for (LinkItem &item : items) {
        if (!trashed.contains(item.id))
            continue;
        const QString id = uuidText(item.id);
        for (Attachment &attachment : item.attachments) {
            const QString folder = trash.filePath(id + QLatin1Char('/') + uuidText(attachment.id));
            const QString name = Paths::lastPathComponent(attachment.filePath);
            const QFileInfo kept(QDir(folder).filePath(name));
            if (!kept.isFile() || kept.isSymLink())
                continue;
            if (!Paths::makePrivatePath(attachments)) {
                Console::log(QStringLiteral("❌ Impossible de remettre la copie :"), kept.filePath());
                continue;
            }
            const QString own = QDir(attachments).filePath(Paths::firstFreeName(attachments, name));
            if (!QFile::rename(kept.filePath(), own)) {
                Console::log(QStringLiteral("❌ Impossible de remettre la copie :"), kept.filePath());
                continue;
            }
            attachment.filePath = own;
            QDir().rmdir(folder);
            ++restored;
        }
        trash.rmdir(id);
    }
    return restored;
}

namespace
{

void discardFolder(const QDir &trash, const QString &id, const QString &attachment)
{
    const QDir folder(trash.filePath(id + QLatin1Char('/') + attachment));
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        QFile::remove(folder.filePath(name));
    QDir().rmdir(folder.path());
    trash.rmdir(id);
}

} // namespace

void DataFolder::discardUndoCopies(const QList<std::pair<QUuid, QUuid>> &copies) const
{
    const QDir trash(trashFolder());
    for (const auto &[itemId, attachmentId] : copies)
        discardFolder(trash, uuidText(itemId), uuidText(attachmentId));
}

void DataFolder::discardAllUndoCopies() const
{
    const QDir trash(trashFolder());
    for (const QString &id : trashedIds()) {
        for (const QString &attachment :
            QDir(trash.filePath(id)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            if (!QUuid::fromString(attachment).isNull())
                discardFolder(trash, id, attachment);
        }
    }
}
