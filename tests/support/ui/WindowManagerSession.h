#pragma once

// Keyboard flows are driven as a user drives them: on an X server of the test's own (Xvfb, on
// a display no one else uses) under a real window manager (openbox), which decides, as on a
// desktop, which window is active and where the keyboard goes when a dialog closes.

#include "WidgetTestSupport.h"
#include "platform/ui/FrenchTranslations.h"

#include <QLocale>
#include <QProcess>
#include <QString>

#include <memory>

namespace TestSupport
{

class WindowManagerSession
{
public:
    // Starts Xvfb and openbox and points this process at them (DISPLAY, QT_QPA_PLATFORM=xcb).
    // Make it before the QApplication. When Xvfb cannot start, the process is left on the
    // offscreen platform and skipReason() says why.
    WindowManagerSession();
    ~WindowManagerSession();
    WindowManagerSession(const WindowManagerSession &) = delete;
    WindowManagerSession &operator=(const WindowManagerSession &) = delete;

    // Non-empty when there is no X server to run on: the tests then skip, saying this.
    QString skipReason() const { return m_skipReason; }
    // Non-empty when the X server runs but the window manager did not start: a failure.
    QString failure() const { return m_failure; }
    QString display() const { return m_display; }

    // The session of this process (set while one lives).
    static WindowManagerSession *current();

private:
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_manager;
    QString m_display;
    QString m_skipReason;
    QString m_failure;
};

} // namespace TestSupport

// Like VORN_WIDGET_TEST_MAIN, on a session of its own. The French set-up is the application's.
#define VORN_WINDOW_MANAGER_TEST_MAIN(TestObject)                                                                      \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestSupport::isolateProcess();                                                                                 \
        TestSupport::WindowManagerSession session;                                                                     \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setOrganizationName(QStringLiteral("Vorn"));                                                     \
        QApplication::setApplicationName(QStringLiteral("Vorn"));                                                      \
        QLocale::setDefault(QLocale::system());                                                                        \
        installFrenchTranslations(app);                                                                                \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
