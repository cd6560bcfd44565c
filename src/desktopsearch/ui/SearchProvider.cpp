/*
 * Offers DesktopSearch on the session bus to GNOME Shell and KRunner. Two adaptors, one for each
 * interface, forward calls to a single SearchProvider, which answers from its DesktopSearch and
 * passes an activated id to the Open callback. Those forwarded calls restart an idle timer; when
 * it runs out, idle() is emitted and run() quits the event loop. Opening happens in a separate
 * process that run()'s callback starts. Without VORN_HAVE_DBUS only two stubs remain, which report
 * that there is no provider mode.
 */
#include "desktopsearch/ui/SearchProvider.h"

#if defined(VORN_HAVE_DBUS)

#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QProcess>

#include <cstdio>
#include <cstring>

namespace
{

const char kProviderOption[] = "--search-provider";

QString iconName()
{
    return QStringLiteral(VORN_APP_ID);
}

// GNOME Shell's interface.
class GnomeAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

public:
    explicit GnomeAdaptor(SearchProvider *provider)
        : QDBusAbstractAdaptor(provider)
        , m_provider(provider)
    {
    }

public slots:
    QStringList GetInitialResultSet(const QStringList &terms) { return m_provider->search(terms); }
    QStringList GetSubsearchResultSet(const QStringList &, const QStringList &terms)
    {
        // The window's search narrows by itself as the text grows.
        return m_provider->search(terms);
    }
    ResultMetas GetResultMetas(const QStringList &ids) { return m_provider->resultMetas(ids); }
    void ActivateResult(const QString &id, const QStringList &, uint) { m_provider->open(id); }
    // The empty id means no particular item: the callback in run() then starts the program without
    // arguments.
    void LaunchSearch(const QStringList &, uint) { m_provider->open(QString()); }

private:
    SearchProvider *m_provider;
};

// KRunner's interface.
class KRunnerAdaptor final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")

public:
    explicit KRunnerAdaptor(SearchProvider *provider)
        : QDBusAbstractAdaptor(provider)
        , m_provider(provider)
    {
    }

public slots:
    // Answered here without reaching the provider, so this call does not restart the idle timer.
    // As no action is offered, Run() ignores the action id it is given.
    RunnerActions Actions() { return {}; }
    RunnerMatches Match(const QString &query) { return m_provider->match(query); }
    void Run(const QString &matchId, const QString &) { m_provider->open(matchId); }

private:
    SearchProvider *m_provider;
};

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const RunnerMatch &match)
{
    // The order and the types of the fields are the wire format: (sssida{sv}) in D-Bus notation. A
    // change here must be made in the reading operator and must still fit what KRunner expects.
    argument.beginStructure();
    argument << match.id << match.text << match.iconName << match.type << match.relevance << match.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, RunnerMatch &match)
{
    // Reads in the order the writing operator uses. qDBusRegisterMetaType() needs both operators,
    // even though matches are only sent here.
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName >> match.type >> match.relevance >> match.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const RunnerAction &action)
{
    // Three strings, (sss) on the wire, in the order the reading operator below takes them.
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, RunnerAction &action)
{
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

SearchProvider::SearchProvider(const QString &dataRoot, Open open, QObject *parent)
    : QObject(parent)
    , m_search(dataRoot)
    , m_open(std::move(open))
{
    registerTypes();
    // The adaptors are children of this object, which deletes them; ExportAdaptors in registerOn()
    // finds them through that same parentage.
    new GnomeAdaptor(this);
    new KRunnerAdaptor(this);
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleMs);
    connect(&m_idle, &QTimer::timeout, this, &SearchProvider::idle);
    // Started at once, so a process that is activated but never called also ends, after 60 000 ms
    // by default.
    m_idle.start();
}

SearchProvider::~SearchProvider() = default;

void SearchProvider::registerTypes()
{
    // Qt D-Bus needs the lists registered as well as their elements, since the adaptors' slots
    // return the lists.
    qDBusRegisterMetaType<RunnerMatch>();
    qDBusRegisterMetaType<RunnerMatches>();
    qDBusRegisterMetaType<RunnerAction>();
    qDBusRegisterMetaType<RunnerActions>();
    qDBusRegisterMetaType<ResultMetas>();
}

QString SearchProvider::serviceName()
{
    // The strings are joined at compile time, so VORN_APP_ID must be a string literal.
    return QStringLiteral(VORN_APP_ID ".SearchProvider");
}

QString SearchProvider::objectPath()
{
    return QLatin1Char('/') + QStringLiteral(VORN_APP_ID).replace(QLatin1Char('.'), QLatin1Char('/'))
        + QStringLiteral("/SearchProvider");
}

