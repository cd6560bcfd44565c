/*
 * Runs a queue of HTTP requests over sockets, driven by lookup, socket and timer signals, and
 * turns each target into one result. schedule() hands waiting requests to send(); each then goes
 * through name lookup, connection, writing and reading until it is answered or fails. The request
 * then leaves m_inFlight, and its target is either settled or queued again at the front, as a GET
 * or a redirect, before schedule() runs once more. A context object identifies each request, and
 * signal handlers ignore one no longer in m_inFlight. Once nothing waits or flies, end() judges
 * the run as a whole.
 */
#include "health/ui/LinkChecker.h"

#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <algorithm>
#include <array>

namespace
{

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "HTTP/1.1 404 Not Found" gives 404; anything else -1.
int statusOf(QByteArray line)
{
    line = line.trimmed();
    if (!line.startsWith("HTTP/"))
        return -1;
    // In "HTTP/1.1 404" the space is at 8 and the code at 9 to 11, so 12 characters are enough and
    // the reason may be missing.
    const qsizetype space = line.indexOf(' ');
    if (space < 0 || line.size() < space + 4)
        return -1;
    const QByteArray code = line.mid(space + 1, 3);
    if (!std::all_of(code.cbegin(), code.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    // A fourth digit, as in "HTTP/1.1 4041", must not pass for a 404.
    if (line.size() > space + 4 && line[space + 4] != ' ')
        return -1;
    return code.toInt();
}

// Where the block of headers at the start of `buffer` ends (past its blank line), or -1.
qsizetype headersEnd(const QByteArray &buffer)
{
    // Accepts bare LF as well as CRLF line ends. In "HTTP/1.1 100 C\r\n\r\n" the first LF is at 15
    // and is followed by CR LF, so the result is 18, the whole length.
    for (qsizetype at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n', at + 1)) {
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n')
            return at + 2;
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n')
            return at + 3;
    }
    return -1;
}

// The value of the first Location header, its name compared without case, or empty when there is
// none. The status line is skipped, and only the first colon splits, so the one in "https:" stays
// in the value.
QByteArray locationIn(const QByteArray &headers)
{
    const QList<QByteArray> lines = headers.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "location")
            return lines[i].mid(colon + 1).trimmed();
    }
    return {};
}

// Relies on the order of the enum: publicNet 0, privateNet 1, loopback 2, so a greater rank is
// nearer.
int rank(LinkChecker::Reach reach)
{
    return int(reach);
}

LinkChecker::Reach reachOfIPv4(quint32 ip)
{
    using Reach = LinkChecker::Reach;
    const quint32 first = ip >> 24;
    if (first == 127 || first == 0) // 0.0.0.0 reaches this machine too
        return Reach::loopback;
    if (first == 10 || (ip >> 20) == 0xAC1 /* 172.16/12 */ || (ip >> 16) == 0xC0A8 /* 192.168/16 */
        || (ip >> 16) == 0xA9FE /* 169.254/16 */ || (ip >> 22) == 0x191 /* 100.64/10 */
        || first >= 224 /* multicast, reserved, broadcast */)
        return Reach::privateNet;
    return Reach::publicNet;
}

} // namespace

LinkChecker::LinkChecker(QObject *parent)
    : QObject(parent)
    , m_resolver([](const QString &host, QObject *context, std::function<void(const QHostInfo &)> done) {
        QHostInfo::lookupHost(host, context, std::move(done));
    })
    , m_judge([](const QString &, const QHostAddress &address) { return reachOf(address); })
{
}

LinkChecker::~LinkChecker()
{
    abortAll();
}

QByteArray LinkChecker::userAgent()
{
    return QByteArrayLiteral("Vorn/" VORN_VERSION " (link check of the user's own bookmarks)");
}

