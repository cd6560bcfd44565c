/*
 * Runs LinkChecker, and the window that shows its findings, against an HTTP server on loopback
 * whose paths each misbehave in a chosen way. A test replaces the name lookup, and where needed
 * the judgement of how near an address is, before it starts the checker; it then waits for the
 * finished signal and compares the results with the requests the server recorded. Server and
 * checker share the test's thread, so answers move only while the event loop runs, inside a signal
 * spy or a QTRY macro. Several tests therefore look at both sides: what the checker reports and
 * what reached the server.
 */
#include "WidgetTestSupport.h"

#include "health/HealthMarks.h"
#include "health/ui/HealthCheckWindow.h"
#include "health/ui/HealthFindingsModel.h"
#include "health/ui/LinkChecker.h"
#include "records/LinkStore.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace TestSupport;

namespace
{

// A small HTTP server on 127.0.0.1. Paths:
//   /ok 200; /moved 301 to /ok; /gone 404; /removed 410; /hang never answers;
//   /nohead 405 to HEAD, 200 to GET; /head/N N to HEAD, 200 to GET; /loop/N 301 to /loop/N+1;
//   /hold/... held until `release` says so, then 200; /redirect/<address, percent-encoded> 302
//   there; and servers that never stop sending:
//   /endless-chunked 405 to HEAD, then 200 and an endless chunked body to GET;
//   /endless-404 404 and an endless body to both; /endless-headers/N status N, then header
//   lines without end; /endless-status a status line without end; /trickle 302, then one
//   header line every 10 ms, forever.
// Every byte handed to the system for sending is counted in `sent`.
class LocalServer final : public QObject
{
public:
    // One request as received. The method and path come from the request line; host and userAgent
    // stay empty when the client sent no such header.
    struct Seen {
        QByteArray method, path, host, userAgent;
    };
    // In the order the requests were completed. A request is listed before its answer is chosen,
    // so one to /hang shows up here too.
    QList<Seen> seen;
    qint64 sent = 0;
    int open = 0; // connections the client has not closed yet
    // Held requests are answered once this many are held at once (then every later one at
    // once), or once every one expected has arrived.
    int releaseAt = 1 << 30;
    // At 0 this way of releasing is off: holdsArrived is raised before the comparison, so it is at
    // least 1 by then.
    int expectedHolds = 0;
    // Counts arrivals over the server's whole life, unlike m_held, which empties on release.
    int holdsArrived = 0;
    int peakHeld = 0;
    QHash<QByteArray, int> peakHeldPerHost;

