#include "health/ui/LinkChecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

LinkChecker::LinkChecker(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    // Redirects are followed here, to count them and to keep each host's limit.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

LinkChecker::~LinkChecker()
{
    abortAll();
}

QByteArray LinkChecker::userAgent()
{
    return QByteArrayLiteral("Vorn/" VORN_VERSION " (link check of the user's own bookmarks)");
}

void LinkChecker::start(const QList<Target> &targets)
{
    if (m_running)
        cancel();
    m_running = true;
    m_results.clear();
    m_queue.clear();
    m_done = 0;
    m_peak = 0;
    m_peakPerHost = 0;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        m_results.append({ targets[i].id, targets[i].address, Outcome::unknown, 0, {} });
        m_queue.push_back({ int(i), QUrl(targets[i].address.trimmed()), 0, false });
    }
    emit progressed(0, int(m_results.size()));
    schedule();
}

void LinkChecker::abortAll()
{
    const auto flying = m_inFlight;
    m_inFlight.clear();
    m_perHost.clear();
    for (auto it = flying.cbegin(); it != flying.cend(); ++it) {
        delete it->timer;
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
}

void LinkChecker::cancel()
{
    if (!m_running)
        return;
    abortAll();
    m_queue.clear();
    m_running = false;
    emit finished(m_results, true);
}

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
    // The first waiting request whose host has room, in order.
    for (auto it = m_queue.begin(); it != m_queue.end() && m_inFlight.size() < maxRequests;) {
        const QString host = it->url.host().toLower();
        if (m_perHost.value(host) >= maxPerHost) {
            ++it;
            continue;
        }
        Pending pending = *it;
        it = m_queue.erase(it);
        send(pending);
        if (!m_running)
            return;
    }
    if (m_inFlight.isEmpty() && m_queue.empty() && m_running) {
        m_running = false;
        emit finished(m_results, false);
    }
}

void LinkChecker::send(Pending pending)
{
    const QUrl &url = pending.url;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
        settle(pending.index, Outcome::unknown, 0, QStringLiteral("adresse non vérifiable"));
        return;
    }
    const QString host = url.host().toLower();
    QUrl target = url;
    if (m_lookup) {
        const std::optional<QString> reached = m_lookup(url.host());
        if (!reached) {
            settle(pending.index, Outcome::dead, 0, QStringLiteral("nom d’hôte introuvable"));
            return;
        }
        target.setHost(*reached);
    }
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    if (target.host() != url.host())
        request.setRawHeader("Host", url.authority(QUrl::FullyEncoded).toUtf8());
    request.setTransferTimeout(0);
    QNetworkReply *reply = pending.get ? m_network->get(request) : m_network->head(request);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, reply] { onFinished(reply, true); });
    timer->start(m_timeoutMs);
    m_inFlight.insert(reply, { pending, host, timer });
    const int onHost = ++m_perHost[host];
    m_peak = std::max(m_peak, int(m_inFlight.size()));
    m_peakPerHost = std::max(m_peakPerHost, onHost);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply, false); });
    // The answer's status is all that counts: a GET stops once the headers are in.
    if (pending.get)
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { onFinished(reply, false); });
}

void LinkChecker::onFinished(QNetworkReply *reply, bool timedOut)
{
    const auto it = m_inFlight.find(reply);
    if (it == m_inFlight.end())
        return;
    const InFlight flight = *it;
    m_inFlight.erase(it);
    if (--m_perHost[flight.host] <= 0)
        m_perHost.remove(flight.host);
    delete flight.timer;
    reply->disconnect(this);
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location").trimmed());
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();

    Pending pending = flight.pending;
    if (timedOut) {
        settle(pending.index, Outcome::unknown, 0, QStringLiteral("pas de réponse"));
    } else if (status == 405 && !pending.get) {
        pending.get = true;
        m_queue.push_front(pending);
    } else if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (location.isEmpty()) {
            settle(pending.index, Outcome::unknown, status, QStringLiteral("redirection sans adresse"));
        } else if (pending.redirects >= maxRedirects) {
            settle(pending.index, Outcome::unknown, status, QStringLiteral("trop de redirections"));
        } else {
            pending.url = pending.url.resolved(location);
            ++pending.redirects;
            pending.get = false;
            m_queue.push_front(pending);
        }
    } else if (status == 404 || status == 410) {
        settle(pending.index, Outcome::dead, status, QStringLiteral("la page n’existe plus (%1)").arg(status));
    } else if (status >= 200 && status < 400) {
        settle(pending.index, Outcome::alive, status, {});
    } else if (status == 0 && error == QNetworkReply::HostNotFoundError) {
        settle(pending.index, Outcome::dead, 0, QStringLiteral("nom d’hôte introuvable"));
    } else if (status != 0) {
        settle(pending.index, Outcome::unknown, status, QStringLiteral("réponse %1").arg(status));
    } else {
        settle(pending.index, Outcome::unknown, 0,
            error == QNetworkReply::ConnectionRefusedError ? QStringLiteral("connexion refusée")
                                                           : QStringLiteral("échec de la connexion"));
    }
    schedule();
}