LinkChecker::Reach LinkChecker::reachOf(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4 address mapped in IPv6
    if (isV4)
        return reachOfIPv4(v4);
    // Neither IPv4 nor IPv6, such as a null address: it must not count as public.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return Reach::privateNet;
    const Q_IPV6ADDR a = address.toIPv6Address();
    if (address.isLoopback() || address.isEqual(QHostAddress(QHostAddress::AnyIPv6)))
        return Reach::loopback;
    // 64:ff9b::/96 carries an IPv4 address through a translator.
    static constexpr std::array<quint8, 12> nat64 { 0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0 };
    if (std::equal(nat64.cbegin(), nat64.cend(), std::cbegin(a.c)))
        return reachOfIPv4(quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 | a[15]);
    if ((a[0] & 0xfe) == 0xfc // unique local fc00::/7
        || (a[0] == 0xfe && (a[1] & 0x80) == 0x80) // link-local fe80::/10, site-local fec0::/10
        || a[0] == 0xff) // multicast
        return Reach::privateNet;
    return Reach::publicNet;
}

// m_results and m_nameFailed get one entry per target and keep their length during the run, so
// Pending::index stays valid through retries and redirects. With no targets, or none that can be
// requested, finished() is emitted before this returns.
void LinkChecker::start(const QList<Target> &targets)
{
    if (m_running)
        cancel();
    m_running = true;
    m_offline = false;
    m_results.clear();
    m_nameFailed.clear();
    m_queue.clear();
    m_hostsTried.clear();
    m_unreached.clear();
    m_done = 0;
    m_peak = 0;
    m_peakPerHost = 0;
    m_bytesRead = 0;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        m_results.append({ targets[i].id, targets[i].address, Outcome::unknown, 0, {} });
        m_nameFailed.append(false);
        m_queue.push_back({ int(i), QUrl(targets[i].address.trimmed()), 0, false, std::nullopt, 0 });
    }
    emit progressed(0, int(m_results.size()));
    schedule();
}

void LinkChecker::abortAll()
{
    // Emptied first, so that a handler called during the loop finds no request to act on.
    const auto flying = std::exchange(m_inFlight, {});
    m_perHost.clear();
    for (auto it = flying.cbegin(); it != flying.cend(); ++it) {
        it->timer->stop();
        if (it->socket) {
            it->socket->disconnect();
            it->socket->abort();
        }
        it.key()->deleteLater();
    }
}

// Targets not settled yet are reported as unknown with an empty detail. With m_running false, a
// later schedule() does nothing, so end() does not report the same run again.
void LinkChecker::cancel()
{
    if (!m_running)
        return;
    abortAll();
    m_queue.clear();
    m_running = false;
    emit finished(m_results, true);
}

// Called once per target, when no follow-up remains: retries and redirects go back to the queue
// without it, so m_done counts targets and not requests.
void LinkChecker::settle(int index, Outcome outcome, int status, const QString &detail)
{
    Result &result = m_results[index];
    result.outcome = outcome;
    result.status = status;
    result.detail = detail;
    ++m_done;
    emit progressed(m_done, int(m_results.size()));
}

void LinkChecker::schedule()
{
    if (!m_running)
        return;
    // A request may end while it is sent (a lookup answered at once): its follow-up is then
    // scheduled by the loop below, not from inside it.
    if (m_scheduling) {
        m_scheduleAgain = true;
        return;
    }
    m_scheduling = true;
    do {
        m_scheduleAgain = false;
        // The first waiting requests whose host has room, in order.
        for (std::size_t i = 0; i < m_queue.size() && m_inFlight.size() < maxRequests && m_running;) {
            // A request whose host is full keeps its place and the next one is tried: with two
            // requests to one host in flight, a third waits while another host's goes ahead. After
            // a send the index stays, since the erase moved the next request there.
            if (m_perHost.value(m_queue[i].url.host().toLower()) >= maxPerHost) {
                ++i;
                continue;
            }
            Pending pending = m_queue[i];
            m_queue.erase(m_queue.begin() + std::ptrdiff_t(i));
            send(pending);
        }
    } while (m_scheduleAgain && m_running);
    // Cleared before end(), so that a slot of finished() which starts a new run can schedule it.
    m_scheduling = false;
    if (m_running && m_inFlight.isEmpty() && m_queue.empty())
        end();
}