    // Listens on `ports` ports of 127.0.0.1, all serving the same paths.
    explicit LocalServer(int ports = 1)
    {
        // No port is given to listen, so the system picks a free one. The order of appending is
        // what port(i) relies on.
        for (int i = 0; i < ports; ++i) {
            auto *server = new QTcpServer(this);
            QVERIFY(server->listen(QHostAddress::LocalHost));
            connect(server, &QTcpServer::newConnection, this, [this, server] {
                // One newConnection signal may stand for several waiting connections, so the queue
                // is drained.
                while (QTcpSocket *socket = server->nextPendingConnection())
                    accept(socket);
            });
            m_servers.append(server);
        }
    }
    quint16 port(int i = 0) const { return m_servers[i]->serverPort(); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }

private:
    void accept(QTcpSocket *socket)
    {
        ++open;
        // A small send buffer keeps what the system holds for the client close to what it read.
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 16 * 1024);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // This keeps an endless answer going: whenever bytes have left, pump fills the gap they
        // made. Ordinary answers pass through here too and are only counted.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 written) {
            sent += written;
            pump(socket);
        });
        // The entry in m_endless goes first, so that pump finds nothing more to write. The socket
        // is deleted later because it is still emitting this very signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --open;
            m_endless.remove(socket);
            socket->deleteLater();
        });
    }

    // Gathers bytes until the blank line that ends the headers, records the request, then picks
    // the answer by its path. No request body is expected, as HEAD and GET carry none here.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // A request can arrive in pieces; until the blank line is there, the bytes stay in
        // m_buffers for the next readyRead.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line but the last, which the
        // trimmed() calls below remove.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        // "HEAD /ok HTTP/1.1" gives HEAD and /ok. value() yields an empty array for a missing
        // part, where indexing would go out of bounds.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Seen request { first.value(0), first.value(1), {}, {} };
        for (const QByteArray &line : lines) {
            // Only the first colon separates name from value, so "Host: h0.test:4000" keeps its
            // port. Names are lower-cased because HTTP ignores their case.
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            if (name == "host")
                request.host = line.mid(colon + 1).trimmed();
            else if (name == "user-agent")
                request.userAgent = line.mid(colon + 1).trimmed();
        }
        seen.append(request);
        const QByteArray &path = request.path;
        // Several paths answer HEAD and GET differently, to see whether the checker asks again
        // with GET.
        const bool head = request.method == "HEAD";
        // The numbers given to mid() are the lengths of the prefixes: /loop/3 leaves 3 and
        // redirects to /loop/4. The branch for HEAD on /endless-chunked must stand before the
        // plain one, which would otherwise take both methods. Its chunk size is hexadecimal, 1000
        // for 4096 bytes, and no chunk of size zero is ever sent, so the body has no end. A path
        // that matches nothing is left open without an answer.
        if (path == "/ok")
            answer(socket, "200 OK");
        else if (path == "/moved")
            answer(socket, "301 Moved Permanently", "Location: /ok\r\n");
        else if (path == "/gone")
            answer(socket, "404 Not Found");
        else if (path == "/removed")
            answer(socket, "410 Gone");
        else if (path == "/nohead")
            answer(socket, head ? "405 Method Not Allowed" : "200 OK");
        else if (path.startsWith("/head/"))
            answer(socket, head ? path.mid(6) + " Refused" : "200 OK");
        else if (path.startsWith("/loop/"))
            answer(socket, "301 Moved Permanently",
                "Location: /loop/" + QByteArray::number(path.mid(6).toInt() + 1) + "\r\n");
        else if (path.startsWith("/redirect/"))
            answer(socket, "302 Found", "Location: " + QByteArray::fromPercentEncoding(path.mid(10)) + "\r\n");
        else if (path.startsWith("/hold/"))
            hold(socket, request.host);
        else if (path == "/endless-chunked" && head)
            answer(socket, "405 Method Not Allowed");
        else if (path == "/endless-chunked")
            endless(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                "1000\r\n" + QByteArray(0x1000, 'x') + "\r\n");
        else if (path == "/endless-404")
            endless(socket, "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n", QByteArray(0x1000, 'x'));
        else if (path.startsWith("/endless-headers/"))
            endless(socket, "HTTP/1.1 " + path.mid(17) + " Status\r\n", "X-Filler: " + QByteArray(500, 'h') + "\r\n");
        else if (path == "/endless-status")
            endless(socket, "HTTP/1.1 200 O", QByteArray(0x1000, 'K'));
        else if (path == "/trickle")
            trickle(socket);
        // /hang: never answered.
    }

    // Sends `head`, then `unit` again and again for as long as the client takes it.
    void endless(QTcpSocket *socket, const QByteArray &head, const QByteArray &unit)
    {
        // Stored before pump is called, which looks the unit up here, now and again after each
        // bytesWritten.
        m_endless.insert(socket, unit);
        socket->write(head);
        pump(socket);
    }
    // Tops up the socket's write buffer without ever queueing an unlimited amount, so the event
    // loop gets its turn and the client can be heard closing.
    void pump(QTcpSocket *socket)
    {
        const auto it = m_endless.constFind(socket);
        // Sockets with an ordinary answer have no entry. The state matters as well: on a closed
        // socket the writes would fail, bytesToWrite would not grow and the loop below would not
        // end.
        if (it == m_endless.cend() || socket->state() != QAbstractSocket::ConnectedState)
            return;
        // With units of 4096 bytes, an empty buffer takes 16 writes to reach 64 KiB.
        while (socket->bytesToWrite() < 64 * 1024)
            socket->write(*it);
    }

    void trickle(QTcpSocket *socket)
    {
        // No blank line ever follows, so the headers stay incomplete.
        socket->write("HTTP/1.1 302 Found\r\n");
        // As a child of the socket the timer is destroyed with it, so no tick can write to a
        // socket that is gone.
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("X-Slow: a\r\n"); });
        // Each tick adds 11 bytes, so 300 ms bring only about 330: this answer tests time, not
        // size.
        timer->start(10);
    }

    // Keeps the request unanswered and notes how many are waiting, in all and for its host. The
    // peaks are taken after the new request is added, so it counts itself.
    void hold(QTcpSocket *socket, const QByteArray &host)
    {
        ++holdsArrived;
        m_held.append({ socket, host });
        peakHeld = std::max(peakHeld, int(m_held.size()));
        int onHost = 0;
        // The host is the whole Host header, port included.
        for (const auto &[s, h] : std::as_const(m_held))
            onHost += h == host;
        peakHeldPerHost[host] = std::max(peakHeldPerHost.value(host), onHost);
        // With releaseAt at 8, the eighth request waiting frees all eight. With releaseAt left at
        // its huge default, only the arrival of the last expected one does.
        if (m_held.size() >= releaseAt || holdsArrived == expectedHolds) {
            // Only the first wave is held; later ones are answered as they come.
            releaseAt = 1;
            // The list is emptied before anything is answered, so the loop runs over its own copy
            // and later requests start a fresh list.
            const auto held = std::exchange(m_held, {});
            for (const auto &[s, h] : held)
                answer(s, "200 OK");
        }
    }

    // Sends a complete answer and closes. Each line in `headers` must bring its own line ending,
    // since the next header follows directly.
    static void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &headers = {})
    {
        socket->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: 2\r\nConnection: close\r\n\r\nok");
        // The close waits until the buffered bytes are written, so the answer is not cut short. A
        // client therefore needs a new connection for its next request.
        socket->disconnectFromHost();
    }

    QList<QTcpServer *> m_servers;
    // Request bytes received so far, for each connection, until its headers are complete.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, QByteArray> m_endless;
    // The host is kept beside the socket so that hold() can count the requests waiting for one
    // site.
    QList<QPair<QTcpSocket *, QByteArray>> m_held;
};

