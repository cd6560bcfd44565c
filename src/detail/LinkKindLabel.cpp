/*
 * A switch picks the French text; a value outside its three cases gives a null string.
 */
#include "detail/LinkKindLabel.h"

QString linkKindLabel(LinkKind kind)
{
    switch (kind) {
    case LinkKind::url:
        return QStringLiteral("Lien Internet");
    case LinkKind::file:
        return QStringLiteral("Fichier local");
    case LinkKind::directory:
        return QStringLiteral("Dossier");
    }
    return {};
}
