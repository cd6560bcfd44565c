#pragma once

#include "records/Records.h"
#include "records/Stamps.h"

#include <QHash>
#include <QObject>

#include <optional>

// The items (the fiches), the categories and the date of the last backup, in memory, with change
// notification. It reads and writes no file: the store saves it, the backups copy it.
class Collection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Collection)

public:
    // Empty, with the one fallback category.
    explicit Collection(QObject *parent = nullptr);

    const QList<LinkItem> &items() const { return m_items; }
    const QStringList &categories() const { return m_categories; }
    std::optional<Timestamp> lastBackupDate() const { return m_lastBackupDate; }
    // The tombstones of the fiches deleted in the last days.
    const QList<Tombstone> &deleted() const { return m_deleted; }
    // The state as the data file holds it.
    SavedData saved() const { return { m_items, m_categories, m_lastBackupDate, m_deleted }; }

    // Every change below notes the fiches it touches, with their stamps before it. This stamps
    // them in the name of `machine`, counted after `*clock` (see Stamps.h): a fiche changed or
    // added gets a stamp that covers its earlier one and its tombstone, which goes; a fiche
    // removed leaves a tombstone dated `now`. Tombstones past their time go too, their ids added
    // to `expired`. No signal: nothing shown changes. Returns whether anything changed.
    bool stampChanges(const QString &machine, qint64 *clock, Timestamp now, QList<QUuid> *expired = nullptr);
    // Why the fiches the next stamping finds taken out went (see Tombstone::reason); cleared by
    // it. Empty: deleted each on its own.
    void setRemovalReason(const QString &reason) { m_removalReason = reason; }
    const QString &removalReason() const { return m_removalReason; }
    // The host name the tombstones of the fiches taken out carry (Tombstone::machine).
    void setMachineName(const QString &name) { m_machineName = name; }

    // The trash: the tombstones that still hold their fiche.
    // Puts back the fiches of these ids that are in the trash and not in the list, each with its
    // category, added when gone; returns the fiches put back (the next stamping takes their
    // tombstones out).
    QList<LinkItem> restoreFromTrash(const QList<QUuid> &ids);
    // The fiches of these ids leave the trash, their bare tombstones staying; returns the ids.
    QList<QUuid> deleteFromTrash(const QList<QUuid> &ids);
    // Puts these versions of fiches into the trash as they are, each under its own id (none of
    // them in the list), in the name of `machine`, counted after `*clock`, with the removal
    // reason set; and takes those of these ids out of it again, tombstones and all.
    void keepInTrash(const QList<LinkItem> &versions, const QString &machine, qint64 *clock, Timestamp now);
    void takeOutOfTrash(const QList<QUuid> &ids);
    // The fiches deleted before `oldest` leave the trash, their ids added to `expired`.
    bool expireTrash(Timestamp oldest, QList<QUuid> *expired);

    // Drops what was noted: the items came stamped (from the file, or merged from another
    // machine's version).
    void forgetChanges()
    {
        m_changes.clear();
        m_categoriesBefore.reset();
    }
    // What the changes since the last stamping (or forgetChanges) found: the fiches they touched,
    // and the categories before the first of them that changed those (none when unchanged).
    const Stamps::Changes &changes() const { return m_changes; }
    const std::optional<QStringList> &categoriesBefore() const { return m_categoriesBefore; }
    // Whether a change waits to be stamped.
    bool hasChangesToStamp() const { return !m_changes.isEmpty(); }

    // The fiche with this id, or nullptr.
    const LinkItem *item(const QUuid &id) const;

    // Each change below tells whether anything changed, and emits the signals of what did.
    bool addCategory(const QString &name);
    bool addSubCategory(const QString &parent, const QString &name);
    bool renameCategory(const QString &oldName, const QString &newName);
    bool deleteCategory(const QString &name);
    bool toggleFavorite(const QUuid &id);
    // How a fiche taken out leaves: into the trash, or for good (its addition undone).
    enum class Removal { toTrash, forGood };
    // The fiche taken out, if it was there. The id is a copy: a caller's reference into the
    // items would change under it as they shift.
    std::optional<LinkItem> removeItem(QUuid id, Removal how = Removal::toTrash);
    // The fiches of a change whose touched fiches the caller knows, each as it is now (an undo):
    // noted as given, without comparing the whole list.
    void takeBack(QList<LinkItem> items, const QList<std::pair<QUuid, Stamps::Before>> &touched);
    // The fiches of these ids that the changes since the last stamping took out leave for good.
    void leaveForGood(const QList<QUuid> &ids);
    void addItem(const LinkItem &item);
    bool updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
        const std::optional<QString> &notes, LinkKind kind);
    bool addAttachment(const QUuid &itemId, const Attachment &attachment);
    bool removeAttachment(const QUuid &itemId, const QUuid &attachmentId);
    // Gives `keepId` the attachments of `otherId` and its notes after its own, then takes
    // `otherId` out; false (and nothing changed) unless both are there and differ.
    bool mergeItems(const QUuid &keepId, const QUuid &otherId);

    // Every assignment emits, also of the same value.
    void setItems(QList<LinkItem> items);
    void setCategories(QStringList categories);
    void setLastBackupDate(std::optional<Timestamp> date);
    void replaceAll(SavedData data);

    // Locale order (the user's collation, case-sensitive) and code-point order of NFC text.
    static void sortLocale(QStringList &names);
    static void sortCodePoint(QStringList &names);
    // Removes spaces, tabs and other Unicode space separators at both ends, not line breaks.
    static QString trimmedName(const QString &name);

signals:
    void itemsChanged();
    void categoriesChanged();
    void lastBackupDateChanged();

private:
    // The fiche, to change: noted as touched.
    LinkItem *findItem(const QUuid &id);
    void note(const QUuid &id, const std::optional<LinkItem> &before, qsizetype at);
    void rebuildIds();
    // Puts the items of category `from` into `to`, then takes `categories` in locale order.
    void moveItems(const QString &from, const QString &to, QStringList categories);

    QList<LinkItem> m_items;
    // Where each fiche is in m_items: a star click finds its fiche at once, whatever their number.
    QHash<QUuid, qsizetype> m_index;
    QStringList m_categories;
    std::optional<Timestamp> m_lastBackupDate;
    QList<Tombstone> m_deleted;
    Stamps::Changes m_changes;
    std::optional<QStringList> m_categoriesBefore;
    QString m_removalReason;
    QString m_machineName;
};