// Names ending in ".test" and "localhost" are reached at 127.0.0.1, addresses are themselves;
// nothing else resolves. Answers at once, as a cache would.
void localResolver(const QString &host, QObject *, std::function<void(const QHostInfo &)> done)
{
    QHostInfo info;
    info.setError(QHostInfo::NoError);
    QHostAddress literal;
    if (literal.setAddress(host))
        info.setAddresses({ literal });
    else if (host.endsWith(u".test") || host == u"localhost")
        info.setAddresses({ QHostAddress(QHostAddress::LocalHost) });
    else
        info.setError(QHostInfo::HostNotFound);
    done(info);
}

// Names ending in ".public.test" stand for sites on the internet, though served on loopback.
LinkChecker::Reach publicTestNames(const QString &host, const QHostAddress &address)
{
    return host.endsWith(u".public.test") ? LinkChecker::Reach::publicNet : LinkChecker::reachOf(address);
}

void useLocal(LinkChecker &checker)
{
    checker.setResolver(localResolver);
    checker.setReachJudge(publicTestNames);
}

// Runs one check to its end and returns its results, or an empty list if it has not finished
// within a minute; callers compare the size first.
QList<LinkChecker::Result> runChecks(LinkChecker &checker, const QList<LinkChecker::Target> &targets)
{
    // The spy exists before start(), so an end signalled during start() is caught. wait() looks
    // for a further signal, so it must be skipped when one is already there, or it would run to
    // its limit.
    QSignalSpy finished(&checker, &LinkChecker::finished);
    checker.start(targets);
    if (finished.isEmpty() && !finished.wait(60000))
        return {};
    return finished[0][0].value<QList<LinkChecker::Result>>();
}

