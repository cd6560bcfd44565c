/*
 * Converts between the stored kinds and the form's choices, and labels both. The switches carry no
 * default, so a value outside the enumerators falls through to the return after them.
 */
#include "detail/LinkType.h"

QString linkTypeLabel(LinkType type)
{
    switch (type) {
    case LinkType::url:
        return QStringLiteral("Lien Internet");
    case LinkType::file:
        return QStringLiteral("Fichier local");
    case LinkType::directory:
        return QStringLiteral("Dossier");
    }
    return {};
}

// Matches by name rather than by cast, so reordering either enum changes no result.
LinkType linkTypeOf(LinkKind kind)
{
    switch (kind) {
    case LinkKind::url:
        return LinkType::url;
    case LinkKind::file:
        return LinkType::file;
    case LinkKind::directory:
        return LinkType::directory;
    }
    return LinkType::url;
}

LinkKind linkKindOf(LinkType type)
{
    switch (type) {
    case LinkType::url:
        return LinkKind::url;
    case LinkType::file:
        return LinkKind::file;
    case LinkType::directory:
        return LinkKind::directory;
    }
    return LinkKind::url;
}

QString linkKindLabel(LinkKind kind)
{
    return linkTypeLabel(linkTypeOf(kind));
}
