/*
 * Turns libzip failures into French sentences for the user. The overload taking a zip_error_t
 * holds the mapping; the others fetch or build such an error from an archive handle, an open entry
 * or a bare code and pass it on. Codes with the same remedy share one sentence, and input or
 * output failures give way to the operating system's own reason when libzip kept one.
 */
#include "backups/ZipSupport.h"

#include "platform/ErrorText.h"

QString ZipSupport::libzipError(const zip_error_t *error)
{
    // Read up front, but used only by the input and output group below; for other codes this
    // number may be a zlib error or mean nothing.
    const int system = zip_error_code_system(error);
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("ce fichier n’est pas une archive ZIP ; choisissez une sauvegarde .vornbackup");
    case ZIP_ER_INCONS:
        return QStringLiteral("l’archive est incohérente ou endommagée ; essayez une autre sauvegarde");
    case ZIP_ER_CRC:
        return QStringLiteral("le contenu de l’archive est endommagé (somme de contrôle incorrecte) ; "
                              "essayez une autre sauvegarde");
    case ZIP_ER_EOF:
        return QStringLiteral("l’archive est tronquée ; sa copie a peut-être été interrompue");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return QStringLiteral("les données compressées de l’archive sont endommagées ; essayez une autre sauvegarde");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("l’archive utilise une méthode de compression que Vorn ne lit pas");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("l’archive est chiffrée ; Vorn ne lit que des archives non chiffrées");
    case ZIP_ER_MULTIDISK:
        return QStringLiteral("les archives en plusieurs parties ne sont pas prises en charge");
    case ZIP_ER_MEMORY:
        return QStringLiteral("mémoire insuffisante ; fermez des programmes puis réessayez");
    case ZIP_ER_CANCELLED:
        return QStringLiteral("opération annulée");
    case ZIP_ER_NOENT:
        return QStringLiteral("fichier introuvable");
    case ZIP_ER_EXISTS:
        return QStringLiteral("un fichier de ce nom existe déjà");
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_OPEN:
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_REMOVE:
    case ZIP_ER_TELL:
        // Without a system code of the right type, a generic disk message is used.
        if (zip_error_system_type(error) == ZIP_ET_SYS && system != 0)
            return ErrorText::system(system);
        return QStringLiteral("erreur de lecture ou d’écriture ; vérifiez le disque et réessayez");
    default:
        return QStringLiteral("erreur d’archive %1").arg(zip_error_code_zip(error));
    }
}

QString ZipSupport::libzipError(zip_t *archive)
{
    return libzipError(zip_get_error(archive));
}

// For failures that leave no handle to ask, such as a refused zip_open.
QString ZipSupport::libzipError(int code)
{
    zip_error_t error;
    // For codes that carry a system error, libzip copies the current errno here, so nothing that
    // changes errno should run between the failure and this call.
    zip_error_init_with_code(&error, code);
    const QString text = libzipError(&error);
    zip_error_fini(&error);
    return text;
}

QString ZipSupport::libzipError(zip_file_t *file)
{
    return libzipError(zip_file_get_error(file));
}