// Gives "HEAD /ok" and the like, in order of arrival, ready to compare with a row's list.
QByteArrayList requestsSeen(const LocalServer &server)
{
    QByteArrayList made;
    for (const auto &seen : server.seen)
        made.append(seen.method + ' ' + seen.path);
    return made;
}

} // namespace

// The link check against a local server: each kind of answer, the limits and the cancel.
class TestLinkChecker : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the slot ending in _data first, then runs the slot it is named after once for
    // each row.
    void answers_data();
    void answers();
    void hangRefusedUnresolvable();
    void limits_eightAtOnceTwoPerHost();
    void cancel_stopsEveryRequest();
    void endlessAnswers_readBounded_data();
    void endlessAnswers_readBounded();
    void redirectNearer_notFollowed_data();
    void redirectNearer_notFollowed();
    void reachOf_data();
    void reachOf();
    void noNetwork_nothingCalledDead_data();
    void noNetwork_nothingCalledDead();
    void window_noNetworkSaysSoInsteadOfDeadLinks();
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
    // A 404 to HEAD is not taken as final: GET is sent too, and only when it gets the same answer
    // is the link dead.
    QTest::newRow("404, confirmed by GET") << "/gone" << dead << 404 << QByteArrayList { "HEAD /gone", "GET /gone" };
    QTest::newRow("410, confirmed by GET")
        << "/removed" << dead << 410 << QByteArrayList { "HEAD /removed", "GET /removed" };
    // Servers that refuse HEAD but serve the page: for /head/403 the HEAD gets 403, the GET gets
    // 200, and the link is alive with status 200.
    for (const char *code : { "404", "410", "501", "403" }) {
        const QByteArray path = QByteArray("/head/") + code;
        QTest::addRow("%s to HEAD, 200 to GET", code)
            << QString::fromLatin1(path) << alive << 200 << QByteArrayList { "HEAD " + path, "GET " + path };
    }
    QTest::newRow("405 to HEAD, then GET")
        << "/nohead" << alive << 200 << QByteArrayList { "HEAD /nohead", "GET /nohead" };
    // Five redirects are followed, from /loop/0 to /loop/5. The sixth, to /loop/6, is not, so the
    // result keeps status 301 and is unknown rather than dead.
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
    useLocal(checker);
    // A fresh id for each row shows that the result is tied to its target.
    const QUuid id = QUuid::createUuid();
    const auto results = runChecks(checker, { { id, server.url(path) } });
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].id, id);
    QVERIFY2(int(results[0].outcome) == outcome, qPrintable(results[0].detail));
    QCOMPARE(results[0].status, status);
    QByteArrayList made;
    // The user agent is checked on every request made, so the repeat by GET and the requests after
    // a redirect are covered too.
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
        useLocal(checker);
        // The server never answers /hang: however slow the machine, only the timeout ends it.
        // Alone in its run, so that the short timeout cannot overtake any other answer.
        checker.setTimeout(50);
        const auto results = runChecks(checker, { { QUuid::createUuid(), server.url(QStringLiteral("/hang")) } });
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].outcome, LinkChecker::Outcome::unknown);
        // Details are compared word for word here and below, so rewording them in LinkChecker
        // means changing these tests as well.
        QCOMPARE(results[0].detail, QStringLiteral("pas de réponse"));
    }
    // A port nothing listens on any more: the connection is refused.
    quint16 closedPort = 0;
    {
        // Listening once yields a port number that was free; the listener is destroyed at the end
        // of the block, which closes the port again.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        closedPort = closed.serverPort();
    }
    // A server that answers in plain text at once: an https link must not take that for a page.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    // The bytes go out on connection, before anything is read, so they meet the client's TLS
    // handshake.
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket *socket = plain.nextPendingConnection())
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    // A second checker, with its timeout left alone, so the 50 ms above do not apply to these
    // three links.
    LinkChecker checker;
    useLocal(checker);
    // The results are read by index below, so they have to come in the order of the targets,
    // whichever check ends first.
    const auto results = runChecks(checker,
        { { QUuid::createUuid(), QStringLiteral("http://127.0.0.1:%1/").arg(closedPort) },
            { QUuid::createUuid(), QStringLiteral("https://introuvable.invalid/page") },
            { QUuid::createUuid(), QStringLiteral("https://127.0.0.1:%1/").arg(plain.serverPort()) } });
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[2].outcome, LinkChecker::Outcome::unknown);
    // Without TLS support no handshake takes place, so the wording is compared only where there is
    // one; the outcome must be unknown either way.
    if (QSslSocket::supportsSsl())
        QCOMPARE(results[2].detail, QStringLiteral("échec de la connexion sécurisée"));
    QCOMPARE(results[0].outcome, LinkChecker::Outcome::unknown);
    QCOMPARE(results[0].detail, QStringLiteral("connexion refusée"));
    // A name that does not exist makes the link dead, while a refused connection leaves it
    // unknown.
    QCOMPARE(results[1].outcome, LinkChecker::Outcome::dead);
    QCOMPARE(results[1].detail, QStringLiteral("nom d’hôte introuvable"));
}

