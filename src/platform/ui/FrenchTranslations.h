#pragma once

class QCoreApplication;

// Qt's own texts (standard buttons, context menus, the file panels) in French whatever the
// desktop's language: Qt's "qtbase" French catalogue, plus the few texts that Qt 6.4's catalogue
// lacks, such as the file panel's "Folder". Call it once the application exists and before any
// window or dialog does. It also makes French the default locale, so that sizes, numbers and
// dates are written in French everywhere. Returns whether Qt's catalogue was found.
bool installFrenchTranslations(QCoreApplication &app);
