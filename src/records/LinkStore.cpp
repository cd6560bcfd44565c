#include "records/LinkStore.h"

#include "platform/Console.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <utility>

LinkStore::LinkStore(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
    connect(&m_collection, &Collection::itemsChanged, this, &LinkStore::itemsChanged);
    connect(&m_collection, &Collection::categoriesChanged, this, &LinkStore::categoriesChanged);
    connect(&m_collection, &Collection::lastBackupDateChanged, this, &LinkStore::lastBackupDateChanged);
}

LinkStore::~LinkStore() = default;

void LinkStore::setLastBackupDate(std::optional<Timestamp> date)
{
    m_collection.setLastBackupDate(date);
    save();
}

// --- load and save -----------------------------------------------------------------------

void LinkStore::load()
{
    read();
    // A kill between a copy and its save leaves a copy no item names. It is the user's file:
    // kept, and named here, until the user decides.
    const QStringList unattached = unattachedCopies();
    if (!unattached.isEmpty())
        Console::log(
            QStringLiteral("⚠️ Copies non rattachées conservées :"), unattached.join(QStringLiteral(", ")));
}

void LinkStore::read()
{
    const bool hadReadError = !m_dataFileReadError.isEmpty();
    m_dataFileReadError.clear();
    DataFolder::Loaded loaded = m_folder.load();
    if (loaded.outcome == DataFolder::Loaded::Outcome::unreadable) {
        m_dataFileReadError = loaded.error;
        emit dataFileReadErrorChanged();
        return;
    }
    if (hadReadError)
        emit dataFileReadErrorChanged();
    if (loaded.outcome == DataFolder::Loaded::Outcome::absent)
        return;
    m_collection.setItems(std::move(loaded.data.items));
    m_collection.setCategories(loaded.data.categories);
    // The file usually holds this very state already; writing it again would only cost the
    // start-up a full write and flush. A file whose missing values were filled in is rewritten,
    // its categories in the order it had them.
    if (loaded.needsRewrite)
        setLastBackupDate(loaded.data.lastBackupDate);
    else
        m_collection.setLastBackupDate(loaded.data.lastBackupDate);
    Collection::sortLocale(loaded.data.categories);
    m_collection.setCategories(std::move(loaded.data.categories));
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

bool LinkStore::save()
{
    const SafeFile::Result result = m_folder.save(m_collection.saved());
    if (!result) {
        Console::log(QStringLiteral("❌ Erreur save:"), result.error);
        setSaveError(result.error);
        emit saveFailed(result.error);
        return false;
    }
    setSaveError({});
    return true;
}

// --- categories and fiches ---------------------------------------------------------------

void LinkStore::addCategory(const QString &name)
{
    if (m_collection.addCategory(name))
        save();
}

void LinkStore::addSubCategory(const QString &parent, const QString &name)
{
    if (m_collection.addSubCategory(parent, name))
        save();
}

void LinkStore::renameCategory(const QString &oldName, const QString &newName)
{
    if (m_collection.renameCategory(oldName, newName))
        save();
}

void LinkStore::deleteCategory(const QString &name)
{
    if (m_collection.deleteCategory(name))
        save();
}

void LinkStore::toggleFavorite(const QUuid &id)
{
    if (m_collection.toggleFavorite(id))
        save();
}

void LinkStore::deleteItem(const LinkItem &given)
{
    const std::optional<LinkItem> removed = m_collection.removeItem(given.id);
    // The copies go only once the data file no longer names them: a crash or a failed save
    // in between must not leave records pointing at deleted files.
    if (save() && removed) {
        for (const Attachment &attachment : removed->attachments)
            m_folder.deleteCopy(attachment.filePath, items());
    }
}

void LinkStore::addItem(const LinkItem &item)
{
    m_collection.addItem(item);
    save();
}

SafeFile::Result LinkStore::addItems(const QList<LinkItem> &items, const QStringList &categories)
{
    SavedData data = m_collection.saved();
    QSet<QString> known(data.categories.cbegin(), data.categories.cend());
    QStringList added;
    for (const QString &name : categories) {
        const QString trimmed = Collection::trimmedName(name);
        if (!trimmed.isEmpty() && !known.contains(trimmed)) {
            known.insert(trimmed);
            added.append(trimmed);
        }
    }
    if (items.isEmpty() && added.isEmpty())
        return {};
    data.items.append(items);
    data.categories.append(added);
    Collection::sortLocale(data.categories);
    // Saved before the collection changes, so that a failure leaves nothing to undo.
    const SafeFile::Result result = m_folder.save(data);
    if (!result) {
        Console::log(QStringLiteral("❌ Erreur save:"), result.error);
        return result;
    }
    m_collection.setItems(std::move(data.items));
    if (!added.isEmpty())
        m_collection.setCategories(std::move(data.categories));
    setSaveError({});
    return result;
}

void LinkStore::updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
    const std::optional<QString> &notes, LinkKind kind)
{
    if (m_collection.updateItem(id, title, path, category, notes, kind))
        save();
}

