/*
 * Holds the fiches and categories in memory, and records what changes so that it can be stamped
 * later. Edits go through findItem() or note(), which keep each fiche's state from before its
 * first change in m_changes. stampChanges() then settles that record: a fiche still present gets a
 * new stamp, one that has gone leaves a tombstone in m_deleted. A tombstone that still carries its
 * fiche is an entry of the trash. m_index maps an id to its position in m_items, so code that
 * shifts positions must call rebuildIds() before the next lookup.
 */
#include "records/Collection.h"

#include "records/NotesConversion.h"

#include <QCollator>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

// Tabs and Unicode space separators count, the no-break space included; line breaks don't.
bool isTrimmable(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

Collection::Collection(QObject *parent)
    : QObject(parent)
    , m_categories { fallbackCategory() }
{
}

// The pointer leads into m_items: it holds only until the list next changes.
const LinkItem *Collection::item(const QUuid &id) const
{
    const qsizetype at = m_index.value(id, -1);
    return at < 0 ? nullptr : &m_items.at(at);
}

LinkItem *Collection::findItem(const QUuid &id)
{
    const qsizetype at = m_index.value(id, -1);
    if (at < 0)
        return nullptr;
    // The copy is taken before the caller gets a writable pointer, as nothing can recover the old
    // values afterwards. Use item() for plain reading, or the fiche will be stamped as changed.
    note(id, m_items.at(at), at);
    return &m_items[at];
}

void Collection::note(const QUuid &id, const std::optional<LinkItem> &before, qsizetype at)
{
    // The first state noted wins: after two edits in a row, the record still holds the fiche as it
    // was before both. An empty `before` with -1 means the fiche didn't exist.
    if (!m_changes.contains(id))
        m_changes.insert(id, Stamps::Before { before, at });
}

// Returns whether the purge or a change altered anything. Both the category snapshot and the
// removal reason are consumed here, even when no fiche changed, so neither leaks into the next
// round.
bool Collection::stampChanges(const QString &machine, qint64 *clock, Timestamp now, QList<QUuid> *expired)
{
    bool changed = Stamps::purge(m_deleted, now, expired);
    m_categoriesBefore.reset();
    const QString reason = std::exchange(m_removalReason, QString());
    if (m_changes.isEmpty())
        return changed;
    // Each fiche's tombstone looked up once (the first of an id a hand-edited file names twice):
    // a restore that replaces a whole collection touches every fiche.
    QHash<QUuid, qsizetype> tombstones;
    tombstones.reserve(m_deleted.size());
    for (qsizetype t = m_deleted.size() - 1; t >= 0; --t)
        tombstones.insert(m_deleted[t].id, t);
    // One mark for each tombstone. Removing them at once would shift the positions held in
    // `tombstones`, so they are only marked here and removed together after the loop.
    std::vector<char> dropped(size_t(m_deleted.size()), 0);
    bool anyDropped = false;
    // Hands out an id's tombstone once and marks it for removal, since its stamp is carried on by
    // whatever replaces it.
    const auto takeTombstone = [&](const QUuid &id) -> const Tombstone * {
        const qsizetype t = tombstones.value(id, -1);
        if (t < 0 || dropped[size_t(t)])
            return nullptr;
        dropped[size_t(t)] = 1;
        anyDropped = true;
        return &m_deleted[t];
    };
    // New tombstones wait here: appended to m_deleted now, they would have no mark in `dropped`.
    QList<Tombstone> added;
    for (auto change = m_changes.cbegin(); change != m_changes.cend(); ++change) {
        const QUuid &id = change.key();
        const qsizetype at = m_index.value(id, -1);
        if (at >= 0) {
            LinkItem &item = m_items[at];
            // The new stamp builds on the earlier version, the present one and any tombstone, so a
            // fiche back from the trash also takes its deletion into account.
            VersionStamp stamp = Stamps::joined(change.value().stamp(), item.stamp);
            if (const Tombstone *tombstone = takeTombstone(id))
                stamp = Stamps::joined(stamp, tombstone->stamp);
            item.stamp = Stamps::bumped(stamp, machine, clock);
            changed = true;
        } else if (change.value().item) {
            // The fiche existed and is gone. One both added and removed since the last stamping
            // matches neither branch and leaves no trace.
            const Stamps::Before &before = change.value();
            VersionStamp stamp = before.item->stamp;
            if (const Tombstone *tombstone = takeTombstone(id))
                stamp = Stamps::joined(stamp, tombstone->stamp);
            Tombstone gone { id, Stamps::bumped(stamp, machine, clock), now };
            // Without this the tombstone records only the deletion, and restoreFromTrash() has
            // nothing to bring back.
            if (before.toTrash) {
                gone.item = before.item;
                gone.machine = m_machineName;
                gone.reason = reason;
            }
            added.append(std::move(gone));
            changed = true;
        }
    }
    if (anyDropped) {
        size_t t = 0;
        // The predicate counts along with the list, which works because removeIf visits the
        // elements in order, once each. With marks 0, 1, 0, the second tombstone goes.
        m_deleted.removeIf([&](const Tombstone &) { return dropped[t++] != 0; });
    }
    m_deleted.append(std::move(added));
    m_changes.clear();
    return changed;
}

// --- the trash ---------------------------------------------------------------------------

QList<LinkItem> Collection::restoreFromTrash(const QList<QUuid> &ids)
{
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    QList<LinkItem> back;
    QSet<QString> known(m_categories.cbegin(), m_categories.cend());
    QStringList categories = m_categories;
    for (const Tombstone &tombstone : std::as_const(m_deleted)) {
        // Skips emptied tombstones and ids already live. As m_index is updated within the loop, a
        // second tombstone of the same id is skipped too.
        if (!tombstone.item || !wanted.contains(tombstone.id) || m_index.contains(tombstone.id))
            continue;
        LinkItem item = *tombstone.item;
        if (item.category.isEmpty())
            item.category = fallbackCategory();
        // The category may have been deleted since; it is added again, once, however many fiches
        // name it.
        if (!known.contains(item.category)) {
            known.insert(item.category);
            categories.append(item.category);
        }
        note(item.id, std::nullopt, -1);
        m_index.insert(item.id, m_items.size());
        m_items.append(item);
        back.append(std::move(item));
    }
    if (back.isEmpty())
        return back;
    emit itemsChanged();
    if (categories.size() != m_categories.size()) {
        sortLocale(categories);
        setCategories(std::move(categories));
    }
    return back;
}

QList<QUuid> Collection::deleteFromTrash(const QList<QUuid> &ids)
{
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    QList<QUuid> gone;
    for (Tombstone &tombstone : m_deleted) {
        if (tombstone.item && wanted.contains(tombstone.id)) {
            // Only the content goes. The tombstone keeps its id and stamp, so the deletion itself
            // stays on record.
            tombstone.item.reset();
            gone.append(tombstone.id);
        }
    }
    return gone;
}

void Collection::keepInTrash(const QList<LinkItem> &versions, const QString &machine, qint64 *clock, Timestamp now)
{
    // Adds trash entries directly, without going through m_changes or looking at m_index, so the
    // id may well be that of a live fiche.
    for (const LinkItem &version : versions)
        m_deleted.append({ version.id, Stamps::bumped(version.stamp, machine, clock), now, version, m_machineName,
            m_removalReason });
}

void Collection::takeOutOfTrash(const QList<QUuid> &ids)
{
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    // Unlike deleteFromTrash(), this removes whole tombstones. One whose fiche is live again
    // stays, for stampChanges() to take up its stamp.
    m_deleted.removeIf([&](const Tombstone &t) { return wanted.contains(t.id) && !m_index.contains(t.id); });
}

bool Collection::expireTrash(Timestamp oldest, QList<QUuid> *expired)
{
    bool changed = false;
    for (Tombstone &tombstone : m_deleted) {
        // A tombstone dated exactly `oldest` is kept. Emptied ones are passed over, so an id isn't
        // reported again on a later call.
        if (tombstone.item && tombstone.at < oldest) {
            tombstone.item.reset();
            if (expired)
                expired->append(tombstone.id);
            changed = true;
        }
    }
    return changed;
}

void Collection::rebuildIds()
{
    m_index.clear();
    m_index.reserve(m_items.size());
    // The first of an id a hand-edited file names twice, as a walk from the start finds it.
    for (qsizetype i = m_items.size() - 1; i >= 0; --i)
        m_index.insert(m_items.at(i).id, i);
}

// --- whole state -------------------------------------------------------------------------

void Collection::setItems(QList<LinkItem> items)
{
    // The comparison needs the old list, so it comes before the move.
    Stamps::addChanges(m_items, items, &m_changes);
    m_items = std::move(items);
    rebuildIds();
    emit itemsChanged();
}

void Collection::setCategories(QStringList categories)
{
    // Keeps the list as it was before the first real change; later calls leave it alone until
    // stampChanges() clears it.
    if (!m_categoriesBefore && categories != m_categories)
        m_categoriesBefore = m_categories;
    m_categories = std::move(categories);
    emit categoriesChanged();
}

void Collection::setLastBackupDate(std::optional<Timestamp> date)
{
    m_lastBackupDate = date;
    emit lastBackupDateChanged();
}

void Collection::replaceAll(SavedData data)
{
    // Going through the setters records the differences from the current state and emits the three
    // signals. The tombstones are replaced after them.
    setItems(std::move(data.items));
    setCategories(std::move(data.categories));
    setLastBackupDate(data.lastBackupDate);
    m_deleted = std::move(data.deleted);
}

// --- names and orders --------------------------------------------------------------------

QString Collection::trimmedName(const QString &name)
{
    // Two bounds close in from the ends: for a tab, a space, "Cours" and two spaces, begin stops
    // at 2 and end at 7, leaving five characters. A blank name makes them meet and gives "".
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isTrimmable(name.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(name.at(end - 1)))
        --end;
    return name.mid(begin, end - begin);
}

void Collection::sortLocale(QStringList &names)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    // Digits compare one by one, so "10" comes before "2". The sort is stable: names the collator
    // holds equal keep their order.
    collator.setNumericMode(false);
    std::stable_sort(
        names.begin(), names.end(), [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
}

void Collection::sortCodePoint(QStringList &names)
{
    // The key is worked out once per name rather than at each comparison. Normalising makes a
    // composed and a decomposed "é" sort alike, while the name itself is kept as written.
    struct Keyed {
        QList<uint> key;
        QString name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(names.size()));
    for (const QString &name : std::as_const(names))
        keyed.push_back({ name.normalized(QString::NormalizationForm_C).toUcs4(), name });
    // Plain code point order ignores the language: "Zoo" (0x5A) comes before "alpha" (0x61).
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = std::move(keyed[static_cast<size_t>(i)].name);
}

// --- categories --------------------------------------------------------------------------

bool Collection::addCategory(const QString &name)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty() || m_categories.contains(trimmed))
        return false;
    QStringList categories = m_categories;
    categories.append(trimmed);
    sortLocale(categories);
    setCategories(std::move(categories));
    return true;
}

