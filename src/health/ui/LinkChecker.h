#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <deque>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Asks web servers whether the pages of web links are still there. Only ever started by the
// user, since it contacts the sites: at most 8 requests at once and 2 per host, HEAD first and
// GET when the server refuses HEAD (405), at most 5 redirects followed, a timeout per request.
// A page is dead when it answers 404 or 410, or when its host name does not resolve; any
// other failure (no answer, a refused connection, a server error) tells nothing about it.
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
    struct Result {
        QUuid id;
        QString address;
        Outcome outcome = Outcome::unknown;
        int status = 0; // the last HTTP status, 0 without one
        QString detail; // why, in French
    };

    // What a host name is reached at: nullopt when it does not resolve, else the host or
    // address to connect to. The default passes every name on to the network stack, whose
    // failure to resolve it counts the same.
    using Lookup = std::function<std::optional<QString>(const QString &host)>;

    static constexpr int maxRequests = 8;
    static constexpr int maxPerHost = 2;
    static constexpr int maxRedirects = 5;
    static constexpr int defaultTimeoutMs = 10000;

    explicit LinkChecker(QObject *parent = nullptr);
    ~LinkChecker() override;

    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void setLookup(Lookup lookup) { m_lookup = std::move(lookup); }
    static QByteArray userAgent();

    // Checks every target; a check under way is cancelled first.
    void start(const QList<Target> &targets);
    // Stops every request; finished() follows at once with cancelled set.
    void cancel();
    bool isRunning() const { return m_running; }
    // The most requests in flight at once in the last run, and to one host.
    int peakRequests() const { return m_peak; }
    int peakPerHost() const { return m_peakPerHost; }

signals:
    void progressed(int done, int total);
    // Every result, in the order of the targets.
    void finished(const QList<LinkChecker::Result> &results, bool cancelled);

private:
    struct Pending {
        int index = 0;
        QUrl url;
        int redirects = 0;
        bool get = false;
    };
    struct InFlight {
        Pending pending;
        QString host;
        QTimer *timer = nullptr;
    };
    void schedule();
    void send(Pending pending);
    void onFinished(QNetworkReply *reply, bool timedOut);
    void settle(int index, Outcome outcome, int status, const QString &detail);
    void abortAll();

    QNetworkAccessManager *m_network;
    Lookup m_lookup;
    int m_timeoutMs = defaultTimeoutMs;
    bool m_running = false;
    QList<Result> m_results;
    std::deque<Pending> m_queue;
    QHash<QNetworkReply *, InFlight> m_inFlight;
    QHash<QString, int> m_perHost;
    int m_done = 0;
    int m_peak = 0;
    int m_peakPerHost = 0;
};

Q_DECLARE_METATYPE(LinkChecker::Result)
