#include "records/LinkStore.h"

#include "backups/WorkFolder.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

QString childOfSupport(const QString &name)
{
    const QString support = Paths::applicationSupportDirectory();
    const QString path = QDir(support).filePath(name);
    Paths::makePrivatePath(path); // a failure shows in the read or write that follows
    return path;
}

bool isTrimmable(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

LinkStore::LinkStore(QObject *parent)
    : LinkStore(Options {}, parent)
{
}

LinkStore::LinkStore(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    start();
}

LinkStore::~LinkStore() = default;

void LinkStore::start()
{
    m_autoBackupEnabled = true;
    m_autoBackupIntervalOption = AutoBackupInterval::fifteenMinutes;
    m_items.clear();
    m_categories = QStringList { fallbackCategory() };
    m_backupHistory.clear();
    m_lastBackupDate.reset();
    restartAutoBackupTimer();
    // Exports and restores that a kill interrupted leave their staging folders behind.
    WorkFolder::removeAbandoned();
    load();
    loadBackupHistory();
    // A kill between a copy and its save leaves a copy no fiche names. It is the user's file:
    // kept, and named here, until the user decides.
    const QStringList unattached = unattachedCopies();
    if (!unattached.isEmpty())
        Console::log(
            QStringLiteral("⚠️ Copies non rattachées conservées :"), unattached.join(QStringLiteral(", ")));
}

// --- published state -------------------------------------------------------------------

void LinkStore::setAutoBackupEnabled(bool enabled)
{
    m_autoBackupEnabled = enabled;
    emit autoBackupEnabledChanged();
    restartAutoBackupTimer();
}

void LinkStore::setAutoBackupIntervalOption(AutoBackupInterval interval)
{
    m_autoBackupIntervalOption = interval;
    emit autoBackupIntervalOptionChanged();
    restartAutoBackupTimer();
}

void LinkStore::setItems(QList<LinkItem> items)
{
    m_items = std::move(items);
    emit itemsChanged();
}

void LinkStore::setCategories(QStringList categories)
{
    m_categories = std::move(categories);
    emit categoriesChanged();
}

void LinkStore::setBackupHistory(QList<BackupLog> history)
{
    m_backupHistory = std::move(history);
    emit backupHistoryChanged();
}

void LinkStore::setLastBackupDate(std::optional<Timestamp> date)
{
    m_lastBackupDate = date;
    emit lastBackupDateChanged();
    save();
}

const LinkItem *LinkStore::item(const QUuid &id) const
{
    const auto it = std::find_if(m_items.cbegin(), m_items.cend(), [&](const LinkItem &i) { return i.id == id; });
    return it == m_items.cend() ? nullptr : &*it;
}

LinkItem *LinkStore::findItem(const QUuid &id)
{
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const LinkItem &i) { return i.id == id; });
    return it == m_items.end() ? nullptr : &*it;
}

// --- locations ---------------------------------------------------------------------------

QString LinkStore::dataFileURL()
{
    return QDir(childOfSupport(QStringLiteral("Vorn"))).filePath(QStringLiteral("VornData.json"));
}

QString LinkStore::attachmentsDirectoryURL()
{
    return childOfSupport(QStringLiteral("Vorn_Attachments"));
}

QString LinkStore::backupHistoryFileURL()
{
    return QDir(childOfSupport(QStringLiteral("Vorn"))).filePath(QStringLiteral("BackupHistory.json"));
}

QString LinkStore::autoBackupsFolderURL()
{
    return QDir(QDir(Paths::applicationSupportDirectory()).filePath(QStringLiteral("Vorn")))
        .filePath(QStringLiteral("AutoBackups"));
}

// --- load and save -----------------------------------------------------------------------

void LinkStore::load()
{
    const QString path = dataFileURL();
    // An interrupted save can leave its temporary file beside the data file, and an
    // interrupted attachment copy its own in the attachments folder.
    SafeFile::removeLeftovers(path);
    const QString attachments = QDir(Paths::applicationSupportDirectory()).filePath(QStringLiteral("Vorn_Attachments"));
    if (QFileInfo(attachments).isDir())
        SafeFile::removeLeftoversIn(attachments);
    m_dataFileUnreadable = false;

    const QString previousReadError = m_dataFileReadError;
    m_dataFileReadError.clear();
    const auto unreadable = [&](const QString &error) {
        m_dataFileUnreadable = true;
        m_dataFileReadError = error;
        emit dataFileReadErrorChanged();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString error = SafeFile::readErrorText(file);
        Console::log(QStringLiteral("⚠️ Données absentes :"), error);
        if (QFileInfo::exists(path))
            unreadable(error);
        else if (!previousReadError.isEmpty())
            emit dataFileReadErrorChanged();
        return;
    }
    QString error;
    DataFileCodec::FileReading reading;
    std::optional<SavedData> data = DataFileCodec::decode(file, &error, &reading);
    file.close();
    if (!data) {
        Console::log(QStringLiteral("⚠️ Données absentes :"), error);
        unreadable(error.isEmpty() ? QStringLiteral("fichier vide") : error);
        return;
    }
    if (!previousReadError.isEmpty())
        emit dataFileReadErrorChanged();
    setItems(std::move(data->items));
    setCategories(std::move(data->categories));
    // The file usually holds this very state already; writing it again would only cost the
    // start-up a full write and flush. A file whose missing values were filled in is rewritten.
    if (reading.asEncoded) {
        m_lastBackupDate = data->lastBackupDate;
        emit lastBackupDateChanged();
    } else {
        setLastBackupDate(data->lastBackupDate);
    }
    sortLocale(m_categories);
    emit categoriesChanged();
}