bool Collection::addSubCategory(const QString &parent, const QString &name)
{
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return false;
    // A subcategory is just a longer name in the same flat list: "Cours" and "Maths" give "Cours /
    // Maths". Duplicates are therefore checked on the full name.
    const QString full = parent + QStringLiteral(" / ") + trimmed;
    if (m_categories.contains(full))
        return false;
    QStringList categories = m_categories;
    categories.append(full);
    sortCodePoint(categories);
    setCategories(std::move(categories));
    return true;
}

bool Collection::renameCategory(const QString &oldName, const QString &newName)
{
    const QString trimmed = trimmedName(newName);
    if (trimmed.isEmpty())
        return false;
    QStringList categories = m_categories;
    const qsizetype index = categories.indexOf(oldName);
    if (index >= 0)
        categories[index] = trimmed;
    // Fiches are moved even if the old name isn't in the list. Names are compared whole, so "Cours
    // / Maths" stays as it is when "Cours" is renamed.
    moveItems(oldName, trimmed, std::move(categories));
    return true;
}

bool Collection::deleteCategory(const QString &name)
{
    QStringList categories = m_categories;
    categories.removeAll(name);
    // The fiches aren't deleted with their category: they move to the fallback one.
    moveItems(name, fallbackCategory(), std::move(categories));
    return true;
}

