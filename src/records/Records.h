#pragma once

#include "records/Timestamp.h"

#include <QList>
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

    friend bool operator==(const LinkItem &, const LinkItem &) = default;
};
// Both move as plain bytes, so a growing list of fiches is reallocated in place, never
// copied beside itself.
Q_DECLARE_TYPEINFO(Attachment, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(LinkItem, Q_RELOCATABLE_TYPE);

// One save of the collection, as a data file names it: a random id, and one more than the
// highest generation of the saves it grew from.
struct RevisionMark {
    QUuid id;
    qint64 generation = 0;

    friend bool operator==(const RevisionMark &, const RevisionMark &) = default;
};

// Which save a data file holds, and the saves it grew from (see Revisions.h): what lets two
// machines sharing the file through a sync engine tell a version built on their own from one
// made beside it, and find the state both started from.
struct Revision {
    RevisionMark mark;
    // Newest first, at most Revisions::kMaxAncestors.
    QList<RevisionMark> ancestors;

    friend bool operator==(const Revision &, const Revision &) = default;
};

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
    // Set by the store's saves of the data file only; absent elsewhere (backups, snapshots) and
    // in files written before it existed.
    std::optional<Revision> revision = std::nullopt;
    // Set by the store's saves after a restore (see RestoreMark); a root key of its own.
    std::optional<RestoreMark> restore = std::nullopt;

    friend bool operator==(const SavedData &, const SavedData &) = default;
};

// The fallback category: the initial list and where fiches of a deleted category go.
inline QString fallbackCategory()
{
    return QStringLiteral("Sans catégorie");
}

// Identifiers in files: 36 characters, upper case.
QString uuidText(const QUuid &id);
