#pragma once

// Widget tests: QApplication with the process isolated first, and a check that each test
// leaves no top-level window open.

#include "TestSupport.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace TestSupport
{

// Top-level widgets that are still visible (a test should close what it opened).
inline QWidgetList visibleTopLevels()
{
    QWidgetList visible;
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget *w : all) {
        if (w->isVisible())
            visible.append(w);
    }
    return visible;
}

} // namespace TestSupport

#define VORN_WIDGET_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestSupport::isolateProcess();                                                                                 \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setOrganizationName(QStringLiteral("Vorn"));                                                     \
        QApplication::setApplicationName(QStringLiteral("Vorn"));                                                      \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