void TestLinkChecker::limits_eightAtOnceTwoPerHost()
{
    // One port per host name, so that the network stack's own limit per address and port
    // (6) is not the one measured.
    LocalServer server(5);
    QList<LinkChecker::Target> targets;
    // Five hosts with three links each make 15. Two per host would allow 10 at once, so the
    // overall limit of 8 is what stops the ninth, and the third link of a host is there to test
    // the limit per host.
    for (int host = 0; host < 5; ++host) {
        for (int n = 0; n < 3; ++n)
            targets.append({ QUuid::createUuid(),
                QStringLiteral("http://h%1.test:%2/hold/%3").arg(host).arg(server.port(host)).arg(n) });
    }
    // The first wave is answered once 8 are held at once; the rest as they come.
    server.releaseAt = 8;
    server.expectedHolds = int(targets.size());
    LinkChecker checker;
    useLocal(checker);
    const auto results = runChecks(checker, targets);
    QCOMPARE(results.size(), targets.size());
    for (const auto &result : results)
        QCOMPARE(result.outcome, LinkChecker::Outcome::alive);
    // The server lets go at 8, so its own peak cannot show a ninth request; the checker's count on
    // the next line can.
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
    useLocal(checker);
    QList<LinkChecker::Target> targets;
    // All four links share one host, so two go out and two wait. As /hang never answers, no place
    // becomes free for the others.
    for (int n = 0; n < 4; ++n)
        targets.append({ QUuid::createUuid(), server.url(QStringLiteral("/hang")) });
    QSignalSpy finished(&checker, &LinkChecker::finished);
    checker.start(targets);
    // Cancelling only once both requests have arrived makes sure there is something in progress to
    // stop.
    QTRY_COMPARE_WITH_TIMEOUT(server.seen.size(), 2, 60000);
    checker.cancel();
    // No event loop runs between cancel() and this line, so the signal has to come from within
    // cancel() itself.
    QCOMPARE(finished.size(), 1);
    // The second argument of finished tells a cancelled run from a completed one.
    QCOMPARE(finished[0][1].toBool(), true);
    QVERIFY(!checker.isRunning());
    const auto results = finished[0][0].value<QList<LinkChecker::Result>>();
    for (const auto &result : results)
        QCOMPARE(result.outcome, LinkChecker::Outcome::unknown);
    // Nothing more goes out after the cancel, and the connections are dropped.
    QCoreApplication::processEvents();
    QCOMPARE(server.seen.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(server.open, 0, 60000);
}

void TestLinkChecker::endlessAnswers_readBounded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<LinkChecker::Outcome>("outcome");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QByteArrayList>("requests");
    // Long enough that in these rows the limit on size ends the reading, not the clock.
    const int patient = 60000;
    // The status of the GET settles it, so the body need not end for the link to be alive.
    QTest::newRow("405 to HEAD, endless chunked body to GET")
        << "/endless-chunked" << patient << LinkChecker::Outcome::alive << QString()
        << QByteArrayList { "HEAD /endless-chunked", "GET /endless-chunked" };
    // HEAD gets a body here as well, which must neither keep the checker reading nor stop it from
    // confirming by GET.
    QTest::newRow("404 and an endless body")
        << "/endless-404" << patient << LinkChecker::Outcome::dead << QStringLiteral("la page n’existe plus (404)")
        << QByteArrayList { "HEAD /endless-404", "GET /endless-404" };
    // A 200 is enough by itself, even though its headers never end.
    QTest::newRow("endless headers after 200") << "/endless-headers/200" << patient << LinkChecker::Outcome::alive
                                               << QString() << QByteArrayList { "HEAD /endless-headers/200" };
    // The filler lines never include a Location, so there is no target to follow and nothing can
    // be concluded.
    QTest::newRow("endless headers after a redirect")
        << "/endless-headers/302" << patient << LinkChecker::Outcome::unknown << QStringLiteral("en-têtes trop longs")
        << QByteArrayList { "HEAD /endless-headers/302" };
    // The status line never ends, so there is no complete status to judge by.
    QTest::newRow("endless status line") << "/endless-status" << patient << LinkChecker::Outcome::unknown
                                         << QStringLiteral("en-têtes trop longs")
                                         << QByteArrayList { "HEAD /endless-status" };
    // Bytes keep coming, so only a deadline of the request's own ends it.
    QTest::newRow("headers trickled forever") << "/trickle" << 300 << LinkChecker::Outcome::unknown
                                              << QStringLiteral("pas de réponse") << QByteArrayList { "HEAD /trickle" };
}

