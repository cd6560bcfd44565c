#include "platform/ui/FrenchTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>

namespace
{

// Texts that Qt moved to a new context (QFileIconProvider became QAbstractFileIconProvider in
// Qt 6) after the French catalogue was last brought up to date.
class MissingQtFrench final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (!context || !sourceText || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const struct {
            const char *source;
            const char *french;
        } kTexts[] = {
            { "Folder", "Dossier" },
            { "File Folder", "Dossier de fichiers" },
            { "Drive", "Lecteur" },
            { "Shortcut", "Raccourci" },
            { "Alias", "Alias" },
            { "Unknown", "Inconnu" },
        };
        for (const auto &text : kTexts) {
            if (std::strcmp(sourceText, text.source) == 0)
                return QString::fromUtf8(text.french);
        }
        return {};
    }
};

} // namespace

bool installFrenchTranslations(QCoreApplication &app)
{
    // Sizes, numbers and dates in French too, in Vorn's windows and in Qt's own (the calendar,
    // the file panel's columns), whatever the system's locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Both belong to the application and live as long as it does.
    auto *qtBase = new QTranslator(&app);
    const bool found = qtBase->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"),
        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (found)
        QCoreApplication::installTranslator(qtBase);
    else
        delete qtBase;
    // Installed last, so asked first; it answers only for its own few texts.
    QCoreApplication::installTranslator(new MissingQtFrench(&app));
    return found;
}
