#pragma once

// The deterministic sequence of store operations shared by the crash driver (which performs
// them until it is killed) and the crash-consistency test (which replays them on a model to
// know what the files may hold after each kill). Step k's operation depends only on the seed,
// k and the shape of the state before it, so both sides plan the same step.

#include "records/LinkStore.h"
#include "records/Records.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace CrashScenario
{

inline quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

inline quint64 hash(quint64 seed, qint64 step, quint64 salt)
{
    return mix(mix(seed ^ (salt << 48)) ^ static_cast<quint64>(step));
}

// The links of each bookmark file the driver imports.
inline constexpr int kBookmarksPerRound = 400;

// The fiches the driver moves between two data folders, each with one attachment.
inline constexpr int kMovedFiches = 12;
inline QByteArray movedContent(int i)
{
    return QByteArray(256 * 1024 + i, char('a' + i));
}

// The data file grows to about this size before deletions bring it down again.
inline constexpr qint64 kNotesBudget = 760 * 1024;
inline constexpr qint64 kWave = 90;

// Source names of attachments; several share a name so that copies get numbered names.
inline const QStringList &sourceNames()
{
    static const QStringList names { QStringLiteral("rapport.pdf"), QStringLiteral("photo.jpg"),
        QStringLiteral("archive.tar.gz"), QStringLiteral("notes"), QStringLiteral("compte rendu.txt"),
        QStringLiteral("été.odt") };
    return names;
}

enum class OpKind {
    addItem,
    attachFile,
    removeAttachment,
    toggleFavorite,
    updateItem,
    deleteItem,
    addCategory,
    deleteCategory,
    backupMark,
    exportArchive,
    emptyTrash,
};

struct Op {
    OpKind kind = OpKind::addItem;
    int item = -1; // index into items
    int attachment = -1; // index into that fiche's attachments
    QString text; // category name or source name
    int notesSize = 0;
};

// What planning looks at: the fiches' attachment counts, their notes and the categories.
struct Shape {
    QList<int> attachmentCounts;
    qint64 notesBytes = 0;
    QStringList categories;
};

inline Shape shapeOf(const QList<LinkItem> &items, const QStringList &categories)
{
    Shape s;
    for (const LinkItem &item : items) {
        s.attachmentCounts.append(int(item.attachments.size()));
        s.notesBytes += item.notes ? item.notes->size() : 0;
    }
    s.categories = categories;
    return s;
}

inline Op plan(quint64 seed, qint64 step, const Shape &s, bool withExport)
{
    const quint64 h = hash(seed, step, 1);
    const int count = int(s.attachmentCounts.size());
    Op op;
    op.item = count > 0 ? int(hash(seed, step, 2) % quint64(count)) : -1;
    const quint64 sizeRoll = hash(seed, step, 3);
    // The first fiches stay small so that kills also hit files of a few KB.
    const bool small = count < 3 || sizeRoll % 2 == 0;
    op.notesSize = small ? int(sizeRoll % 1900) + 100 : int(sizeRoll % 240000) + 100;
    if (count == 0) {
        op.kind = OpKind::addItem;
        return op;
    }
    // Waves: the data file grows towards 1 MB, then most fiches are deleted again and the trash
    // that keeps them emptied, so that kills fall on small and on large files.
    const bool shrinking = step % kWave >= kWave * 2 / 3;
    if (shrinking && h % 100 >= 70 && h % 100 < 85) {
        op.kind = OpKind::emptyTrash;
        return op;
    }
    if (s.notesBytes > kNotesBudget || (shrinking && h % 100 < 70)) {
        op.kind = OpKind::deleteItem;
        return op;
    }
    const int roll = shrinking ? 34 + int(h % 66) : int(h % 100);
    if (roll < 34)
        op.kind = OpKind::addItem;
    else if (roll < 56)
        op.kind = OpKind::attachFile;
    else if (roll < 64)
        op.kind = OpKind::removeAttachment;
    else if (roll < 70)
        op.kind = OpKind::toggleFavorite;
    else if (roll < 78)
        op.kind = OpKind::updateItem;
    else if (roll < 85)
        op.kind = OpKind::deleteItem;
    else if (roll < 89)
        op.kind = OpKind::addCategory;
    else if (roll < 91)
        op.kind = OpKind::deleteCategory;
    else if (roll < 96 || !withExport)
        op.kind = OpKind::backupMark;
    else
        op.kind = OpKind::exportArchive;

    if (op.kind == OpKind::attachFile)
        op.text = sourceNames().at(int(hash(seed, step, 4) % quint64(sourceNames().size())));
    if (op.kind == OpKind::removeAttachment) {
        // The first fiche with attachments from the chosen one onwards.
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i) {
            const int at = (op.item + i) % count;
            if (s.attachmentCounts.at(at) > 0)
                found = at;
        }
        if (found < 0) {
            op.kind = OpKind::addItem;
        } else {
            op.item = found;
            op.attachment = int(hash(seed, step, 5) % quint64(s.attachmentCounts.at(found)));
        }
    }
    if (op.kind == OpKind::addCategory)
        op.text = QStringLiteral("Catégorie %1").arg(hash(seed, step, 6) % 6);
    if (op.kind == OpKind::deleteCategory) {
        if (s.categories.isEmpty())
            op.kind = OpKind::addItem;
        else
            op.text = s.categories.at(int(hash(seed, step, 7) % quint64(s.categories.size())));
    }
    return op;
}