void Collection::moveItems(const QString &from, const QString &to, QStringList categories)
{
    bool itemsTouched = false;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).category == from) {
            // Must come before the assignment below, or the record would hold the new category as
            // the old one.
            note(m_items.at(i).id, m_items.at(i), i);
            m_items[i].category = to;
            itemsTouched = true;
        }
    }
    if (itemsTouched)
        emit itemsChanged();
    sortLocale(categories);
    setCategories(std::move(categories));
}

// --- items ------------------------------------------------------------------------------

bool Collection::toggleFavorite(const QUuid &id)
{
    LinkItem *item = findItem(id);
    if (!item)
        return false;
    item->isFavorite = !item->isFavorite;
    emit itemsChanged();
    return true;
}

// The id is taken by value: a reference into the fiche being removed would dangle after takeAt().
std::optional<LinkItem> Collection::removeItem(QUuid id, Removal how)
{
    const qsizetype at = m_index.value(id, -1);
    if (at < 0)
        return std::nullopt;
    LinkItem removed = m_items.takeAt(at);
    note(id, removed, at);
    // The entry surely exists, as note() has just made sure of it. Clearing the flag keeps the
    // content out of the trash.
    if (how == Removal::forGood)
        m_changes[id].toTrash = false;
    // A hand-edited file can name one id twice: every fiche of that id goes.
    m_items.removeIf([&](const LinkItem &i) { return i.id == id; });
    rebuildIds();
    emit itemsChanged();
    return removed;
}

