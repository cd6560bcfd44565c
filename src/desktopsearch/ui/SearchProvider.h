#pragma once

// The desktop's search over D-Bus: GNOME Shell's org.gnome.Shell.SearchProvider2 and KRunner's
// org.kde.krunner1, both on one object of the session bus. (Under ui/ for the Qt D-Bus library
// it links, like the windows' libraries; it opens no window.)

// The part of vorn that D-Bus activation starts: the search provider alone, without a window
// and without the lock (it only reads). It ends when no call came for a while. Where there is no
// D-Bus (macOS, Windows) there is no such command line.
namespace SearchProviderProcess
{
bool isProviderCommandLine(int argc, char *argv[]);
int run(int argc, char *argv[]);
} // namespace SearchProviderProcess

#if defined(VORN_HAVE_DBUS)

#include "desktopsearch/DesktopSearch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

// One result of KRunner's Match: (id, text, icon name, type, relevance, properties).
struct RunnerMatch {
    QString id;
    QString text;
    QString iconName;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};
// One action of KRunner's Actions: (id, text, icon name).
struct RunnerAction {
    QString id;
    QString text;
    QString iconName;
};
using RunnerMatches = QList<RunnerMatch>;
using RunnerActions = QList<RunnerAction>;
using ResultMetas = QList<QVariantMap>;
Q_DECLARE_METATYPE(RunnerMatch)
Q_DECLARE_METATYPE(RunnerAction)
QDBusArgument &operator<<(QDBusArgument &argument, const RunnerMatch &match);
const QDBusArgument &operator>>(const QDBusArgument &argument, RunnerMatch &match);
QDBusArgument &operator<<(QDBusArgument &argument, const RunnerAction &action);
const QDBusArgument &operator>>(const QDBusArgument &argument, RunnerAction &action);

class SearchProvider final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchProvider)

public:
    // Opens a fiche in Vorn (starting it, or handing over to the running one).
    using Open = std::function<void(const QString &itemId)>;

    SearchProvider(const QString &dataRoot, Open open, QObject *parent = nullptr);
    ~SearchProvider() override;

    // The bus name and object path, from the application id (org.example.Vorn gives
    // org.example.Vorn.SearchProvider and /org/example/Vorn/SearchProvider).
    static QString serviceName();
    static QString objectPath();
    // Registers the object and takes the name; false with the reason when either fails.
    bool registerOn(QDBusConnection connection, QString *error);
    // Types of the interfaces, once per process before the first call.
    static void registerTypes();

    // The calls, as the adaptors make them.
    QStringList search(const QStringList &terms);
    ResultMetas resultMetas(const QStringList &ids);
    RunnerMatches match(const QString &query);
    void open(const QString &itemId);

    // Whether the process, started for the bus, should end: no call for a while.
    static constexpr int kIdleMs = 60 * 1000;
    void setIdleTimeout(int ms);

signals:
    void idle();

private:
    void touched();

    DesktopSearch m_search;
    Open m_open;
    QTimer m_idle;
};

#endif
