#include "WidgetTestSupport.h"

#include "health/ui/LinkChecker.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

namespace
{

// A small HTTP server on 127.0.0.1. Paths:
//   /ok 200; /moved 301 to /ok; /gone 404; /removed 410; /hang never answers;
//   /nohead 405 to HEAD, 200 to GET; /loop/N 301 to /loop/N+1; /hold/... held until `release`
//   says so, then 200.
class LocalServer final : public QObject
{
public:
    struct Seen {
        QByteArray method, path, host, userAgent;
    };
    QList<Seen> seen;
    // Held requests are answered once this many are held at once (then every later one at
    // once), or once every one expected has arrived.
    int releaseAt = 1 << 30;
    int expectedHolds = 0;
    int holdsArrived = 0;
    int peakHeld = 0;
    QHash<QByteArray, int> peakHeldPerHost;

    // Listens on `ports` ports of 127.0.0.1, all serving the same paths.
    explicit LocalServer(int ports = 1)
    {
        for (int i = 0; i < ports; ++i) {
            auto *server = new QTcpServer(this);
            QVERIFY(server->listen(QHostAddress::LocalHost));
            connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket *socket = server->nextPendingConnection())
                    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            });
            m_servers.append(server);
        }
    }
    quint16 port(int i = 0) const { return m_servers[i]->serverPort(); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Seen request { first.value(0), first.value(1), {}, {} };
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "host")
                request.host = line.mid(colon + 1).trimmed();
            else if (name == "user-agent")
                request.userAgent = line.mid(colon + 1).trimmed();
        }
        seen.append(request);
        const QByteArray &path = request.path;
        if (path == "/ok")
            answer(socket, "200 OK");
        else if (path == "/moved")
            answer(socket, "301 Moved Permanently", "Location: /ok\r\n");
        else if (path == "/gone")
            answer(socket, "404 Not Found");
        else if (path == "/removed")
            answer(socket, "410 Gone");
        else if (path == "/nohead")
            answer(socket, request.method == "HEAD" ? "405 Method Not Allowed" : "200 OK");
        else if (path.startsWith("/loop/"))
            answer(socket, "301 Moved Permanently",
                "Location: /loop/" + QByteArray::number(path.mid(6).toInt() + 1) + "\r\n");
        else if (path.startsWith("/hold/"))
            hold(socket, request.host);
        // /hang: never answered.
    }

    void hold(QTcpSocket *socket, const QByteArray &host)
    {
        ++holdsArrived;
        m_held.append({ socket, host });
        peakHeld = std::max(peakHeld, int(m_held.size()));
        int onHost = 0;
        for (const auto &[s, h] : std::as_const(m_held))
            onHost += h == host;
        peakHeldPerHost[host] = std::max(peakHeldPerHost.value(host), onHost);
        if (m_held.size() >= releaseAt || holdsArrived == expectedHolds) {
            // Only the first wave is held; later ones are answered as they come.
            releaseAt = 1;
            const auto held = std::exchange(m_held, {});
            for (const auto &[s, h] : held)
                answer(s, "200 OK");
        }
    }

    static void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &headers = {})
    {
        socket->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
    }

    QList<QTcpServer *> m_servers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPair<QTcpSocket *, QByteArray>> m_held;
};

// Names ending in ".test" are reached at 127.0.0.1, 127.0.0.1 itself as it is; nothing else
// resolves. No other address is ever contacted.
std::optional<QString> localOnly(const QString &host)
{
    if (host == u"127.0.0.1" || host.endsWith(u".test"))
        return QStringLiteral("127.0.0.1");
    return std::nullopt;
}

QList<LinkChecker::Result> runChecks(LinkChecker &checker, const QList<LinkChecker::Target> &targets)
{
    QSignalSpy finished(&checker, &LinkChecker::finished);
    checker.start(targets);
    if (!finished.wait(60000) && finished.isEmpty())
        return {};
    return finished[0][0].value<QList<LinkChecker::Result>>();
}

} // namespace

// The link check against a local server: each kind of answer, the limits and the cancel.
class TestLinkChecker : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void hangRefusedUnresolvable();
    void limits_eightAtOnceTwoPerHost();
    void cancel_stopsEveryRequest();
};

void TestLinkChecker::answers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("requests"); // method and path of each request made
    const int alive = int(LinkChecker::Outcome::alive), dead = int(LinkChecker::Outcome::dead),
              unknown = int(LinkChecker::Outcome::unknown);
    QTest::newRow("200") << "/ok" << alive << 200 << QByteArrayList { "HEAD /ok" };
    QTest::newRow("301 then 200") << "/moved" << alive << 200 << QByteArrayList { "HEAD /moved", "HEAD /ok" };
    QTest::newRow("404") << "/gone" << dead << 404 << QByteArrayList { "HEAD /gone" };
    QTest::newRow("410") << "/removed" << dead << 410 << QByteArrayList { "HEAD /removed" };
    QTest::newRow("405 to HEAD, then GET")
        << "/nohead" << alive << 200 << QByteArrayList { "HEAD /nohead", "GET /nohead" };
    QTest::newRow("six redirects") << "/loop/0" << unknown << 301
                                   << QByteArrayList { "HEAD /loop/0", "HEAD /loop/1", "HEAD /loop/2", "HEAD /loop/3",
                                          "HEAD /loop/4", "HEAD /loop/5" };
}

