// A browser's way in: xdg-open of a vorn:add link reaches the Vorn running on an X display
// (Xvfb), which shows "Nouvelle fiche" filled in and saves nothing until "Ajouter".
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <functional>

#include <memory>

using TestSupport::IsolatedHome;

namespace
{

const QString kProgram = QStringLiteral(VORN_BINARY_DIR "/vorn");
// The space and the accented letter have to survive percent-encoding, the handler and the sheet.
const QString kTitle = QStringLiteral("Depuis xdg-open é");
// Its own "&" must be encoded in the link; otherwise "b=2" would be read as another parameter of
// vorn:add and the address would be cut at "a=1".
const QString kAddress = QStringLiteral("https://example.org/xdg?a=1&b=2");

// Polls a condition every 100 ms until it holds or the time is up. The last check after the
// deadline catches a change made during the final pause. A slow condition can make the whole wait
// longer than timeoutMs.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(100);
    }
    return condition();
}

} // namespace

// Each test has its own X display, window manager and home. init() builds them in the order they
// depend on each other, and cleanup() takes them down in reverse. Windows are found and keys are
// sent through xdotool, so Vorn is driven as a desktop user would drive it.
class tst_XdgOpen : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char *tool : { "Xvfb", "xdg-open", "xdotool" }) {
            // A skip leaves init() before anything is created, so cleanup() has to cope with null
            // pointers.
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps installs it): the "
                                                "desktop's way in is not tried")
                                     .arg(QString::fromLatin1(tool))));
        }
        // The home comes first: startDisplay() and registerHandler() both use it.
        m_home = std::make_unique<IsolatedHome>();
        QVERIFY(startDisplay());
        registerHandler();
    }
    void cleanup()
    {
        // Vorn is stopped while its display still exists, then the window manager, then the
        // display. The other order would cut Vorn's connection under it instead of letting it
        // close.
        for (auto *process : { m_vorn.get(), m_windowManager.get(), m_display.get() }) {
            if (!process)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        m_vorn.reset();
        m_windowManager.reset();
        m_display.reset();
        m_home.reset();
    }

    void xdgOpen_showsTheFilledSheet_savedOnlyByAdd()
    {
        m_vorn = std::make_unique<QProcess>();
        // Built after init(), so it holds the number of the display that actually came up.
        m_vorn->setProcessEnvironment(environment());
        m_vorn->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_vorn->start(kProgram, {});
        QVERIFY(m_vorn->waitForStarted(10000));
        // The pattern is anchored, so a window that merely has "Vorn" within its title does not
        // count. On a timeout the message lists the windows present, to tell a Vorn that ended
        // from one whose window has another name.
        if (!waitFor([this] { return !windowsNamed(QStringLiteral("^Vorn$")).isEmpty(); }, 30000))
            QFAIL(qPrintable(
                QStringLiteral("Vorn's window did not come up (vorn %1, windows: %2)")
                    .arg(m_vorn->state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"),
                        windowNames().join(QStringLiteral(", ")) + tree())));

        QProcess open;
        open.setProcessEnvironment(environment());
        open.setProcessChannelMode(QProcess::MergedChannels);
        // Both values go into one arg() call, which replaces the markers in a single pass. Chained
        // calls would break the link: the encoded address contains "%2F", and a second arg() would
        // take its "%2" for the title's marker.
        open.start(QStringLiteral("xdg-open"),
            { QStringLiteral("vorn:add?url=%1&title=%2")
                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(kAddress)),
                        QString::fromLatin1(QUrl::toPercentEncoding(kTitle))) });
        QVERIFY(open.waitForFinished(30000));
        QVERIFY2(open.exitCode() == 0, open.readAll().constData());

        // The running Vorn shows the sheet; xdg-open's own start of vorn handed over and exited.
        QStringList sheets;
        // The lambda stores the window ids it finds, as the first is needed below to send the key.
        QVERIFY2(waitFor(
                     [&] {
                         sheets = windowsNamed(QStringLiteral("Nouvelle fiche"));
                         return !sheets.isEmpty();
                     },
                     30000),
            "no \"Nouvelle fiche\" window");
        QCOMPARE(m_vorn->state(), QProcess::Running);
        // Nothing is saved while the sheet is open.
        QThread::msleep(300);
        QVERIFY(!TestSupport::titled(saved().items, kTitle));

        // "Ajouter" is the sheet's default button: Return in its title field presses it.
        QProcess key;
        key.setProcessEnvironment(environment());
        // windowactivate --sync waits until the sheet is the active window before Return is sent,
        // or the key could go to the main window. --clearmodifiers keeps a held modifier from
        // changing the key.
        key.start(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), sheets.first(), QStringLiteral("key"),
                QStringLiteral("--clearmodifiers"), QStringLiteral("Return") });
        QVERIFY(key.waitForFinished(20000));
        // xdotool ends once the key is sent, which may be before Vorn has saved, so the file is
        // polled.
        QVERIFY2(waitFor([this] { return TestSupport::titled(saved().items, kTitle) != nullptr; }, 20000),
            "the fiche was not saved");
        // Kept in a variable because titled() gives a pointer to a fiche: the list it was found in
        // must live as long as the pointer is used.
        const SavedData after = saved();
        const LinkItem *added = TestSupport::titled(after.items, kTitle);
        // The address must arrive decoded and whole, with "&b=2" at its end.
        QCOMPARE(added->path, kAddress);
        QCOMPARE(added->kind, LinkKind::url);
    }