void LinkChecker::end()
{
    m_running = false;
    std::array<int, 3> unreached {};
    // Hosts are counted and not targets, so a site with many links weighs no more than one with a
    // single link.
    for (const Unreached how : std::as_const(m_unreached))
        ++unreached[std::size_t(how)];
    const int most = *std::max_element(unreached.cbegin(), unreached.cend());
    // Nearly every host failing the same way says more about this machine than about the sites.
    m_offline = !m_hostsTried.isEmpty() && most * 5 >= int(m_hostsTried.size()) * 4;
    if (m_offline) {
        // Only verdicts that rest on a name not found are withdrawn; a page a server reported as
        // 404 or 410 stays dead.
        for (qsizetype i = 0; i < m_results.size(); ++i) {
            if (m_nameFailed[i]) {
                m_results[i].outcome = Outcome::unknown;
                m_results[i].detail = QStringLiteral("pas de connexion");
            }
        }
    }
    emit finished(m_results, false);
}

// The first failure of a host is kept, so each host counts once in end().
void LinkChecker::noteUnreached(const QString &host, Unreached how)
{
    if (!m_unreached.contains(host))
        m_unreached.insert(host, how);
}

void LinkChecker::send(Pending pending)
{
    const QUrl &url = pending.url;
    const QString scheme = url.scheme().toLower();
    // Redirects come through here too, so one to another scheme, such as ftp, ends here with the
    // status of the redirect.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        settle(pending.index, Outcome::unknown, pending.redirectStatus,
            pending.redirectedFrom ? QStringLiteral("redirection vers une adresse non vérifiable")
                                   : QStringLiteral("adresse non vérifiable"));
        return;
    }
#if !QT_CONFIG(ssl)
    if (scheme == u"https") {
        settle(pending.index, Outcome::unknown, 0, QStringLiteral("connexion sécurisée indisponible"));
        return;
    }
#endif
    // Copied out now, since url refers into pending, which is moved into the flight below. The
    // lower-case host is the key for all counts per host; the lookup gets the encoded form.
    const QString host = url.host().toLower();
    const QString lookupName = url.host(QUrl::FullyEncoded);
    m_hostsTried.insert(host);
    // Owns the request's timer and socket; its deletion also drops a lookup still under way.
    auto *context = new QObject(this);
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    connect(
        timer, &QTimer::timeout, this, [this, context] { failed(context, QStringLiteral("pas de réponse"), false); });
    Flight flight;
    flight.pending = std::move(pending);
    flight.host = host;
    flight.timer = timer;
    // Must come before the resolver is called: it may answer at once, and onResolved() ignores a
    // context it does not find here.
    m_inFlight.insert(context, flight);
    const int onHost = ++m_perHost[host];
    m_peak = std::max(m_peak, int(m_inFlight.size()));
    m_peakPerHost = std::max(m_peakPerHost, onHost);
    // Covers the lookup, every address tried and the answer, and is not restarted between them. A
    // GET retry or a redirect is a new request with a new deadline.
    timer->start(m_timeoutMs);
    m_resolver(lookupName, context, [this, context](const QHostInfo &info) { onResolved(context, info); });
}

void LinkChecker::onResolved(QObject *context, const QHostInfo &info)
{
    const auto it = m_inFlight.find(context);
    if (it == m_inFlight.end())
        return;
    Flight &flight = *it;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        const bool notFound = info.error() == QHostInfo::HostNotFound;
        noteUnreached(flight.host, notFound ? Unreached::nameNotFound : Unreached::nameFailed);
        // Ends the request and removes its entry, so flight must not be used after this; the copy
        // carries what is still needed.
        const Flight ended = take(context);
        if (notFound) {
            m_nameFailed[ended.pending.index] = true;
            settle(ended.pending.index, Outcome::dead, 0, QStringLiteral("nom d’hôte introuvable"));
        } else {
            settle(ended.pending.index, Outcome::unknown, 0, QStringLiteral("échec de la résolution du nom"));
        }
        schedule();
        return;
    }
    flight.addresses = info.addresses();
    // The nearest address decides for the whole host: one public and one 192.168 address make it
    // private.
    Reach reach = Reach::publicNet;
    for (const QHostAddress &address : std::as_const(flight.addresses))
        reach = std::max(reach, m_judge(flight.host, address), [](Reach a, Reach b) { return rank(a) < rank(b); });
    flight.reach = reach;
    if (flight.pending.redirectedFrom && rank(reach) > rank(*flight.pending.redirectedFrom)) {
        const Flight ended = take(context);
        settle(ended.pending.index, Outcome::unknown, ended.pending.redirectStatus,
            QStringLiteral("redirection vers une adresse privée non suivie"));
        schedule();
        return;
    }
    connectNext(context);
}