bool LinkStore::setAsideUnreadableDataFile(QString *error)
{
    const QString path = dataFileURL();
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

void LinkStore::setSaveError(const QString &error)
{
    if (m_saveError == error)
        return;
    m_saveError = error;
    emit saveStateChanged();
}

void LinkStore::dismissDataFileReadError()
{
    if (m_dataFileReadError.isEmpty())
        return;
    m_dataFileReadError.clear();
    emit dataFileReadErrorChanged();
}

std::optional<SnapshotInfo> LinkStore::newestReadableSnapshot() const
{
    // Newest first, so that only snapshots newer than the first that decodes are read.
    const QDir folder(autoBackupsFolderURL());
    std::vector<std::pair<Timestamp, QString>> dated;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (const std::optional<Timestamp> date = autoBackupTime(name))
            dated.emplace_back(*date, name);
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[date, name] : dated) {
        QByteArray bytes;
        QString error;
        if (!SafeFile::read(folder.filePath(name), &bytes, &error))
            continue;
        if (const std::optional<SavedData> data = DataFileCodec::decode(bytes, &error))
            return SnapshotInfo { folder.filePath(name), date, data->items.size() };
    }
    return std::nullopt;
}

bool LinkStore::restoreSnapshot(const QString &path, QString *error)
{
    QByteArray bytes;
    if (!SafeFile::read(path, &bytes, error))
        return false;
    std::optional<SavedData> data = DataFileCodec::decode(bytes, error);
    if (!data)
        return false;
    sortLocale(data->categories);
    dismissDataFileReadError();
    replaceAll(std::move(data->items), std::move(data->categories), data->lastBackupDate);
    return true;
}

bool LinkStore::save()
{
    QString error;
    if (m_dataFileUnreadable) {
        if (!setAsideUnreadableDataFile(&error)) {
            Console::log(QStringLiteral("❌ Erreur save:"), error);
            setSaveError(error);
            emit saveFailed(error);
            return false;
        }
        m_dataFileUnreadable = false;
    }
    const SavedData data { m_items, m_categories, m_lastBackupDate };
    // Encoded piece by piece straight into the file: no copy of the whole text in memory.
    const SafeFile::Result result
        = SafeFile::write(dataFileURL(), [&](const SafeFile::Put &put) { return DataFileCodec::encode(data, put); });
    if (!result) {
        Console::log(QStringLiteral("❌ Erreur save:"), result.error);
        setSaveError(result.error);
        emit saveFailed(result.error);
        return false;
    }
    setSaveError({});
    return true;
}

// --- names and orders --------------------------------------------------------------------

QString LinkStore::trimmedName(const QString &name)
{
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isTrimmable(name.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(name.at(end - 1)))
        --end;
    return name.mid(begin, end - begin);
}

void LinkStore::sortLocale(QStringList &names)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    collator.setNumericMode(false);
    std::stable_sort(
        names.begin(), names.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
}

void LinkStore::sortCodePoint(QStringList &names)
{
    struct Keyed {
        QList<uint> key;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(names.size()));
    for (const QString &name : std::as_const(names))
        keyed.push_back({ name.normalized(QString::NormalizationForm_C).toUcs4(), name });
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[static_cast<size_t>(i)].name);
}

// --- categories --------------------------------------------------------------------------

void LinkStore::addCategory(const QString &name)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty() || m_categories.contains(trimmed))
        return;
    QStringList categories = m_categories;
    categories.append(trimmed);
    sortLocale(categories);
    setCategories(std::move(categories));
    save();
}

void LinkStore::addSubCategory(const QString &parent, const QString &name)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return;
    const QString full = parent + QStringLiteral(" / ") + trimmed;
    if (m_categories.contains(full))
        return;
    QStringList categories = m_categories;
    categories.append(full);
    sortCodePoint(categories);
    setCategories(std::move(categories));
    save();
}

void LinkStore::renameCategory(const QString &oldName, const QString &newName)
{
    const QString trimmed = trimmedName(newName);
    if (trimmed.isEmpty())
        return;
    QStringList categories = m_categories;
    const qsizetype index = categories.indexOf(oldName);
    if (index >= 0)
        categories[index] = trimmed;
    bool itemsTouched = false;
    for (LinkItem &item : m_items) {
        if (item.category == oldName) {
            item.category = trimmed;
            itemsTouched = true;
        }
    }
    if (itemsTouched)
        emit itemsChanged();
    sortLocale(categories);
    setCategories(std::move(categories));
    save();
}

