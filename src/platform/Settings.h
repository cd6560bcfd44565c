#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The user-defaults keys, their types and defaults. Organisation and application "Vorn".
namespace Settings
{

inline constexpr char kAskDeleteConfirmation[] = "askDeleteConfirmation"; // bool, true
inline constexpr char kWarnOldBackup[] = "warnOldBackup"; // bool, true
inline constexpr char kBackupReminderDay[] = "backupReminderDay"; // string, "Lundi"
inline constexpr char kNoteFontName[] = "noteFontName"; // string, "Helvetica"
inline constexpr char kNoteFontSize[] = "noteFontSize"; // double, 16
inline constexpr char kSortOrder[] = "sortOrder"; // string, "Plus récent d'abord"
inline constexpr char kSearchDocumentContent[] = "searchDocumentContent"; // bool, true

inline QString defaultNoteFontName()
{
    return QStringLiteral("Helvetica");
}
inline constexpr double kDefaultNoteFontSize = 16.0;

inline QStringList reminderDays()
{
    return { QStringLiteral("Lundi"), QStringLiteral("Mardi"), QStringLiteral("Mercredi"), QStringLiteral("Jeudi"),
        QStringLiteral("Vendredi"), QStringLiteral("Samedi"), QStringLiteral("Dimanche") };
}

inline QStringList noteFonts()
{
    return { QStringLiteral("Helvetica"), QStringLiteral("Times New Roman"), QStringLiteral("Georgia"),
        QStringLiteral("Courier New"), QStringLiteral("Arial") };
}

// The settings store of the application ("Vorn"/"Vorn", native format).
inline QSettings store()
{
    return QSettings(QStringLiteral("Vorn"), QStringLiteral("Vorn"));
}

// Writes the keys for the windows and tells every window that reads a key when it changes, so
// that a preference shows at once. The application makes one and hands it to its windows.
class Notifier final : public QObject
{
    Q_OBJECT
public:
    // Writes a key and tells the windows.
    void setValue(const char *key, const QVariant &value);
signals:
    void changed(const QString &key);
};

} // namespace Settings