void TestLinkChecker::endlessAnswers_readBounded()
{
    QFETCH(QString, path);
    QFETCH(int, timeoutMs);
    QFETCH(LinkChecker::Outcome, outcome);
    QFETCH(QString, detail);
    QFETCH(QByteArrayList, requests);
    LocalServer server;
    LinkChecker checker;
    useLocal(checker);
    checker.setTimeout(timeoutMs);
    const auto results = runChecks(checker, { { QUuid::createUuid(), server.url(path) } });
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].outcome, outcome);
    QCOMPARE(results[0].detail, detail);
    QCOMPARE(requestsSeen(server), requests);
    // Every connection is dropped once the check has ended: nothing more is read.
    QTRY_COMPARE_WITH_TIMEOUT(server.open, 0, 60000);
    const qint64 read = checker.bytesRead();
    // The limit holds for each request, so a row with a HEAD and a GET may read twice
    // maxAnswerBytes.
    QVERIFY2(read <= LinkChecker::maxAnswerBytes * requests.size(), QByteArray::number(read).constData());
    // What the server could hand over also stays small: the answer was read no further, and
    // what the system buffers for a connection is all that could leave.
    QVERIFY2(server.sent < 1024 * 1024, QByteArray::number(server.sent).constData());
    QCOMPARE(checker.bytesRead(), read);
}

void TestLinkChecker::redirectNearer_notFollowed_data()
{
    QTest::addColumn<QString>("location"); // %1 is the server's port
    QTest::addColumn<bool>("followed");
    // The only row to be followed. It is served on loopback like the others, but its name is
    // judged public.
    QTest::newRow("to another public site") << "http://other.public.test:%1/ok" << true;
    QTest::newRow("to 127.0.0.1") << "http://127.0.0.1:%1/ok" << false;
    // The name itself gives nothing away; only the address it resolves to shows that it is
    // loopback.
    QTest::newRow("to a name of loopback") << "http://intranet.test:%1/ok" << false;
    QTest::newRow("to localhost") << "http://localhost:%1/ok" << false;
    QTest::newRow("to 0.0.0.0") << "http://0.0.0.0:%1/ok" << false;
    QTest::newRow("to ::1") << "http://[::1]:%1/ok" << false;
    QTest::newRow("to IPv4 mapped loopback") << "http://[::ffff:127.0.0.1]:%1/ok" << false;
    // From here on the locations have no port marker. They must not be contacted at all, so
    // nothing needs to listen there.
    QTest::newRow("to 10/8") << "http://10.1.2.3/admin" << false;
    QTest::newRow("to 192.168/16") << "http://192.168.1.1/" << false;
    QTest::newRow("to link-local metadata") << "http://169.254.169.254/latest/meta-data/" << false;
    QTest::newRow("to IPv6 link-local") << "http://[fe80::1]/" << false;
    QTest::newRow("to IPv6 unique local") << "https://[fd12:3456::1]/" << false;
}

