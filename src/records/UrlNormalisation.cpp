/*
 * Parses an address strictly and rewrites scheme, host, port and path on a copy, so that different
 * spellings of one page give equal strings.
 */
#include "records/UrlNormalisation.h"

#include <QUrl>

namespace
{

int defaultPort(const QString &scheme)
{
    if (scheme == u"http" || scheme == u"ws")
        return 80;
    if (scheme == u"https" || scheme == u"wss")
        return 443;
    if (scheme == u"ftp")
        return 21;
    return -1;
}

} // namespace

QString normalisedUrl(const QString &address)
{
    const QString trimmed = address.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return trimmed;

    QUrl normal = url;
    normal.setScheme(url.scheme().toLower());
    normal.setHost(url.host().toLower());
    // With https, 443 is dropped and 8443 stays; a scheme missing from defaultPort() gives -1, so
    // its port is kept.
    if (url.port() != -1 && url.port() == defaultPort(normal.scheme()))
        normal.setPort(-1);
    if (url.path().isEmpty())
        normal.setPath(QStringLiteral("/"));
    return normal.toString(QUrl::FullyEncoded);
}
