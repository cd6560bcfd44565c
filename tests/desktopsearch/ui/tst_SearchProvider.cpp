// The desktop's search on a private D-Bus session bus: the bus starts "vorn --search-provider"
// (no window, no lock), which answers GNOME Shell's and KRunner's calls with the fiches the
// main window's search finds.
#include "TestSupport.h"
#include "WidgetTestSupport.h"

#include "desktopsearch/ui/SearchProvider.h"
#include "mainwindow/ui/ContentView.h"
#include "records/LinkStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <memory>

using namespace TestSupport;

namespace
{

// The one string goes into the service file's Exec line and is later compared with the started
// process's command line, so both have to be built from this constant.
const QString kProgram = QStringLiteral(VORN_BINARY_DIR "/vorn");
const QString kGnome = QStringLiteral("org.gnome.Shell.SearchProvider2");
const QString kKRunner = QStringLiteral("org.kde.krunner1");

// The creation moment is passed explicitly so that the test's fiches have fixed, distinct dates.
// Empty notes leave the field as makeFiche() set it.
LinkItem fiche(const QString &title, double created, const QString &path, const QString &notes = {})
{
    LinkItem item = makeFiche(title, LinkKind::url, path);
    item.createdAt = Timestamp::fromReferenceSeconds(created);
    if (!notes.isEmpty())
        item.notes = notes;
    return item;
}

} // namespace

class tst_SearchProvider : public QObject
{
    Q_OBJECT

private slots:
    // The home folder comes first because the services, the bus configuration and the provider's
    // service file are set up on top of it. The provider itself is not started here: the bus
    // launches it at the first call.
    void init()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (Debian's dbus): no private bus to test on");
        m_home = std::make_unique<IsolatedHome>();
        m_app = std::make_unique<WindowServices>();
        LinkStore &store = m_app->store();
        // The word "rapport" stands in a title here, in capitals inside a link next, then in
        // notes, and not in the fourth fiche. The dates 100, 300, 200, 400 neither rise nor fall
        // steadily, so an answer in insertion order differs from one sorted by date.
        store.addItem(fiche(QStringLiteral("Rapport annuel"), 100, QStringLiteral("https://example.org/a")));
        store.addItem(fiche(QStringLiteral("Tableau"), 300, QStringLiteral("https://example.org/RAPPORT-final")));
        store.addItem(fiche(QStringLiteral("Réunion"), 200, QStringLiteral("https://example.org/r"),
            QStringLiteral("<html><body>voir le rapport annuel</body></html>")));
        store.addItem(fiche(QStringLiteral("Autre chose"), 400, QStringLiteral("https://example.org/z")));
        // The provider is another process and learns of these fiches through the data file; what
        // is still only in this store's memory would be missing from its answers.
        QVERIFY(store.flush());
        QVERIFY(startBus());
    }
    void cleanup()
    {
        // Qt keeps a named connection open while a QDBusConnection object refers to it, so the
        // handle goes before disconnectFromBus(). The next test reuses the same name and would
        // otherwise be given the old connection.
        m_connection.reset();
        if (!m_busName.isEmpty())
            QDBusConnection::disconnectFromBus(m_busName);
        m_busName.clear();
        if (m_bus) {
            // The provider the bus started goes with it (it loses its connection).
            m_bus->terminate();
            m_bus->waitForFinished(10000);
            m_bus.reset();
        }
        // Store and home go last, in the reverse order of init(), once the bus has been told to
        // end and waited for.
        m_app.reset();
        m_home.reset();
    }

