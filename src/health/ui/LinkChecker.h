#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <deque>
#include <functional>
#include <optional>

class QAbstractSocket;
class QHostInfo;
class QTimer;

// Asks web servers whether the pages of web links are still there. Only ever started by the
// user, since it contacts the sites: at most 8 requests at once and 2 per host, HEAD first and
// GET when HEAD gets an error status, at most 5 redirects followed, a deadline per request.
//
// Only the status line (and, for a redirect, the headers up to the address) is ever read: the
// request is written on a plain socket, at most maxAnswerBytes of the answer are read, and the
// connection is dropped as soon as the status is known. No body is read, however the server
// sends it.
//
// A page is dead when a GET confirms 404 or 410, or when its host name does not resolve. When
// most hosts fail the same way (no name resolves, no network is reachable), nothing is called
// dead and offline() says so. A redirect to an address nearer than the one that sent it
// (public to private or loopback) is not followed.
class LinkChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkChecker)

public:
    struct Target {
        QUuid id;
        QString address;
    };
    enum class Outcome { alive, dead, unknown };
    Q_ENUM(Outcome)
    struct Result {
        QUuid id;
        QString address;
        Outcome outcome = Outcome::unknown;
        int status = 0; // the last HTTP status, 0 without one
        QString detail; // why, in French
    };
    // How near an address is, from the farthest; a redirect may only go as far or farther.
    enum class Reach { publicNet, privateNet, loopback };
    Q_ENUM(Reach)

    // Looks a host name up and calls `done` with what it found, unless `context` is gone by
    // then. The default is QHostInfo::lookupHost.
    using Resolver
        = std::function<void(const QString &host, QObject *context, std::function<void(const QHostInfo &)> done)>;
    // How near one address of a host is; the default is reachOf(address).
    using ReachJudge = std::function<Reach(const QString &host, const QHostAddress &address)>;

    static constexpr int maxRequests = 8;
    static constexpr int maxPerHost = 2;
    static constexpr int maxRedirects = 5;
    static constexpr int defaultTimeoutMs = 10000;
    // The most read of one answer: its status line and headers. A redirect's address that does
    // not come within it is not followed.
    static constexpr qsizetype maxAnswerBytes = 16 * 1024;

    explicit LinkChecker(QObject *parent = nullptr);
    ~LinkChecker() override;

    // Each request's own deadline, from its name lookup to its status.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }
    void setReachJudge(ReachJudge judge) { m_judge = std::move(judge); }
    static QByteArray userAgent();
    static Reach reachOf(const QHostAddress &address);

    // Checks every target; a check under way is cancelled first.
    void start(const QList<Target> &targets);
    // Stops every request; finished() follows at once with cancelled set.
    void cancel();
    bool isRunning() const { return m_running; }
    // Whether the last run found the network unreachable: most of its hosts failed the same
    // way before any server could answer.
    bool offline() const { return m_offline; }
    // The most requests in flight at once in the last run, and to one host.
    int peakRequests() const { return m_peak; }
    int peakPerHost() const { return m_peakPerHost; }
    // Bytes read from every server in the last run.
    qint64 bytesRead() const { return m_bytesRead; }

signals:
    void progressed(int done, int total);
    // Every result, in the order of the targets.
    void finished(const QList<LinkChecker::Result> &results, bool cancelled);

private:
    // How a host could not be reached at all; the same for most hosts means no network.
    enum class Unreached { nameNotFound, nameFailed, networkUnreachable };
    struct Pending {
        int index = 0;
        QUrl url;
        int redirects = 0;
        bool get = false;
        std::optional<Reach> redirectedFrom; // how near the page that sent here was
        int redirectStatus = 0;
    };
    struct Flight {
        Pending pending;
        QString host;
        QTimer *timer = nullptr;
        QAbstractSocket *socket = nullptr;
        QList<QHostAddress> addresses;
        qsizetype nextAddress = 0;
        Reach reach = Reach::publicNet;
        bool connected = false;
        qsizetype read = 0;
        QByteArray buffer;
    };
    void schedule();
    void send(Pending pending);
    void onResolved(QObject *context, const QHostInfo &info);
    void connectNext(QObject *context);
    void onConnected(QObject *context);
    void onReadable(QObject *context);
    void onSocketError(QObject *context);
    // The answer's status, and for a redirect where it leads.
    void answered(QObject *context, int status, const QUrl &location);
    void failed(QObject *context, const QString &detail, bool headMayRetry);
    Flight take(QObject *context);
    void settle(int index, Outcome outcome, int status, const QString &detail);
    void noteUnreached(const QString &host, Unreached how);
    void end();
    void abortAll();

    Resolver m_resolver;
    ReachJudge m_judge;
    int m_timeoutMs = defaultTimeoutMs;
    bool m_running = false;
    bool m_scheduling = false;
    bool m_scheduleAgain = false;
    bool m_offline = false;
    QList<Result> m_results;
    QList<bool> m_nameFailed; // per target: called dead for its host name only
    std::deque<Pending> m_queue;
    QHash<QObject *, Flight> m_inFlight; // by the object that owns each request's timer and socket
    QHash<QString, int> m_perHost;
    QSet<QString> m_hostsTried;
    QHash<QString, Unreached> m_unreached;
    int m_done = 0;
    int m_peak = 0;
    int m_peakPerHost = 0;
    qint64 m_bytesRead = 0;
};

Q_DECLARE_METATYPE(LinkChecker::Result)
