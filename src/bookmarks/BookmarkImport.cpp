#include "bookmarks/BookmarkImport.h"

#include "records/Collection.h"
#include "records/NotesConversion.h"
#include "records/UrlNormalisation.h"

#include <QFileInfo>
#include <QLocale>
#include <QUrl>

namespace
{

// A reference relative to the file's own page, such as Shaarli's notes ("?Z-mb0g"): nothing
// Vorn can open.
bool isRelative(const QString &href, const QString &scheme)
{
    if (!scheme.isEmpty() || href.isEmpty())
        return false;
    const QChar first = href.at(0);
    if (first == u'?' || first == u'#' || first == u'.')
        return true;
    return first == u'/' && !href.startsWith(QLatin1String("//"));
}

QString categoryOf(const QStringList &folders)
{
    QStringList names;
    names.reserve(folders.size());
    for (const QString &folder : folders) {
        const QString name = Collection::trimmedName(folder);
        names.append(name.isEmpty() ? QStringLiteral("Sans titre") : name);
    }
    return names.join(QStringLiteral(" / "));
}

} // namespace

namespace BookmarkImport
{

const QStringList &ignoredSchemeNames()
{
    return BookmarkFile::pagelessSchemes();
}

QString relativeLinksName()
{
    return QStringLiteral("adresses relatives");
}

QString duplicateKey(LinkKind kind, const QString &path)
{
    if (kind == LinkKind::url)
        return normalisedUrl(path);
    return normalisedUrl(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

Existing existingOf(const QList<LinkItem> &items, const QStringList &categories)
{
    Existing existing;
    existing.addresses.reserve(items.size());
    for (const LinkItem &item : items)
        existing.addresses.insert(duplicateKey(item.kind, item.path));
    for (const QString &category : categories)
        existing.categories.insert(category);
    return existing;
}

Plan plan(const BookmarkFile::Parsed &parsed, const Existing &existing, const QString &looseCategory, Timestamp now)
{
    Plan plan;
    QSet<QString> seen;
    QSet<QString> categories = existing.categories;
    const auto needCategory = [&](const QString &name) {
        if (!categories.contains(name)) {
            categories.insert(name);
            plan.newCategories.append(name);
        }
    };
    for (const QStringList &folders : parsed.folders)
        needCategory(categoryOf(folders));

    QSet<QString> schemes;
    bool relative = false;
    plan.items.reserve(parsed.links.size());
    for (const BookmarkFile::Link &link : parsed.links) {
        const QString scheme = BookmarkFile::schemeOf(link.href);
        if (link.href.isEmpty() || ignoredSchemeNames().contains(scheme)) {
            ++plan.ignored;
            if (!scheme.isEmpty())
                schemes.insert(scheme);
            continue;
        }
        if (isRelative(link.href, scheme)) {
            ++plan.ignored;
            relative = true;
            continue;
        }
        LinkItem item;
        item.kind = LinkKind::url;
        item.path = link.href;
        if (scheme == u"file:") {
            QUrl url(link.href);
            // "file://localhost/…" names this machine, as "file:///…" does.
            if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
                url.setHost(QString());
            if (url.isLocalFile()) {
                const QFileInfo target(url.toLocalFile());
                if (target.exists()) {
                    item.kind = target.isDir() ? LinkKind::directory : LinkKind::file;
                    item.path = url.toLocalFile();
                }
            }
        }
        const QString key = duplicateKey(item.kind, item.path);
        if (existing.addresses.contains(key) || seen.contains(key)) {
            ++plan.duplicates;
            continue;
        }
        seen.insert(key);
        item.id = QUuid::createUuid();
        item.title = link.title.isEmpty() ? link.href : link.title;
        item.category = link.folders.isEmpty() ? looseCategory : categoryOf(link.folders);
        needCategory(item.category);
        item.createdAt
            = link.addDate ? Timestamp::fromReferenceSeconds(double(*link.addDate) - Timestamp::kReferenceOffset) : now;
        QString notes = link.description;
        if (!link.tags.isEmpty()) {
            if (!notes.isEmpty())
                notes += QLatin1Char('\n');
            notes += QStringLiteral("Mots-clés : ") + link.tags.join(QStringLiteral(", "));
        }
        if (!notes.isEmpty())
            item.notes = BookmarkFile::notesOfDescription(notes);
        plan.items.append(std::move(item));
    }
    for (const QString &scheme : ignoredSchemeNames()) {
        if (schemes.contains(scheme))
            plan.ignoredSchemes.append(scheme);
    }
    if (relative)
        plan.ignoredSchemes.append(relativeLinksName());
    return plan;
}

FileResult readFile(const QString &path, const Existing &existing, const QString &looseCategory, Timestamp now,
    const std::function<bool(qint64 done, qint64 total)> &progress)
{
    FileResult result;
    QByteArray bytes;
    if (!SafeFile::read(path, &bytes, &result.error)) {
        result.outcome = FileResult::Outcome::unreadable;
        return result;
    }
    const qint64 total = bytes.size();
    if (progress && !progress(0, total)) {
        result.outcome = FileResult::Outcome::cancelled;
        return result;
    }
    BookmarkFile::Parsed parsed
        = BookmarkFile::parse(bytes, [&](qint64 offset) { return !progress || progress(offset, total); });
    bytes = {};
    if (parsed.cancelled) {
        result.outcome = FileResult::Outcome::cancelled;
        return result;
    }
    if (!parsed.isBookmarkFile) {
        result.outcome = FileResult::Outcome::notBookmarkFile;
        return result;
    }
    result.plan = plan(parsed, existing, looseCategory, now);
    if (progress && !progress(total, total))
        result.outcome = FileResult::Outcome::cancelled;
    return result;
}

QString countText(qsizetype n, const QString &one, const QString &many)
{
    // Digits grouped as French writes them, with a narrow no-break space.
    static const QLocale french(QLocale::French, QLocale::France);
    return french.toString(qlonglong(n)) + QLatin1Char(' ') + (n <= 1 ? one : many);
}

QString summaryText(const Plan &plan)
{
    QString text = countText(plan.items.size(), QStringLiteral("fiche importée"), QStringLiteral("fiches importées"));
    if (plan.duplicates > 0)
        text += QStringLiteral(", ")
            + countText(plan.duplicates, QStringLiteral("doublon ignoré"), QStringLiteral("doublons ignorés"));
    if (plan.ignored > 0) {
        text += QStringLiteral(", ")
            + countText(plan.ignored, QStringLiteral("lien ignoré"), QStringLiteral("liens ignorés"));
        if (!plan.ignoredSchemes.isEmpty())
            text += QStringLiteral(" (") + plan.ignoredSchemes.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return text;
}

} // namespace BookmarkImport