private:
    SavedData saved() const
    {
        // Before the first save the data file may be missing or empty. Both give a size of 0 and
        // count as no fiches, instead of being read as data.
        return QFileInfo(m_home->dataFile()).size() > 0 ? TestSupport::readSaved(m_home->dataFile()) : SavedData {};
    }
    // Shared by all the processes started here, so that Vorn, xdg-open and the X tools use the
    // same display and home. It is built anew at each call because m_displayName is set only once
    // Xvfb has answered.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_displayName);
        env.insert(QStringLiteral("HOME"), m_home->root());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // xdg-open's generic way, which reads the handler from the isolated XDG folders.
        for (const char *name : { "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "BROWSER" })
            env.remove(QString::fromLatin1(name));
        // No session bus: without an address, D-Bus would try to start one on the display.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            QStringLiteral("unix:path=") + m_home->root() + QStringLiteral("/no-bus"));
        // A fixed value, so that the folders a desktop session adds cannot bring in other
        // handlers.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/share"));
        return env;
    }
    bool startDisplay()
    {
        // A display of its own, away from the low numbers that programs and other tests assume
        // (":0", ":99"): their windows and keys must not reach this one. Xvfb ends at once when
        // the number is taken, and the next is tried.
        for (int attempt = 0; attempt < 20 && m_displayName.isEmpty(); ++attempt) {
            // bounded(600) gives 0 to 599, so the numbers run from :300 to :899.
            const QString name = QStringLiteral(":%1").arg(300 + QRandomGenerator::global()->bounded(600));
            m_display = std::make_unique<QProcess>();
            // Its log is never read: a full pipe would stop the server.
            m_display->setStandardErrorFile(QProcess::nullDevice());
            // Xvfb writes the number on the descriptor given once it accepts connections.
            m_display->start(QStringLiteral("Xvfb"),
                { name, QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp") });
            // The program itself could not be started, so another number would not help.
            if (!m_display->waitForStarted(10000))
                return false;
            const QDeadlineTimer deadline(20000);
            QByteArray number;
            // The number may arrive in pieces, so output is gathered until its line break. The
            // loop also stops when Xvfb ends, which leads to the next attempt without using up the
            // 20 seconds.
            while (!number.contains('\n') && !deadline.hasExpired() && m_display->state() == QProcess::Running) {
                m_display->waitForReadyRead(200);
                number += m_display->readAllStandardOutput();
            }
            // The line break proves that the number is complete: "412" with its break gives
            // ":412". Otherwise m_displayName stays empty, and that is what keeps the outer loop
            // going.
            if (number.contains('\n'))
                m_displayName = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        }
        if (m_displayName.isEmpty())
            return false;
        // A window manager, as a desktop has, for the activation of the sheet.
        if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            m_windowManager = std::make_unique<QProcess>();
            // environment() already carries the new display here, as m_displayName was set above.
            m_windowManager->setProcessEnvironment(environment());
            m_windowManager->setStandardOutputFile(QProcess::nullDevice());
            m_windowManager->setStandardErrorFile(QProcess::nullDevice());
            m_windowManager->start(QStringLiteral("openbox"), {});
            m_windowManager->waitForStarted(10000);
            // Windows mapped while it starts up can be left unmanaged: wait until it says it runs.
            if (!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
                waitFor(
                    [this] {
                        QProcess check;
                        check.setProcessEnvironment(environment());
                        check.start(QStringLiteral("xprop"),
                            { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
                        return check.waitForFinished(5000) && check.readAllStandardOutput().contains("window id");
                    },
                    10000);
        }
        return true;
    }
    // The handler, declared only in this test's XDG folders.
    void registerHandler()
    {
        const QString applications = m_home->dataHome() + QStringLiteral("/applications");
        QDir().mkpath(applications);
        // arg() replaces %1 with the program and leaves "%u" alone, as it has no digit; xdg-open's
        // side later puts the link there.
        TestSupport::writeFile(applications + QStringLiteral("/vorn-test.desktop"),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Vorn (test)\nExec=%1 %u\n"
                           "MimeType=x-scheme-handler/vorn;\nNoDisplay=true\n")
                .arg(kProgram)
                .toUtf8());
        // The same variable reaches xdg-open through environment(), which starts from this
        // process's environment. The file is therefore written where xdg-open will look for it.
        const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
        QDir().mkpath(config);
        // Makes the entry the default for vorn: links. The name must match the desktop file
        // written above.
        TestSupport::writeFile(config + QStringLiteral("/mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vorn=vorn-test.desktop\n");
    }
    // Describes the display for a failure message: whether Xvfb is up, how xwininfo ended, and its
    // window tree, cut to 3,000 characters.
    QString tree() const
    {
        QProcess info;
        info.setProcessEnvironment(environment());
        info.setProcessChannelMode(QProcess::MergedChannels);
        info.start(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") });
        const bool finished = info.waitForFinished(5000);
        return QStringLiteral(" display %1 %2, xwininfo %3: ")
                   .arg(m_displayName,
                       m_display->state() == QProcess::Running ? QStringLiteral("up") : QStringLiteral("down"),
                       finished ? QString::number(info.exitCode()) : QStringLiteral("hung"))
            + QString::fromUtf8(info.readAll()).left(3000);
    }
    QStringList windowNames() const
    {
        QStringList names;
        // The pattern "." matches any title of at least one character, so untitled windows are
        // left out.
        for (const QString &id : windowsNamed(QStringLiteral("."))) {
            QProcess name;
            name.setProcessEnvironment(environment());
            name.start(QStringLiteral("xdotool"), { QStringLiteral("getwindowname"), id });
            name.waitForFinished(5000);
            names.append(QString::fromUtf8(name.readAllStandardOutput()).trimmed());
        }
        return names;
    }
    // Gives the ids of the visible windows whose title matches the pattern. No match gives no
    // output and so an empty list, and a timeout gives the same, so a caller inside waitFor()
    // simply tries again.
    QStringList windowsNamed(const QString &pattern) const
    {
        QProcess search;
        search.setProcessEnvironment(environment());
        search.start(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern });
        if (!search.waitForFinished(10000))
            return {};
        // One id per line; the empty part after the last break is dropped, so isEmpty() really
        // means that no window was found.
        return QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The order of these members is the order of dependence: if they are destroyed without
    // cleanup(), Vorn goes first and the home last.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<QProcess> m_display;
    // Stays null when openbox is not installed.
    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<QProcess> m_vorn;
    // Empty until Xvfb has confirmed its number; startDisplay() uses that to know whether it has
    // succeeded.
    QString m_displayName;
};

VORN_GUILESS_TEST_MAIN(tst_XdgOpen)
#include "tst_XdgOpen.moc"
