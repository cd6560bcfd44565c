#include "platform/Settings.h"

void Settings::Notifier::setValue(const char *key, const QVariant &value)
{
    const QString name = QString::fromLatin1(key);
    store().setValue(name, value);
    emit changed(name);
}
