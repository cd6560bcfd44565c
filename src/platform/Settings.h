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
// string, absent: the root of the data folders (see DataFolder) chosen by the user; absent
// means the application-support directory.
inline constexpr char kDataLocation[] = "dataLocation";
// string, made once: the short random id of this installation, which its changes to the data
// are stamped with (see records/Stamps.h).
inline constexpr char kMachineId[] = "machineId";
// int, 30: how many days a deleted fiche stays in the trash ("Conserver les fiches supprimées"),
// one of trashDayChoices(); 0 keeps it for good ("toujours").
inline constexpr char kTrashDays[] = "trashDays";
inline constexpr int kDefaultTrashDays = 30;
inline QList<int> trashDayChoices()
{
    return { 7, 30, 90, 0 };
}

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

// The root the data folders are kept in: the chosen one, or the application-support directory.
QString dataRoot();
// Whether the user chose a root of their own.
bool hasChosenDataRoot();

// Writes the keys for the windows and tells every window that reads a key when it changes, so
// that a preference shows at once. The application makes one and hands it to its windows.
class Notifier final : public QObject
{
    Q_OBJECT
public:
    // Writes a key and tells the windows.
    void setValue(const char *key, const QVariant &value);
    // Removes a key (back to its default) and tells the windows.
    void remove(const char *key);
signals:
    void changed(const QString &key);
};

} // namespace Settings
