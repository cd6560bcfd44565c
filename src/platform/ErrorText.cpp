/*
 * Turns system errors into French sentences, from an errno value directly or from a device's error
 * text. The second way finds the code behind the text, then uses the first.
 */
#include "platform/ErrorText.h"

#include <QHash>

#include <cerrno>

QString ErrorText::system(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return QStringLiteral("accès refusé ; vérifiez les droits sur le fichier ou le dossier");
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("le disque est plein ; libérez de la place puis réessayez");
    case EROFS:
        return QStringLiteral("le disque est en lecture seule ; choisissez un autre emplacement");
    case ENOENT:
        return QStringLiteral("fichier ou dossier introuvable");
    case EEXIST:
        return QStringLiteral("un fichier de ce nom existe déjà");
    case EISDIR:
        return QStringLiteral("c’est un dossier, pas un fichier");
    case ENOTDIR:
        return QStringLiteral("un élément du chemin n’est pas un dossier");
    case ENAMETOOLONG:
        return QStringLiteral("le chemin est trop long");
    case EIO:
        return QStringLiteral("erreur de lecture ou d’écriture du disque ; vérifiez le support");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("trop de fichiers ouverts ; fermez des programmes puis réessayez");
    case ENOMEM:
        return QStringLiteral("mémoire insuffisante");
#ifdef ELOOP
    case ELOOP:
        return QStringLiteral("trop de liens symboliques dans le chemin");
#endif
    case EXDEV:
        return QStringLiteral("déplacement impossible entre deux disques");
    case EBUSY:
        return QStringLiteral("le fichier est utilisé par un autre programme");
    case EFBIG:
        return QStringLiteral("le fichier est trop grand pour ce disque");
    default:
        return QStringLiteral("erreur système %1").arg(code);
    }
}

QString ErrorText::of(const QIODevice &device)
{
    // Built once, at the first call, by asking Qt for the text of codes 1 to 255; 0 is left out
    // because it means success. Should two codes share a text, the higher one wins.
    static const QHash<QString, int> codes = [] {
        QHash<QString, int> byText;
        for (int code = 1; code < 256; ++code)
            byText.insert(qt_error_string(code), code);
        return byText;
    }();
    const QString text = device.errorString();
    const auto it = codes.constFind(text);
    // A text found here leads to its code: that of ENOSPC gives the full-disk sentence. A code
    // without its own case, such as EPIPE, gives "erreur système" and its number instead of the
    // original text.
    return it == codes.cend() ? text : system(it.value());
}