// Tries the next address of the host on a new socket. The caller must make sure one is left:
// onResolved() has refused an empty list and onSocketError() compares nextAddress with the size.
void LinkChecker::connectNext(QObject *context)
{
    Flight &flight = m_inFlight[context];
    if (flight.socket) {
        // Disconnected before the abort, so that closing the old socket does not reach the
        // handlers as a failure of the new attempt. This may run inside that socket's own signal,
        // hence deleteLater().
        flight.socket->disconnect();
        flight.socket->abort();
        flight.socket->deleteLater();
    }
    const QHostAddress address = flight.addresses[flight.nextAddress++];
    const QUrl &url = flight.pending.url;
    const bool secure = url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    QAbstractSocket *socket = nullptr;
#if QT_CONFIG(ssl)
    QSslSocket *ssl = nullptr;
    if (secure)
        socket = ssl = new QSslSocket(context);
    else
#endif
        socket = new QTcpSocket(context);
    flight.socket = socket;
    flight.connected = false;
    // What stays unread waits in the system's buffers, not in this process.
    socket->setReadBufferSize(maxAnswerBytes);
    connect(socket, &QAbstractSocket::readyRead, this, [this, context] { onReadable(context); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, context] { onSocketError(context); });
    const quint16 port = quint16(url.port(secure ? 443 : 80));
#if QT_CONFIG(ssl)
    if (ssl) {
        // encrypted() and not connected(): the request may only be written after the handshake,
        // and until then the flight counts as not connected, which onSocketError() relies on.
        connect(ssl, &QSslSocket::encrypted, this, [this, context] { onConnected(context); });
        // The address judged is the one connected to; the certificate must name the site.
        ssl->connectToHostEncrypted(address.toString(), port, url.host(QUrl::FullyEncoded));
        return;
    }
#endif
    connect(socket, &QAbstractSocket::connected, this, [this, context] { onConnected(context); });
    socket->connectToHost(address, port);
}