inline QUuid idFor(quint64 seed, qint64 step)
{
    const quint64 a = hash(seed, step, 8);
    const quint64 b = hash(seed, step, 9);
    return QUuid(uint(a >> 32), ushort(a >> 16), ushort(a), uchar(b >> 56), uchar(b >> 48), uchar(b >> 40),
        uchar(b >> 32), uchar(b >> 24), uchar(b >> 16), uchar(b >> 8), uchar(b));
}

inline QString notesFor(quint64 seed, qint64 step, int size)
{
    static const QString unit = QStringLiteral("<p>Note « détaillée » n°%1 — café, été, naïve.</p>");
    QString text = QStringLiteral("<html><body>");
    const QString piece = unit.arg(hash(seed, step, 10) % 1000);
    while (text.size() < size)
        text += piece;
    return text + QStringLiteral("</body></html>");
}

inline Timestamp timeFor(qint64 step)
{
    return Timestamp::fromReferenceSeconds(800000000.0 + double(step) * 1.25);
}

// The fiche that step k adds.
inline LinkItem newItem(quint64 seed, qint64 step, const Op &op, const QStringList &categories)
{
    LinkItem item;
    item.id = idFor(seed, step);
    item.title = QStringLiteral("Fiche %1").arg(step);
    const bool web = hash(seed, step, 11) % 2 == 0;
    item.path = web ? QStringLiteral("https://exemple.fr/page/%1").arg(step)
                    : QStringLiteral("/home/utilisateur/Documents/doc-%1.pdf").arg(step);
    item.kind = web ? LinkKind::url : LinkKind::file;
    item.category = categories.isEmpty() ? fallbackCategory()
                                         : categories.at(int(hash(seed, step, 12) % quint64(categories.size())));
    item.notes = notesFor(seed, step, op.notesSize);
    item.createdAt = timeFor(step);
    return item;
}

// The bytes of the source file that step k attaches: mostly small, now and then a few MB.
inline QByteArray attachmentContent(quint64 seed, qint64 step)
{
    const quint64 h = hash(seed, step, 13);
    const qsizetype size = h % 10 == 0 ? qsizetype(h % (3 << 20)) : qsizetype(h % (160 << 10));
    QByteArray bytes(size, Qt::Uninitialized);
    quint64 x = h;
    for (qsizetype i = 0; i < size; i += 8) {
        x = mix(x);
        for (qsizetype j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = char(x >> (8 * j));
    }
    return bytes;
}

inline QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

inline QString updatedTitle(qint64 step)
{
    return QStringLiteral("Fiche modifiée au pas %1").arg(step);
}

} // namespace CrashScenario
