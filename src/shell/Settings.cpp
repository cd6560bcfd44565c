/*
 * Stores a setting first and then announces its key through the shared Notifier, so listeners can
 * read the new value.
 */
#include "shell/Settings.h"

Settings::Notifier &Settings::Notifier::instance()
{
    static Notifier notifier;
    return notifier;
}

void Settings::setValue(const char *key, const QVariant &value)
{
    const QString name = QString::fromLatin1(key);
    store().setValue(name, value);
    emit Notifier::instance().changed(name);
}