void TestLinkChecker::redirectNearer_notFollowed()
{
    QFETCH(QString, location);
    QFETCH(bool, followed);
    LocalServer server;
    LinkChecker checker;
    useLocal(checker);
    // replace() leaves a location without %1 as it is, where arg() would warn about a missing
    // marker.
    const QString target = QString(location).replace(QStringLiteral("%1"), QString::number(server.port()));
    // The target is encoded to fit into the path, and the server decodes it again. It is inserted
    // last because it holds sequences such as %2F, which a later arg() could take for a marker.
    const QString link = QStringLiteral("http://site.public.test:%1/redirect/%2")
                             .arg(server.port())
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(target)));
    const auto results = runChecks(checker, { { QUuid::createUuid(), link } });
    QCOMPARE(results.size(), 1);
    // A followed redirect shows as two requests, the second to /ok. One not followed keeps the 302
    // it stopped at.
    if (followed) {
        QCOMPARE(results[0].outcome, LinkChecker::Outcome::alive);
        QCOMPARE(server.seen.size(), 2);
        QCOMPARE(server.seen[1].path, QByteArray("/ok"));
    } else {
        QCOMPARE(results[0].outcome, LinkChecker::Outcome::unknown);
        QCOMPARE(results[0].status, 302);
        QCOMPARE(results[0].detail, QStringLiteral("redirection vers une adresse privée non suivie"));
        // Nothing nearer was contacted.
        QCOMPARE(server.seen.size(), 1);
    }
}

void TestLinkChecker::reachOf_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<LinkChecker::Reach>("reach");
    const auto pub = LinkChecker::Reach::publicNet, priv = LinkChecker::Reach::privateNet,
               loop = LinkChecker::Reach::loopback;
    const QList<QPair<const char *, LinkChecker::Reach>> cases { { "93.184.216.34", pub }, { "8.8.8.8", pub },
        { "172.15.255.255", pub }, { "172.32.0.1", pub }, { "100.63.255.255", pub }, { "2606:2800:220:1::1", pub },
        { "127.0.0.1", loop }, { "127.255.0.9", loop }, { "0.0.0.0", loop }, { "::1", loop }, { "::", loop },
        { "::ffff:127.0.0.1", loop }, { "10.0.0.1", priv }, { "172.16.0.1", priv }, { "172.31.255.255", priv },
        { "192.168.0.1", priv }, { "169.254.169.254", priv }, { "100.64.0.1", priv }, { "224.0.0.1", priv },
        { "255.255.255.255", priv }, { "::ffff:10.0.0.1", priv }, { "64:ff9b::a00:1", priv }, { "fe80::1", priv },
        { "fc00::1", priv }, { "fd00::1", priv }, { "ff02::1", priv } };
    for (const auto &[address, reach] : cases)
        QTest::newRow(address) << QString::fromLatin1(address) << reach;
}

void TestLinkChecker::reachOf()
{
    QFETCH(QString, address);
    QFETCH(LinkChecker::Reach, reach);
    QCOMPARE(LinkChecker::reachOf(QHostAddress(address)), reach);
}

void TestLinkChecker::noNetwork_nothingCalledDead_data()
{
    QTest::addColumn<int>("error"); // what every lookup of a name ending in ".offline" gives
    QTest::addColumn<int>("answering"); // of 5 hosts, how many still answer
    QTest::addColumn<bool>("offline");
    QTest::newRow("no name found") << int(QHostInfo::HostNotFound) << 0 << true;
    QTest::newRow("lookups failing") << int(QHostInfo::UnknownError) << 0 << true;
    // Four failed lookups out of five still mean offline, though one host answered; in the next
    // row a single failure does not.
    QTest::newRow("one host of five answering") << int(QHostInfo::HostNotFound) << 1 << true;
    QTest::newRow("one name of five gone") << int(QHostInfo::HostNotFound) << 4 << false;
}