void TestLinkChecker::answers()
{
    QFETCH(QString, path);
    QFETCH(int, outcome);
    QFETCH(int, status);
    QFETCH(QByteArrayList, requests);
    LocalServer server;
    LinkChecker checker;
    checker.setLookup(localOnly);
    const QUuid id = QUuid::createUuid();
    const auto results = runChecks(checker, { { id, server.url(path) } });
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].id, id);
    QCOMPARE(int(results[0].outcome), outcome);
    QCOMPARE(results[0].status, status);
    QByteArrayList made;
    for (const auto &seen : std::as_const(server.seen)) {
        made.append(seen.method + ' ' + seen.path);
        QCOMPARE(seen.userAgent, LinkChecker::userAgent());
    }
    QCOMPARE(made, requests);
}

void TestLinkChecker::hangRefusedUnresolvable()
{
    LocalServer server;
    {
        LinkChecker checker;
        checker.setLookup(localOnly);
        // The server never answers /hang: however slow the machine, only the timeout ends it.
        // Alone in its run, so that the short timeout cannot overtake any other answer.
        checker.setTimeout(50);
        const auto results = runChecks(checker, { { QUuid::createUuid(), server.url(QStringLiteral("/hang")) } });
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].outcome, LinkChecker::Outcome::unknown);
        QCOMPARE(results[0].detail, QStringLiteral("pas de réponse"));
    }
    // A port nothing listens on any more: the connection is refused.
    quint16 closedPort = 0;
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        closedPort = closed.serverPort();
    }
    LinkChecker checker;
    checker.setLookup(localOnly);
    const auto results = runChecks(checker,
        { { QUuid::createUuid(), QStringLiteral("http://127.0.0.1:%1/").arg(closedPort) },
            { QUuid::createUuid(), QStringLiteral("https://introuvable.invalid/page") } });
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].outcome, LinkChecker::Outcome::unknown);
    QCOMPARE(results[0].detail, QStringLiteral("connexion refusée"));
    QCOMPARE(results[1].outcome, LinkChecker::Outcome::dead);
    QCOMPARE(results[1].detail, QStringLiteral("nom d’hôte introuvable"));
}

void TestLinkChecker::limits_eightAtOnceTwoPerHost()
{
    // One port per host name, so that the network stack's own limit per address and port
    // (6) is not the one measured.
    LocalServer server(5);
    QList<LinkChecker::Target> targets;
    for (int host = 0; host < 5; ++host) {
        for (int n = 0; n < 3; ++n)
            targets.append({ QUuid::createUuid(),
                QStringLiteral("http://h%1.test:%2/hold/%3").arg(host).arg(server.port(host)).arg(n) });
    }
    // The first wave is answered once 8 are held at once; the rest as they come.
    server.releaseAt = 8;
    server.expectedHolds = int(targets.size());
    LinkChecker checker;
    checker.setLookup(localOnly);
    const auto results = runChecks(checker, targets);
    QCOMPARE(results.size(), targets.size());
    for (const auto &result : results)
        QCOMPARE(result.outcome, LinkChecker::Outcome::alive);
    QCOMPARE(server.peakHeld, 8);
    QCOMPARE(checker.peakRequests(), 8);
    QCOMPARE(checker.peakPerHost(), 2);
    for (auto it = server.peakHeldPerHost.cbegin(); it != server.peakHeldPerHost.cend(); ++it)
        QVERIFY2(it.value() <= 2, it.key().constData());
    // The Host header names the site, not the address connected to.
    QVERIFY(server.seen.first().host.startsWith("h0.test:"));
}

void TestLinkChecker::cancel_stopsEveryRequest()
{
    LocalServer server;
    LinkChecker checker;
    checker.setLookup(localOnly);
    QList<LinkChecker::Target> targets;
    for (int n = 0; n < 4; ++n)
        targets.append({ QUuid::createUuid(), server.url(QStringLiteral("/hang")) });
    QSignalSpy finished(&checker, &LinkChecker::finished);
    checker.start(targets);
    QTRY_COMPARE_WITH_TIMEOUT(server.seen.size(), 2, 60000);
    checker.cancel();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][1].toBool(), true);
    QVERIFY(!checker.isRunning());
    const auto results = finished[0][0].value<QList<LinkChecker::Result>>();
    for (const auto &result : results)
        QCOMPARE(result.outcome, LinkChecker::Outcome::unknown);
    // Nothing more goes out after the cancel.
    QCoreApplication::processEvents();
    QCOMPARE(server.seen.size(), 2);
}

VORN_WIDGET_TEST_MAIN(TestLinkChecker)
#include "tst_LinkChecker.moc"