void LinkStore::replaceAll(QList<LinkItem> items, QStringList categories, std::optional<Timestamp> lastBackupDate)
{
    m_collection.replaceAll({ std::move(items), std::move(categories), lastBackupDate });
    save();
}

// --- attachments -------------------------------------------------------------------------

QString LinkStore::attachFile(const QUuid &itemId, const QString &sourcePath)
{
    const DataFolder::AttachmentCopy copy = DataFolder::copyForAttachment(sourcePath, m_folder.attachmentsFolder());
    if (!copy.result) {
        Console::log(QStringLiteral("Erreur copie fichier :"), copy.result.error);
        return copy.result.error;
    }
    if (m_collection.addAttachment(
            itemId, Attachment { QUuid::createUuid(), QFileInfo(copy.copyPath).fileName(), copy.copyPath }))
        save();
    return {};
}

void LinkStore::attachCopy(const QUuid &itemId, const QString &copyPath)
{
    if (m_collection.addAttachment(
            itemId, Attachment { QUuid::createUuid(), QFileInfo(copyPath).fileName(), copyPath })) {
        save();
        return;
    }
    // Made for this fiche alone a moment ago; nothing else can name it.
    if (m_folder.isInsideAttachmentsFolder(copyPath) && !DataFolder::isCopyNamed(copyPath, items()))
        QFile::remove(copyPath);
}

void LinkStore::removeAttachment(const QUuid &itemId, const QUuid &attachmentId, const QString &filePath)
{
    if (!m_collection.removeAttachment(itemId, attachmentId)) {
        m_folder.deleteCopy(filePath, items());
        return;
    }
    // As in deleteItem: the copy goes after the data file has stopped naming it.
    if (save())
        m_folder.deleteCopy(filePath, items());
}

// --- upkeep ------------------------------------------------------------------------------

bool LinkStore::mergeItems(const QUuid &keepId, const QUuid &otherId)
{
    if (!m_collection.mergeItems(keepId, otherId))
        return false;
    // The other fiche's copies now belong to the one kept: nothing to delete.
    save();
    return true;
}

bool LinkStore::attachUnattachedCopy(const QUuid &itemId, const QString &copyPath)
{
    const QFileInfo info(copyPath);
    if (!info.isFile() || !m_folder.isInsideAttachmentsFolder(copyPath) || DataFolder::isCopyNamed(copyPath, items())
        || !item(itemId))
        return false;
    m_collection.addAttachment(itemId, Attachment { QUuid::createUuid(), info.fileName(), info.absoluteFilePath() });
    save();
    return true;
}

bool LinkStore::deleteUnattachedCopy(const QString &copyPath)
{
    const QFileInfo info(copyPath);
    if (!(info.exists() || info.isSymLink()) || !m_folder.isInsideAttachmentsFolder(copyPath)
        || DataFolder::isCopyNamed(copyPath, items()))
        return false;
    m_folder.deleteCopy(copyPath, items());
    const QFileInfo after(copyPath);
    return !(after.exists() || after.isSymLink());
}