void LinkStore::deleteCategory(const QString &name)
{
    QStringList categories = m_categories;
    categories.removeAll(name);
    bool itemsTouched = false;
    for (LinkItem &item : m_items) {
        if (item.category == name) {
            item.category = fallbackCategory();
            itemsTouched = true;
        }
    }
    if (itemsTouched)
        emit itemsChanged();
    sortLocale(categories);
    setCategories(std::move(categories));
    save();
}

// --- fiches ------------------------------------------------------------------------------

void LinkStore::toggleFavorite(const QUuid &id)
{
    LinkItem *item = findItem(id);
    if (!item)
        return;
    item->isFavorite = !item->isFavorite;
    emit itemsChanged();
    save();
}

void LinkStore::deleteItem(const LinkItem &given)
{
    QStringList copies;
    if (const LinkItem *stored = item(given.id)) {
        for (const Attachment &attachment : stored->attachments)
            copies.append(attachment.filePath);
    }
    const auto removed = m_items.removeIf([&](const LinkItem &i) { return i.id == given.id; });
    if (removed > 0)
        emit itemsChanged();
    // The copies go only once the data file no longer names them: a crash or a failed save
    // in between must not leave records pointing at deleted files.
    if (save()) {
        for (const QString &copy : std::as_const(copies))
            deleteAttachmentCopy(copy);
    }
}

void LinkStore::addItem(const LinkItem &item)
{
    m_items.append(item);
    emit itemsChanged();
    save();
}

void LinkStore::updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
    const std::optional<QString> &notes, LinkKind kind)
{
    LinkItem *item = findItem(id);
    if (!item)
        return;
    item->title = title;
    item->path = path;
    item->category = category;
    item->notes = notes;
    item->kind = kind;
    emit itemsChanged();
    save();
}

void LinkStore::replaceAll(QList<LinkItem> items, QStringList categories, std::optional<Timestamp> lastBackupDate)
{
    setItems(std::move(items));
    setCategories(std::move(categories));
    setLastBackupDate(lastBackupDate);
}

// --- attachments -------------------------------------------------------------------------

bool LinkStore::isInsideAttachmentsFolder(const QString &path)
{
    return Paths::isDirectlyInside(path, attachmentsDirectoryURL());
}

bool LinkStore::isCopyNamed(const QString &path) const
{
    // Only a record with the same file name can name this copy; the file system is asked only
    // about those, so a delete costs no system call per attachment of the whole collection.
    const QFileInfo info(path);
    const QString name = info.fileName();
    QString canonical;
    for (const LinkItem &item : m_items) {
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

void LinkStore::deleteAttachmentCopy(const QString &path)
{
    // Records can come from a hand-edited file or another machine's backup: never delete
    // anything outside Vorn's own folder, nor a copy that another fiche still names.
    if (!isInsideAttachmentsFolder(path) || isCopyNamed(path))
        return;
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

LinkStore::AttachmentCopy LinkStore::copyForAttachment(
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

QString LinkStore::attachFile(const QUuid &itemId, const QString &sourcePath)
{
    const AttachmentCopy copy = copyForAttachment(sourcePath, attachmentsDirectoryURL());
    if (!copy.result) {
        Console::log(QStringLiteral("Erreur copie fichier :"), copy.result.error);
        return copy.result.error;
    }
    LinkItem *item = findItem(itemId);
    if (!item)
        return {};
    item->attachments.append(Attachment { QUuid::createUuid(), QFileInfo(copy.copyPath).fileName(), copy.copyPath });
    emit itemsChanged();
    save();
    return {};
}

void LinkStore::attachCopy(const QUuid &itemId, const QString &copyPath)
{
    LinkItem *item = findItem(itemId);
    if (!item) {
        // Made for this fiche alone a moment ago; nothing else can name it.
        if (isInsideAttachmentsFolder(copyPath) && !isCopyNamed(copyPath))
            QFile::remove(copyPath);
        return;
    }
    item->attachments.append(Attachment { QUuid::createUuid(), QFileInfo(copyPath).fileName(), copyPath });
    emit itemsChanged();
    save();
}

QStringList LinkStore::unattachedCopies() const
{
    const QString folder = QDir(Paths::applicationSupportDirectory()).filePath(QStringLiteral("Vorn_Attachments"));
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Every start asks: without copies there is nothing to look up.
    if (entries.isEmpty())
        return {};
    // By name only: a record naming the folder through another spelling still protects its copy.
    QSet<QString> named;
    for (const LinkItem &item : m_items) {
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

void LinkStore::removeAttachment(const QUuid &itemId, const QUuid &attachmentId, const QString &filePath)
{
    LinkItem *item = findItem(itemId);
    if (!item) {
        deleteAttachmentCopy(filePath);
        return;
    }
    item->attachments.removeIf([&](const Attachment &a) { return a.id == attachmentId; });
    emit itemsChanged();
    // As in deleteItem: the copy goes after the data file has stopped naming it.
    if (save())
        deleteAttachmentCopy(filePath);
}