void Collection::takeBack(QList<LinkItem> items, const QList<std::pair<QUuid, Stamps::Before>> &touched)
{
    // The caller supplies the earlier states because the list is replaced whole, with no
    // comparison as in setItems(). States already noted still win.
    for (const auto &[id, before] : touched)
        note(id, before.item, before.at);
    m_items = std::move(items);
    rebuildIds();
    emit itemsChanged();
}

void Collection::leaveForGood(const QList<QUuid> &ids)
{
    for (const QUuid &id : ids) {
        const auto found = m_changes.find(id);
        // Applies to fiches removed since the last stamping; a live one, or one already stamped,
        // is left alone.
        if (found != m_changes.end() && !m_index.contains(id))
            found->toTrash = false;
    }
}

void Collection::addItem(const LinkItem &item)
{
    // For an id already in the list, nothing is noted and the index keeps pointing to the first
    // fiche.
    if (!m_index.contains(item.id))
        note(item.id, std::nullopt, -1);
    m_items.append(item);
    if (!m_index.contains(item.id))
        m_index.insert(item.id, m_items.size() - 1);
    emit itemsChanged();
}

bool Collection::updateItem(const QUuid &id, const QString &title, const QString &path, const QString &category,
    const std::optional<QString> &notes, LinkKind kind)
{
    LinkItem *item = findItem(id);
    if (!item)
        return false;
    item->title = title;
    item->path = path;
    item->category = category;
    item->notes = notes;
    item->kind = kind;
    emit itemsChanged();
    return true;
}

bool Collection::addAttachment(const QUuid &itemId, const Attachment &attachment)
{
    LinkItem *item = findItem(itemId);
    if (!item)
        return false;
    item->attachments.append(attachment);
    emit itemsChanged();
    return true;
}

bool Collection::removeAttachment(const QUuid &itemId, const QUuid &attachmentId)
{
    LinkItem *item = findItem(itemId);
    if (!item)
        return false;
    // True tells that the fiche exists, not that an attachment matched.
    item->attachments.removeIf([&](const Attachment &a) { return a.id == attachmentId; });
    emit itemsChanged();
    return true;
}

bool Collection::mergeItems(const QUuid &keepId, const QUuid &otherId)
{
    if (keepId == otherId)
        return false;
    LinkItem *keep = findItem(keepId);
    // findItem() rather than item(): the fiche about to vanish must be noted too, so that
    // stampChanges() leaves a tombstone for it.
    const LinkItem *other = findItem(otherId);
    if (!keep || !other)
        return false;
    keep->attachments.append(other->attachments);
    // Notes are joined as editable text, then turned back into HTML: "A" and "B" become "A", a
    // blank line, "B". If the other fiche has none, the kept notes aren't rewritten.
    const QString own = keep->notes ? htmlToEditableText(*keep->notes) : QString();
    const QString added = other->notes ? htmlToEditableText(*other->notes) : QString();
    if (!added.isEmpty())
        keep->notes = notesToHTML(own.isEmpty() ? added : own + QStringLiteral("\n\n") + added);
    // Comes last, as both pointers lead into m_items and removal moves its elements.
    m_items.removeIf([&](const LinkItem &i) { return i.id == otherId; });
    rebuildIds();
    emit itemsChanged();
    return true;
}
