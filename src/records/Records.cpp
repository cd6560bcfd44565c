/*
 * Gives link kinds and ids their text, and tells whether two fiches hold the same content.
 */
#include "records/Records.h"

QString linkKindText(LinkKind kind)
{
    switch (kind) {
    case LinkKind::url:
        return QStringLiteral("url");
    case LinkKind::file:
        return QStringLiteral("file");
    case LinkKind::directory:
        return QStringLiteral("directory");
    }
    return {};
}

// Searches through linkKindText, so the two directions cannot disagree. The match is exact: "URL"
// gives nullopt.
std::optional<LinkKind> linkKindFromText(QStringView text)
{
    for (LinkKind kind : kAllLinkKinds) {
        if (text == linkKindText(kind))
            return kind;
    }
    return std::nullopt;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool sameContent(const LinkItem &a, const LinkItem &b)
{
    if (a.id != b.id || a.title != b.title || a.path != b.path || a.category != b.category || a.notes != b.notes
        || a.createdAt != b.createdAt || a.isFavorite != b.isFavorite || a.kind != b.kind
        || a.attachments.size() != b.attachments.size())
        return false;
    // The sizes are equal by now, so one index serves both lists. Order counts: the same
    // attachments swapped make the contents differ.
    for (qsizetype i = 0; i < a.attachments.size(); ++i) {
        if (a.attachments[i].id != b.attachments[i].id || a.attachments[i].fileName != b.attachments[i].fileName)
            return false;
    }
    return true;
}
