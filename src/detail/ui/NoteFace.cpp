/*
 * Resolves a requested font family to one that is installed, and falls back to the system's
 * general font otherwise.
 */
#include "detail/ui/NoteFace.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

QString resolvedNoteFamily(const QString &family)
{
    if (!family.isEmpty()) {
        const QString resolved = QFontInfo(QFont(family)).family();
        if (!resolved.isEmpty() && QFontDatabase::hasFamily(resolved))
            return resolved;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