    void gnomeAndKRunner_answerWithTheWindowsFiches_data()
    {
        QTest::addColumn<QStringList>("terms");
        QTest::newRow("one word, in titles, links and notes") << QStringList { QStringLiteral("rapport") };
        QTest::newRow("two words, as typed") << QStringList { QStringLiteral("rapport"), QStringLiteral("annuel") };
        // The stored title is "Réunion". The expected ids come from the window, so the provider
        // has to treat capitals and accents as the window does.
        QTest::newRow("accents and case") << QStringList { QStringLiteral("RÉUNION") };
        // With an empty result the metas are requested for an empty list and the loops below run
        // zero times; the list comparisons still have to hold.
        QTest::newRow("nothing") << QStringList { QStringLiteral("xylophone") };
    }
    void gnomeAndKRunner_answerWithTheWindowsFiches()
    {
        QFETCH(QStringList, terms);
        // The expected ids are computed, not listed: the words are joined by one space, as a user
        // would type them, and the window's own search gives both content and order.
        const QStringList expected = windowSearch(terms.join(QLatin1Char(' ')));

        const QDBusMessage initial = call(kGnome, QStringLiteral("GetInitialResultSet"), { terms });
        QCOMPARE(initial.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(initial.arguments().first().toStringList(), expected);
        // The earlier results passed here are just "r", which is no fiche's id. The full list is
        // still expected, so the answer must come from the terms and not from narrowing what the
        // caller sends.
        const QDBusMessage sub
            = call(kGnome, QStringLiteral("GetSubsearchResultSet"), { QStringList { QStringLiteral("r") }, terms });
        QCOMPARE(sub.arguments().first().toStringList(), expected);

        // The metas name each fiche by its title, with its link.
        const QDBusMessage metas = call(kGnome, QStringLiteral("GetResultMetas"), { expected });
        QCOMPARE(metas.type(), QDBusMessage::ReplyMessage);
        // An array of maps arrives undecoded, wrapped in a QDBusArgument, and has to be streamed
        // out into the type declared by the provider.
        const QDBusArgument list = metas.arguments().first().value<QDBusArgument>();
        ResultMetas decoded;
        list >> decoded;
        // The sizes are compared first because the loop uses the same index in both lists.
        QCOMPARE(decoded.size(), expected.size());
        for (qsizetype i = 0; i < decoded.size(); ++i) {
            const LinkItem *item = m_app->store().item(QUuid::fromString(expected.at(i)));
            QVERIFY(item);
            QCOMPARE(decoded.at(i).value(QStringLiteral("id")).toString(), expected.at(i));
            QCOMPARE(decoded.at(i).value(QStringLiteral("name")).toString(), item->title);
            QVERIFY(decoded.at(i).value(QStringLiteral("description")).toString().contains(item->path));
        }

        const QDBusMessage matched = call(kKRunner, QStringLiteral("Match"), { terms.join(QLatin1Char(' ')) });
        QCOMPARE(matched.type(), QDBusMessage::ReplyMessage);
        RunnerMatches matches;
        matched.arguments().first().value<QDBusArgument>() >> matches;
        QStringList ids;
        // Starting at 2 lets a first relevance of 1 pass. After that the values must fall
        // strictly: 1.0 then 0.9 is accepted, 0.9 twice fails, since a tie would leave the order
        // to KRunner.
        double relevance = 2;
        for (const RunnerMatch &match : matches) {
            ids.append(match.id);
            QVERIFY(match.relevance < relevance); // best first, as the window lists them
            relevance = match.relevance;
        }
        QCOMPARE(ids, expected);
    }

    void activation_startsTheAnsweringPartOnly_andFollowsTheDataFile()
    {
        // This call makes the bus start the program; before it the service name has no owner whose
        // process could be looked up. The three hits are the title, the link and the notes holding
        // "rapport".
        QCOMPARE(call(kGnome, QStringLiteral("GetInitialResultSet"), { QStringList { QStringLiteral("rapport") } })
                     .arguments()
                     .first()
                     .toStringList()
                     .size(),
            3);
        // The process the bus started: vorn's answering part, which takes no lock.
        const QDBusReply<uint> pid = m_connection->interface()->servicePid(SearchProvider::serviceName());
        QVERIFY(pid.isValid());
        const QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid.value()));
        // Linux ends each argument in cmdline with a NUL. The length 19 is 17 letters and dashes
        // plus two NULs, and must be given because a plain C string would stop at the leading NUL.
        // Equality also rules out further arguments.
        QCOMPARE(commandLine, QFile::encodeName(kProgram) + QByteArray("\0--search-provider\0", 19));
        QLockFile lock(m_home->dataFolder() + QStringLiteral("/VornData.lock"));
        qint64 holder = 0;
        QString host, application;
        // Passes when no lock can be read, and also when one exists but names another process.
        QVERIFY(!lock.getLockInfo(&holder, &host, &application) || holder != qint64(pid.value()));

