/*
 * Measures startup by printing a time and the peak memory at a window's paint event, then ending
 * the process. installIfAsked reads an environment variable and picks a readiness test;
 * reportFirstPaint installs an application-wide event filter holding that test. The first paint
 * event whose window passes prints one line and exits, so nothing after it runs.
 */
#include "shell/ui/StartupReport.h"

#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemListModel.h"
#include "mainwindow/ui/MainWindow.h"
#include "records/LinkStore.h"

#include <QApplication>
#include <QEvent>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace
{

// Where the system says (Linux); -1 elsewhere.
long long peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The figure is in kB: "VmHWM: 51200 kB" gives 51200 × 1024 = 52428800 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

class FirstPaint final : public QObject
{
public:
    FirstPaint(std::function<bool(QWidget *window)> ready, QObject *parent)
        : QObject(parent)
        , m_ready(std::move(ready))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()
            || !m_ready(static_cast<QWidget *>(watched)->window()))
            return false;
        std::printf("painted %lld %lld\n", StartupReport::steadyNanoseconds(), peakResidentBytes());
        std::fflush(stdout);
        // _Exit skips destructors and exit handlers and may leave stdio unflushed, hence the
        // fflush before it.
        std::_Exit(0);
    }

private:
    const std::function<bool(QWidget *window)> m_ready;
};

} // namespace

long long StartupReport::steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void StartupReport::reportFirstPaint(QApplication &app, std::function<bool(QWidget *window)> ready)
{
    app.installEventFilter(new FirstPaint(std::move(ready), &app));
}

void StartupReport::installIfAsked(QApplication &app, const LinkStore &store)
{
    const QByteArray asked = qgetenv("VORN_STARTUP_REPORT");
    if (asked != "window" && asked != "list")
        return;
    const bool wholeList = asked == "list";
    // The test keeps a reference, so the store must outlive event handling.
    reportFirstPaint(app, [&store, wholeList](QWidget *widget) {
        auto *window = qobject_cast<MainWindow *>(widget);
        if (!window)
            return false;
        // For "list", 200 rows of 500 items keep it waiting, and so does an empty store.
        return !wholeList
            || (!store.isLoading() && !store.items().isEmpty()
                && window->content()->listModel()->rowCount() == store.items().size());
    });
}
