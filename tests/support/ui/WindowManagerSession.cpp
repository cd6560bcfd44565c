/*
 * Starts a private X server, then a window manager on it, and sets the environment from which
 * QApplication later picks its platform. The constructor does all the work and waits for a line of
 * output from each process before it goes on. It ends in one of three states: ready, skipped on
 * the offscreen platform, or failed with the server still running. The destructor stops both
 * processes.
 */
#include "WindowManagerSession.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <functional>

namespace TestSupport
{

namespace
{

// Set before the constructor's early returns, so current() also finds a session that was skipped
// or failed. One pointer serves the process, so only one session should live at a time.
WindowManagerSession *g_current = nullptr;

// The limit for one wait, not for the whole start: waitForStarted() and lineFrom() each get it in
// full, so one process may take up to 40 seconds.
constexpr int kStartMs = 20000;

// Reads `process`'s output until a line `wanted` accepts has come; empty on timeout or exit.
QByteArray lineFrom(QProcess &process, const std::function<bool(const QByteArray &)> &wanted)
{
    QByteArray out;
    const QDeadlineTimer deadline(kStartMs);
    while (!deadline.hasExpired()) {
        // Complete lines are used up before waiting again. A partial one stays in `out`: "4"
        // followed by "2\n" is read as "42".
        while (out.contains('\n')) {
            const QByteArray line = out.left(out.indexOf('\n')).trimmed();
            out.remove(0, out.indexOf('\n') + 1);
            if (wanted(line))
                return line;
        }
        if (!process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        out += process.readAllStandardOutput();
    }
    return {};
}

// The server and the window manager go with the test, even when it crashes or is killed.
void tieToThisProcess(QProcess &process)
{
#ifdef Q_OS_LINUX
    // Runs in the child between fork and exec, so it has to be set before start().
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
    Q_UNUSED(process);
#endif
}

// Does nothing for a process never made or already ended, so the destructor can call it whatever
// the constructor reached. Otherwise it may block for up to ten seconds, five after each signal.
void stop(std::unique_ptr<QProcess> &process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

} // namespace

WindowManagerSession::WindowManagerSession()
{
    g_current = this;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty()) {
        m_skipReason = QStringLiteral("Xvfb is not installed (scripts/install-deps installs it)");
    } else {
        // Xvfb takes the first free display and writes its number on the descriptor given.
        m_server = std::make_unique<QProcess>();
        // Standard output carries only the display number; standard error stays apart for the skip
        // message.
        m_server->setProcessChannelMode(QProcess::SeparateChannels);
        tieToThisProcess(*m_server);
        m_server->start(xvfb,
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
        // Lines that are not a whole number are passed over. A line "99" gives the display ":99".
        const QByteArray number = m_server->waitForStarted(kStartMs) ? lineFrom(*m_server,
                                      [](const QByteArray &line) {
                                          bool number = false;
                                          line.toInt(&number);
                                          return number;
                                      })
                                                                     : QByteArray();
        if (number.isEmpty()) {
            m_skipReason
                = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_server->readAllStandardError());
            stop(m_server);
        } else {
            m_display = QLatin1Char(':') + QString::fromLatin1(number);
        }
    }
    if (!m_skipReason.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    qputenv("DISPLAY", m_display.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (openbox.isEmpty()) {
        m_failure = QStringLiteral("openbox is not installed (scripts/install-deps installs it)");
        return;
    }
    // Openbox runs its start-up command once it manages the screen.
    m_manager = std::make_unique<QProcess>();
    // Errors go straight to the test's own error output, while standard output stays readable for
    // the "ready" line.
    m_manager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tieToThisProcess(*m_manager);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_manager->setProcessEnvironment(environment);
    m_manager->start(openbox, { QStringLiteral("--startup"), QStringLiteral("echo ready") });
    const bool started = m_manager->waitForStarted(kStartMs);
    const QByteArray line
        = started ? lineFrom(*m_manager, [](const QByteArray &l) { return l == "ready"; }) : QByteArray();
    if (line != "ready") {
        m_failure = QStringLiteral("openbox did not start (%1, exit code %2)")
                        .arg(m_manager->errorString())
                        .arg(m_manager->exitCode());
    }
}

WindowManagerSession::~WindowManagerSession()
{
    // The window manager is a client of the server, so it goes first, while its display still
    // exists.
    stop(m_manager);
    stop(m_server);
    g_current = nullptr;
}

WindowManagerSession *WindowManagerSession::current()
{
    return g_current;
}

} // namespace TestSupport