bool SearchProvider::registerOn(QDBusConnection connection, QString *error)
{
    // `error` is written without a test on each failure path, so callers must pass a valid
    // pointer.
    if (!connection.isConnected()) {
        *error = QStringLiteral("pas de bus de session D-Bus : %1").arg(connection.lastError().message());
        return false;
    }
    // The object goes on the bus before the name is taken: a caller that waits for the name may
    // send its call as soon as it appears, and must find the object there.
    if (!connection.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors)) {
        *error = QStringLiteral("impossible d’enregistrer %1 : %2").arg(objectPath(), connection.lastError().message());
        return false;
    }
    if (!connection.registerService(serviceName())) {
        *error = QStringLiteral("impossible de prendre le nom %1 : %2")
                     .arg(serviceName(), connection.lastError().message());
        return false;
    }
    return true;
}

void SearchProvider::setIdleTimeout(int ms)
{
    m_idle.setInterval(ms);
    // start() restarts a running timer, so the new delay counts in full from this call.
    m_idle.start();
}

void SearchProvider::touched()
{
    m_idle.start();
}

QStringList SearchProvider::search(const QStringList &terms)
{
    touched();
    return m_search.search(terms);
}

ResultMetas SearchProvider::resultMetas(const QStringList &ids)
{
    touched();
    ResultMetas metas;
    // Caps the work a caller can ask for: of 250 ids only the first 200 are looked up. Unknown ids
    // are skipped, so the answer can be shorter than the request.
    for (const QString &id : ids.mid(0, DesktopSearch::kMaxResults)) {
        // Points into the list held by m_search, which a later refresh may replace: use it within
        // this turn and do not keep it.
        const LinkItem *item = m_search.item(id);
        if (!item)
            continue;
        metas.append({ { QStringLiteral("id"), id }, { QStringLiteral("name"), item->title },
            { QStringLiteral("description"), item->path + QStringLiteral(" — ") + item->category },
            { QStringLiteral("gicon"), iconName() } });
    }
    return metas;
}

RunnerMatches SearchProvider::match(const QString &query)
{
    touched();
    // The whole query goes in as one term; DesktopSearch joins terms with spaces, so the text
    // searched is the same as for separate words.
    const QStringList ids = m_search.search({ query });
    RunnerMatches matches;
    matches.reserve(ids.size());
    // The relevance falls evenly with the position: four ids give 1.0, 0.8, 0.6 and 0.4. Dividing
    // by the size plus one keeps the last above zero.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const LinkItem *item = m_search.item(ids.at(i));
        if (!item)
            continue;
        // KRunner ranks by relevance: the window's order, first best. Type 30: a possible match.
        matches.append({ ids.at(i), item->title, iconName(), 30, 1.0 - double(i) / double(ids.size() + 1),
            { { QStringLiteral("subtext"), item->path } } });
    }
    return matches;
}

void SearchProvider::open(const QString &itemId)
{
    touched();
    // Calling an empty std::function would throw.
    if (m_open)
        m_open(itemId);
}

bool SearchProviderProcess::isProviderCommandLine(int argc, char *argv[])
{
    // The option must be the only argument; with anything beside it, this is an ordinary command
    // line.
    return argc == 2 && std::strcmp(argv[1], kProviderOption) == 0;
}

int SearchProviderProcess::run(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorn"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorn"));
    // Opening a fiche starts vorn, which hands over to the running one or opens its window.
    const QString program = QCoreApplication::applicationFilePath();
    // The callback holds its own copy of the program path. The process it starts is detached, so
    // it goes on after this one ends for idleness.
    SearchProvider provider(Settings::dataRoot(), [program](const QString &itemId) {
        QStringList arguments;
        if (!itemId.isEmpty())
            arguments << QStringLiteral("--show-item") << itemId;
        QProcess::startDetached(program, arguments);
    });
    QString error;
    // Without the bus, the object or the name, nobody could call the provider, so the process ends
    // with status 1 instead of waiting.
    if (!provider.registerOn(QDBusConnection::sessionBus(), &error)) {
        std::fprintf(stderr, "vorn: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    // The timer already runs since the constructor, but it can only fire inside exec(), so
    // connecting here misses nothing.
    QObject::connect(&provider, &SearchProvider::idle, &app, &QCoreApplication::quit);
    // Nor does it outlive its bus.
    QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
        QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), &app, SLOT(quit()));
    return app.exec();
}

#include "SearchProvider.moc"

#else

bool SearchProviderProcess::isProviderCommandLine(int, char *[])
{
    // No argument selects the provider in a build without D-Bus, not even the option itself.
    return false;
}

int SearchProviderProcess::run(int, char *[])
{
    // The same status as a failed registration in the D-Bus build.
    return 1;
}

#endif