// Writes the request. An empty path becomes "/", which HTTP requires, the fragment is left out,
// and Host keeps an explicit port but not a user name or password from the link.
void LinkChecker::onConnected(QObject *context)
{
    const auto it = m_inFlight.find(context);
    if (it == m_inFlight.end())
        return;
    it->connected = true;
    const QUrl &url = it->pending.url;
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray authority = url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();
    it->socket->write((it->pending.get ? "GET " : "HEAD ") + path + " HTTP/1.1\r\nHost: " + authority
        + "\r\nUser-Agent: " + userAgent() + "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

void LinkChecker::onReadable(QObject *context)
{
    const auto it = m_inFlight.find(context);
    if (it == m_inFlight.end())
        return;
    Flight &flight = *it;
    // Reads no more than what is left of the limit: after 16000 bytes, at most 384 more. The count
    // includes interim answers already dropped from the buffer, so a server sending them endlessly
    // is stopped too.
    const QByteArray chunk = flight.socket->read(std::max<qsizetype>(maxAnswerBytes - flight.read, 0));
    flight.read += chunk.size();
    m_bytesRead += chunk.size();
    flight.buffer += chunk;
    // Each pass handles one status line. A 1xx answer is cut off with its headers and the next
    // line read as a status; an incomplete line or header block waits for more data. answered()
    // and failed() remove the flight, hence the return after each.
    for (;;) {
        const qsizetype lineEnd = flight.buffer.indexOf('\n');
        if (lineEnd < 0)
            break;
        const int status = statusOf(flight.buffer.left(lineEnd));
        if (status < 0) {
            failed(context, QStringLiteral("réponse illisible"), true);
            return;
        }
        // Past the status, only an interim answer's headers or a redirect's address count.
        if (status >= 200 && !isRedirect(status)) {
            answered(context, status, {});
            return;
        }
        const qsizetype end = headersEnd(flight.buffer);
        if (end < 0)
            break;
        if (status >= 200) {
            answered(context, status, QUrl::fromEncoded(locationIn(flight.buffer.left(end))));
            return;
        }
        flight.buffer.remove(0, end);
    }
    // Reached only without a usable answer. A GET would not bring shorter headers, so none is
    // tried.
    if (flight.read >= maxAnswerBytes)
        failed(context, QStringLiteral("en-têtes trop longs"), false);
}

void LinkChecker::onSocketError(QObject *context)
{
    const auto it = m_inFlight.find(context);
    if (it == m_inFlight.end())
        return;
    const QAbstractSocket::SocketError error = it->socket->error();
    if (!it->connected) {
        // A failed handshake is final: the server was reached, so its other addresses are not
        // tried.
        if (it->nextAddress < it->addresses.size() && error != QAbstractSocket::SslHandshakeFailedError) {
            connectNext(context);
            return;
        }
        // Noted only once no address is left to try, so a host with one unreachable address and
        // one that works does not count towards offline.
        if (error == QAbstractSocket::NetworkError)
            noteUnreached(it->host, Unreached::networkUnreachable);
    }
    QString detail;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        detail = QStringLiteral("connexion refusée");
        break;
    case QAbstractSocket::NetworkError:
        detail = QStringLiteral("réseau injoignable");
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        detail = QStringLiteral("échec de la connexion sécurisée");
        break;
    default:
        detail
            = it->connected ? QStringLiteral("connexion fermée sans réponse") : QStringLiteral("échec de la connexion");
        break;
    }
    // A server that took the connection and dropped a HEAD may still answer a GET.
    failed(context, detail, it->connected);
}

// Ends a request: frees its place in m_inFlight and on its host, and silences its timer and
// socket. Callers must go on to schedule(), or the freed place stays unused. The context is
// deleted later, since this may run inside a signal of its own timer or socket.
LinkChecker::Flight LinkChecker::take(QObject *context)
{
    Flight flight = m_inFlight.take(context);
    if (--m_perHost[flight.host] <= 0)
        m_perHost.remove(flight.host);
    flight.timer->stop();
    if (flight.socket) {
        flight.socket->disconnect();
        flight.socket->abort();
    }
    context->deleteLater();
    return flight;
}

// A failure without an HTTP status leaves the target unknown and never dead. With headMayRetry, a
// HEAD is sent again as a GET; a GET that fails is not repeated.
void LinkChecker::failed(QObject *context, const QString &detail, bool headMayRetry)
{
    if (!m_inFlight.contains(context))
        return;
    Flight flight = take(context);
    if (headMayRetry && !flight.pending.get) {
        flight.pending.get = true;
        m_queue.push_front(flight.pending);
    } else {
        settle(flight.pending.index, Outcome::unknown, 0, detail);
    }
    schedule();
}

// Decides on a final status. A HEAD with 400 or more has already turned into a GET in the first
// branch, so the 404 and 410 further down come from a GET. Codes such as 403 or 500 say nothing
// sure about the page and give unknown.
void LinkChecker::answered(QObject *context, int status, const QUrl &location)
{
    Flight flight = take(context);
    Pending pending = flight.pending;
    if (status >= 400 && !pending.get) {
        // Many servers answer HEAD wrongly (404, 405, 501…): only a GET tells.
        pending.get = true;
        m_queue.push_front(pending);
    } else if (isRedirect(status)) {
        if (location.isEmpty()) {
            settle(pending.index, Outcome::unknown, status, QStringLiteral("redirection sans adresse"));
        } else if (pending.redirects >= maxRedirects) {
            settle(pending.index, Outcome::unknown, status, QStringLiteral("trop de redirections"));
        } else {
            pending.url = pending.url.resolved(location);
            ++pending.redirects;
            pending.get = false;
            // The reach of the host that just answered, not of the first one, so each step of a
            // chain is compared with the step before it.
            pending.redirectedFrom = flight.reach;
            pending.redirectStatus = status;
            m_queue.push_front(pending);
        }
    } else if (status == 404 || status == 410) {
        settle(pending.index, Outcome::dead, status, QStringLiteral("la page n’existe plus (%1)").arg(status));
    } else if (status >= 200 && status < 400) {
        settle(pending.index, Outcome::alive, status, {});
    } else {
        settle(pending.index, Outcome::unknown, status, QStringLiteral("réponse %1").arg(status));
    }
    schedule();
}
