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

namespace
{

long long steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the system says (Linux); -1 elsewhere.
long long peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

class FirstPaint final : public QObject
{
public:
    FirstPaint(const LinkStore &store, bool wholeList, QObject *parent)
        : QObject(parent)
        , m_store(store)
        , m_wholeList(wholeList)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *window = qobject_cast<MainWindow *>(static_cast<QWidget *>(watched)->window());
        if (!window)
            return false;
        if (m_wholeList
            && (m_store.isLoading() || m_store.items().isEmpty()
                || window->content()->listModel()->rowCount() != m_store.items().size()))
            return false;
        std::printf("painted %lld %lld\n", steadyNanoseconds(), peakResidentBytes());
        std::fflush(stdout);
        // The start is what was measured; tearing down is no part of it.
        std::_Exit(0);
    }

private:
    const LinkStore &m_store;
    const bool m_wholeList;
};

} // namespace

void StartupReport::installIfAsked(QApplication &app, const LinkStore &store)
{
    const QByteArray asked = qgetenv("VORN_STARTUP_REPORT");
    if (asked != "window" && asked != "list")
        return;
    app.installEventFilter(new FirstPaint(store, asked == "list", &app));
}
