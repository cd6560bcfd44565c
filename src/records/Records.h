#pragma once

#include "records/Timestamp.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>

// The kind of target an item points to. The edit form's buttons carry the values as their ids.
enum class LinkKind { url, file, directory };

inline constexpr std::array kAllLinkKinds { LinkKind::url, LinkKind::file, LinkKind::directory };

QString linkKindText(LinkKind kind);
std::optional<LinkKind> linkKindFromText(QStringView text);

// A file attached to a fiche: a copy inside Vorn's attachments folder.
struct Attachment {
    QUuid id;
    QString fileName;
    QString filePath;

    friend bool operator==(const Attachment &, const Attachment &) = default;
};

// Which changes a version of a fiche grew from: for each machine that changed it (by the short
// id of its installation), the count the machine gave its last change (see Stamps.h). Empty for
// a fiche no stamping Vorn has changed.
using VersionStamp = QMap<QString, qint64>;

// A fiche.
struct LinkItem {
    QUuid id;
    QString title;
    QString path;
    QString category;
    std::optional<QString> notes;
    Timestamp createdAt;
    bool isFavorite = false;
    QList<Attachment> attachments;
    LinkKind kind = LinkKind::url;
    VersionStamp stamp;

    friend bool operator==(const LinkItem &, const LinkItem &) = default;
};
// Both move as plain bytes, so a growing list of fiches is reallocated in place, never
// copied beside itself.
Q_DECLARE_TYPEINFO(Attachment, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(LinkItem, Q_RELOCATABLE_TYPE);

// What a deleted fiche leaves in the data file for a while: its id, the stamp of its deletion
// and when it went. A version of the fiche that the stamp covers is one the deletion saw.
// While the fiche is in the trash, the tombstone also holds it as it was deleted; the bare
// tombstone stays after, for the other machines (see Stamps::kTombstoneDays).
struct Tombstone {
    QUuid id;
    VersionStamp stamp;
    Timestamp at;
    // The fiche as deleted, while it is in the trash.
    std::optional<LinkItem> item = std::nullopt;
    // The host name of the machine it was deleted on; empty when not known.
    QString machine = {};
    // Why it went when not by a deletion of its own ("Remplacées par la restauration du …"):
    // the tombstones of one reason and one date are one entry of the trash.
    QString reason = {};

    friend bool operator==(const Tombstone &, const Tombstone &) = default;
};
Q_DECLARE_TYPEINFO(Tombstone, Q_RELOCATABLE_TYPE);

// The last restore made on any machine sharing the data file: it replaced every fiche there.
// Each later save keeps it, so that another machine can tell it from a change of its fiches.
struct RestoreMark {
    QUuid id;
    Timestamp at;

    friend bool operator==(const RestoreMark &, const RestoreMark &) = default;
};

// The root of the data file.
struct SavedData {
    QList<LinkItem> items;
    QStringList categories;
    std::optional<Timestamp> lastBackupDate;
    // The fiches deleted in the last days (see Stamps::kTombstoneDays), oldest first.
    QList<Tombstone> deleted = {};
    // Whether it comes from a writer that stamps its changes: every state of this program; a
    // file only when it carries the marker such writers put in it.
    bool stamped = true;
    // Set by the store's saves after a restore (see RestoreMark); a root key of its own.
    std::optional<RestoreMark> restore = std::nullopt;

    friend bool operator==(const SavedData &, const SavedData &) = default;
};

// The fallback category: the initial list and where fiches of a deleted category go.
inline QString fallbackCategory()
{
    return QStringLiteral("Sans catégorie");
}

// Whether two fiches are the same but for the paths at which their attachments are recorded
// (each machine records its own) and their stamps.
bool sameContent(const LinkItem &a, const LinkItem &b);

// Identifiers in files: 36 characters, upper case.
QString uuidText(const QUuid &id);