        // A fiche saved meanwhile is found at the next query.
        m_app->store().addItem(fiche(QStringLiteral("Rapport neuf"), 500, QStringLiteral("https://example.org/n")));
        QVERIFY(m_app->store().flush());
        const QStringList after
            = call(kGnome, QStringLiteral("GetInitialResultSet"), { QStringList { QStringLiteral("rapport") } })
                  .arguments()
                  .first()
                  .toStringList();
        QCOMPARE(after, windowSearch(QStringLiteral("rapport")));
        // Three fiches from init() plus the new one. The fixed number keeps the comparison above
        // from passing on two equally incomplete lists.
        QCOMPARE(after.size(), 4);
        // Unknown ids have no metas; junk is no failure.
        const QDBusMessage metas = call(kGnome, QStringLiteral("GetResultMetas"),
            { QStringList { QStringLiteral("pas-un-id"), QString(40000, u'x') } });
        QCOMPARE(metas.type(), QDBusMessage::ReplyMessage);
    }

    // Activating a result opens Vorn (here: starts it, since none runs) on that fiche.
    void activateResult_opensVorn()
    {
        // Read before the store is destroyed on the next line.
        const QString id = uuidText(m_app->store().items().first().id);
        m_app.reset(); // no store of this test is left writing
        // D-Bus checks argument types: the last one is an unsigned 32-bit timestamp, so a plain 0
        // would be sent as a signed integer and give another signature.
        const QDBusMessage done = call(
            kGnome, QStringLiteral("ActivateResult"), { id, QStringList { QStringLiteral("rapport") }, uint(0) });
        QCOMPARE(done.type(), QDBusMessage::ReplyMessage);
        QLockFile lock(m_home->dataFolder() + QStringLiteral("/VornData.lock"));
        qint64 holder = 0;
        const QDeadlineTimer deadline(30000);
        QString host, application;
        // The reply says nothing about when the new process is ready, so its lock file is polled
        // every 100 ms for up to 30 seconds. The holder stays 0 until the lock can be read.
        while (!deadline.hasExpired() && !(lock.getLockInfo(&holder, &host, &application) && holder > 0))
            QTest::qWait(100);
        QVERIFY2(holder > 0, "no Vorn was started");
        const QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(holder));
        // "--show-item" is 11 characters and its closing NUL the twelfth, so this matches the
        // option directly followed by the id as the next argument.
        QVERIFY2(commandLine.contains(QByteArray("--show-item\0", 12) + id.toLatin1()), commandLine.constData());
        ::kill(pid_t(holder), SIGTERM);
        // The /proc entry lasts until the process has ended and been reaped, so cleanup() does not
        // take the home folder from a running Vorn.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(holder)), 10000);
    }

private:
    // The ids the main window lists for this text typed in its search field.
    QStringList windowSearch(const QString &text)
    {
        // A new view is built on the live store at each call, so m_app must still exist. The list
        // is read right after setText(), without a turn of the event loop.
        ContentView view(m_app->services());
        view.searchField()->setText(text);
        QStringList ids;
        for (const LinkItem &item : view.displayedItems())
            ids.append(uuidText(item.id));
        return ids;
    }
    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &arguments)
    {
        // The reply is awaited for up to 30 seconds, which leaves time for the bus to start the
        // program. A failure comes back as an error message, hence the callers' checks of the
        // type.
        QDBusMessage message = QDBusMessage::createMethodCall(
            SearchProvider::serviceName(), SearchProvider::objectPath(), interface, method);
        message.setArguments(arguments);
        return m_connection->call(message, QDBus::Block, 30000);
    }
    // A session bus of this test's own, which knows only vorn's service file.
    bool startBus()
    {
        const QString services = m_home->root() + QStringLiteral("/dbus-services");
        QDir().mkpath(services);
        // The bus finds the program by this file: a message to Name, while nobody owns it, makes
        // the daemon run Exec.
        writeFile(services + QStringLiteral("/") + SearchProvider::serviceName() + QStringLiteral(".service"),
            QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 --search-provider\n")
                .arg(SearchProvider::serviceName(), kProgram)
                .toUtf8());
        const QString config = m_home->root() + QStringLiteral("/bus.conf");
        // The daemon picks a socket name under the given temporary folder, so the address is known
        // only once it prints it. The policy is needed because a bus without allow rules refuses
        // sending and owning names.
        writeFile(config,
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                           "<servicedir>%2</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n")
                .arg(m_home->tempDir(), services)
                .toUtf8());
        m_bus = std::make_unique<QProcess>();
        m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With --nofork the daemon stays this QProcess's child, so cleanup() can end it. Its error
        // output is forwarded, which keeps standard output for the address alone.
        m_bus->start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address") });
        if (!m_bus->waitForStarted(10000))
            return false;
        QByteArray address;
        const QDeadlineTimer deadline(20000);
        // The address may arrive in pieces; the line feed marks it as complete. The loop also
        // stops when the daemon exits or 20 seconds have passed.
        while (!address.contains('\n') && !deadline.hasExpired() && m_bus->state() == QProcess::Running) {
            m_bus->waitForReadyRead(200);
            address += m_bus->readAllStandardOutput();
        }
        if (!address.contains('\n'))
            return false;
        m_busName = QStringLiteral("vorn-test-bus");
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address.trimmed()), m_busName));
        // The provider's own D-Bus types must be known to Qt before a reply is decoded into them.
        SearchProvider::registerTypes();
        return m_connection->isConnected();
    }

    // Members are destroyed in reverse order, so the home folder outlives the services, the bus
    // and the connection.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    // Empty while no connection has been opened; cleanup() relies on that.
    QString m_busName;
};

VORN_WIDGET_TEST_MAIN(tst_SearchProvider)
#include "tst_SearchProvider.moc"