void TestLinkChecker::noNetwork_nothingCalledDead()
{
    QFETCH(int, error);
    QFETCH(int, answering);
    QFETCH(bool, offline);
    LocalServer server;
    LinkChecker checker;
    // Only names ending in .offline fail, with the row's error; the rest go through the usual
    // local lookup.
    checker.setResolver([error](const QString &host, QObject *context, std::function<void(const QHostInfo &)> done) {
        if (!host.endsWith(u".offline"))
            return localResolver(host, context, std::move(done));
        QHostInfo info;
        info.setError(QHostInfo::HostInfoError(error));
        done(info);
    });
    QList<LinkChecker::Target> targets;
    for (int host = 0; host < 5; ++host) {
        // With `answering` at 1, h0.test works and h1.offline to h4.offline fail.
        const QString name
            = host < answering ? QStringLiteral("h%1.test").arg(host) : QStringLiteral("h%1.offline").arg(host);
        targets.append({ QUuid::createUuid(), QStringLiteral("http://%1:%2/ok").arg(name).arg(server.port()) });
    }
    const auto results = runChecks(checker, targets);
    QCOMPARE(results.size(), 5);
    QCOMPARE(checker.offline(), offline);
    for (int i = 0; i < 5; ++i) {
        // Hosts that answer are alive even in an offline run. A failed name is dead only if the
        // run is not offline and the error is HostNotFound, which here means h4.offline in the
        // last row.
        const LinkChecker::Outcome expected = i < answering ? LinkChecker::Outcome::alive
            : offline || error != QHostInfo::HostNotFound   ? LinkChecker::Outcome::unknown
                                                            : LinkChecker::Outcome::dead;
        QCOMPARE(results[i].outcome, expected);
    }
}

void TestLinkChecker::window_noNetworkSaysSoInsteadOfDeadLinks()
{
    IsolatedHome home;
    WindowServices app;
    QList<LinkItem> fiches;
    for (int n = 0; n < 4; ++n)
        fiches.append(webFiche(QStringLiteral("site%1").arg(n)));
    app.store().replaceAll(fiches, { fallbackCategory() }, std::nullopt);
    HealthCheckWindow window(app.store(), app.healthMarks(), app.prompter(), app.workspace(), [](const QUuid &) {});
    // Connected before show(), so that the end of the local checks cannot be missed. The link
    // check is started only after it.
    QSignalSpy local(&window, &HealthCheckWindow::localChecksFinished);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(local.size(), 1, 60000);
    // No name resolves, as on a machine without network.
    window.linkChecker().setResolver([](const QString &, QObject *, std::function<void(const QHostInfo &)> done) {
        QHostInfo info;
        info.setError(QHostInfo::HostNotFound);
        done(info);
    });
    QSignalSpy links(&window, &HealthCheckWindow::linkCheckFinished);
    // The check is started through the button, so the path from the click to the status text is
    // covered as well.
    QTest::mouseClick(window.linkButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(links.size(), 1, 60000);
    QCOMPARE(window.statusLabel()->text(),
        QStringLiteral("Pas de connexion : la vérification des liens n’a pas pu se faire"));
    // Being offline must leave no trace: no finding in the model and no mark on a fiche.
    QCOMPARE(window.model()->count(Health::Group::deadLink), 0);
    for (const LinkItem &fiche : std::as_const(fiches))
        QVERIFY(!app.healthMarks().isMarked(fiche.id));
    window.close();
}

// The .moc include below is needed because a class with Q_OBJECT is declared in this .cpp file.
VORN_WIDGET_TEST_MAIN(TestLinkChecker)
#include "tst_LinkChecker.moc"
