/*
 * Turns a "vorn:" link into an AddRequest, or into a refusal to show the user. parse() checks the
 * scheme, the length, the percent escapes, the URL, the verb, the query and then the address; the
 * first check that fails ends it through refused(), so a result holds either a request or a
 * reason. The title is repaired by cleanTitle(), while the address is only trimmed, then taken or
 * refused whole.
 */
#include "commands/VornLink.h"

#include "commands/CommandLine.h"

#include <QUrl>
#include <QUrlQuery>

namespace
{

VornLink::Parsed refused(const QString &why)
{
    return { std::nullopt, why };
}

// A title as one line of text: control characters become spaces, the ends are trimmed.
QString cleanTitle(const QString &text)
{
    // Bounds the work before the scan: at most 1000 characters are looked at, however long the
    // title is.
    QString title = text.left(VornLink::kMaxTitleLength * 2);
    for (QChar &c : title) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    // Also collapses inner runs of spaces, so a line break that became two spaces above ends as
    // one.
    title = title.simplified();
    if (title.size() > VornLink::kMaxTitleLength) {
        title.truncate(VornLink::kMaxTitleLength);
        // Never half of a surrogate pair.
        if (title.back().isHighSurrogate())
            title.chop(1);
        // The ellipsis is added after the cut, so a title of 600 characters can end with 501.
        title = title.trimmed() + QStringLiteral("…");
    }
    return title;
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

QString VornLink::bookmarklet()
{
    // encodeURIComponent escapes "&", "=" and "#", so a page address with its own query stays one
    // value when parse() splits the link.
    return QStringLiteral("javascript:(function(){location.href='vorn:add?url='+encodeURIComponent(location.href)"
                          "+'&title='+encodeURIComponent(document.title);})();");
}

bool VornLink::isLink(const QString &argument)
{
    // The size test must come before at(), which needs a valid index. "VORN:" passes; "vorn" alone
    // and "vornado:" do not.
    return argument.startsWith(scheme, Qt::CaseInsensitive) && argument.size() > scheme.size()
        && argument.at(scheme.size()) == QLatin1Char(':');
}

VornLink::Parsed VornLink::parse(const QString &link)
{
    const QString malformed = QStringLiteral("Le lien « vorn: » reçu est mal formé.");
    if (!isLink(link))
        return refused(malformed);
    if (link.size() > kMaxLinkLength)
        return refused(QStringLiteral("Le lien « vorn: » reçu est trop long."));
    // Browsers pass titles with spaces and accents as they are; only a broken escape is refused.
    for (qsizetype i = link.indexOf(QLatin1Char('%')); i >= 0; i = link.indexOf(QLatin1Char('%'), i + 1)) {
        // "%C3%A9" passes; "100%" at the end of the link is refused because two characters must
        // follow the sign.
        if (i + 2 >= link.size() || !isHexDigit(link.at(i + 1).unicode()) || !isHexDigit(link.at(i + 2).unicode()))
            return refused(malformed);
    }
    const QUrl url(link, QUrl::TolerantMode);
    if (!url.isValid())
        return refused(malformed);
    // "vorn:add?…", also written "vorn://add?…" by some pages.
    QString verb = url.path();
    if (verb.isEmpty() && !url.host().isEmpty() && url.path().isEmpty())
        verb = url.host();
    // A bare "#" in the page address starts a fragment of the link: refusing it avoids keeping an
    // address cut at that point.
    if (verb.compare(QLatin1String("add"), Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty() || url.port() != -1
        || url.hasFragment())
        return refused(QStringLiteral("Vorn ne sait que faire de ce lien : seul « vorn:add » ajoute une fiche."));
    if (!url.hasQuery())
        return refused(malformed);

    // Split while still encoded, decoded afterwards: a "%26" inside the address would otherwise
    // become a separator.
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    std::optional<QString> address;
    std::optional<QString> title;
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        std::optional<QString> *field = key == QLatin1String("url") ? &address
            : key == QLatin1String("title")                         ? &title
                                                                    : nullptr;
        // Unknown keys are left alone; a key given twice is ambiguous.
        if (!field)
            continue;
        // An empty value counts as given, so "title=&title=x" is refused too.
        if (field->has_value())
            return refused(malformed);
        *field = value;
    }
    if (!address || address->trimmed().isEmpty())
        return refused(QStringLiteral("Le lien « vorn: » reçu ne donne pas d’adresse."));
    const QString trimmedAddress = address->trimmed();
    if (trimmedAddress.size() > kMaxAddressLength)
        return refused(
            QStringLiteral("L’adresse reçue est trop longue (plus de %1 caractères).").arg(kMaxAddressLength));
    if (!isAcceptedWebAddress(trimmedAddress))
        return refused(
            QStringLiteral("Adresse refusée : seules les adresses http, https, ftp et mailto sont acceptées."));
    AddRequest request { trimmedAddress, cleanTitle(title.value_or(QString())) };
    if (request.title.isEmpty())
        request.title = trimmedAddress.left(kMaxTitleLength);
    return { request, {} };
}
