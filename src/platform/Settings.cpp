/*
 * Looks up the data root afresh on each call, and follows each key write or removal with a change
 * signal.
 */
#include "platform/Settings.h"

#include "platform/Paths.h"

QString Settings::dataRoot()
{
    const QString chosen = store().value(QString::fromLatin1(kDataLocation)).toString();
    // An absent key and a stored empty string both give the default.
    return chosen.isEmpty() ? Paths::applicationSupportDirectory() : chosen;
}

bool Settings::hasChosenDataRoot()
{
    return !store().value(QString::fromLatin1(kDataLocation)).toString().isEmpty();
}

void Settings::Notifier::setValue(const char *key, const QVariant &value)
{
    const QString name = QString::fromLatin1(key);
    store().setValue(name, value);
    // Emitted after the store is updated, even when the value is unchanged.
    emit changed(name);
}

void Settings::Notifier::remove(const char *key)
{
    const QString name = QString::fromLatin1(key);
    store().remove(name);
    emit changed(name);
}
