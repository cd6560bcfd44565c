#include "health/HealthCheck.h"

#include "platform/Parallel.h"
#include "records/LinkStore.h"
#include "records/UrlNormalisation.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace Health
{

QString groupTitle(Group group)
{
    switch (group) {
    case Group::missingTarget:
        return QStringLiteral("Cibles introuvables");
    case Group::missingCopy:
        return QStringLiteral("Pièces jointes manquantes");
    case Group::unattachedCopy:
        return QStringLiteral("Copies sans fiche");
    case Group::duplicate:
        return QStringLiteral("Doublons");
    case Group::unknownCategory:
        return QStringLiteral("Catégories inconnues");
    case Group::deadLink:
        return QStringLiteral("Liens morts");
    }
    return {};
}

qsizetype Report::count(Group group) const
{
    return std::count_if(findings.cbegin(), findings.cend(), [group](const Finding &f) { return f.group == group; });
}

Snapshot Snapshot::of(const LinkStore &store)
{
    return { store.items(), store.categories(), store.folder().attachmentsFolder(), store.trashedCopyNames() };
}

namespace
{

// Whether normalisedUrl would return this address unchanged, told without parsing it: an http
// or https address in lower case with no port, no user, a path, and only characters that the
// encoded form keeps as they are (no "%", which it may decode, nor any fragment or bracket).
bool isPlainNormalAddress(QStringView text)
{
    qsizetype at = 0;
    if (text.startsWith(u"https://"))
        at = 8;
    else if (text.startsWith(u"http://"))
        at = 7;
    else
        return false;
    const qsizetype hostStart = at;
    while (at < text.size() && text[at] != u'/') {
        const char16_t c = text[at].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.'))
            return false;
        ++at;
    }
    const QStringView host = text.sliced(hostStart, at - hostStart);
    // Punycode labels are checked by the parser; a host must not start or end a label empty.
    if (host.isEmpty() || at == text.size() || host.contains(u"xn--") || host.startsWith(u'.') || host.contains(u".."))
        return false;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'.' || c == u'_' || c == u'~' || c == u'/' || c == u'?' || c == u'=' || c == u'&' || c == u'+'
            || c == u',' || c == u';';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace

namespace
{

// The key without its family's prefix: an address shares the fiche's own text when it is in
// the normal form already, so most keys cost no copy.
QString bareKey(LinkKind kind, const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (kind == LinkKind::url)
        // Most saved addresses are already in the normal form; parsing each costs far more.
        return isPlainNormalAddress(trimmed) ? trimmed : normalisedUrl(trimmed);
    // A folder written with a final slash is the same folder.
    const QString absolute = QDir::isAbsolutePath(trimmed) ? trimmed : QFileInfo(trimmed).absoluteFilePath();
    return QDir::cleanPath(absolute);
}

} // namespace

QString duplicateKey(LinkKind kind, const QString &path)
{
    const QString bare = bareKey(kind, path);
    if (bare.isEmpty())
        return {};
    return (kind == LinkKind::url ? QStringLiteral("u:") : QStringLiteral("p:")) + bare;
}

QString duplicateKey(const LinkItem &item)
{
    return duplicateKey(item.kind, item.path);
}

const LinkItem *findDuplicate(const QList<LinkItem> &items, LinkKind kind, const QString &path, const QUuid &except)
{
    const QString key = duplicateKey(kind, path);
    if (key.isEmpty())
        return nullptr;
    const bool address = kind == LinkKind::url;
    for (const LinkItem &item : items) {
        // Only the same family can share the key: no address is normalised for a path.
        if (item.id == except || (item.kind == LinkKind::url) != address)
            continue;
        if (duplicateKey(item) == key)
            return &item;
    }
    return nullptr;
}

namespace
{

constexpr qsizetype kKeyBlock = 2048;

void computeKeys(const QList<LinkItem> &items, QList<QString> &keys, qsizetype block)
{
    const qsizetype end = std::min(items.size(), (block + 1) * kKeyBlock);
    for (qsizetype i = block * kKeyBlock; i < end; ++i)
        keys[i] = bareKey(items[i].kind, items[i].path);
}

// The keys without their prefix: addresses and paths are told apart by the fiches' kinds.
QList<QList<qsizetype>> setsOfKeys(const QList<LinkItem> &items, const QList<QString> &keys)
{
    QHash<QString, qsizetype> firstAddress, firstPath;
    firstAddress.reserve(keys.size());
    QHash<qsizetype, qsizetype> setOfFirst;
    QList<QList<qsizetype>> sets;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i].isEmpty())
            continue;
        QHash<QString, qsizetype> &firstOf = items[i].kind == LinkKind::url ? firstAddress : firstPath;
        const auto it = firstOf.constFind(keys[i]);
        if (it == firstOf.cend()) {
            firstOf.insert(keys[i], i);
            continue;
        }
        const qsizetype first = it.value();
        auto set = setOfFirst.find(first);
        if (set == setOfFirst.end()) {
            set = setOfFirst.insert(first, sets.size());
            sets.append(QList<qsizetype> { first });
        }
        sets[set.value()].append(i);
    }
    // A set is made when its second fiche comes: in the order of their first fiches.
    std::sort(sets.begin(), sets.end(), [](const auto &a, const auto &b) { return a.first() < b.first(); });
    return sets;
}

} // namespace

QList<QList<qsizetype>> duplicateSets(const QList<LinkItem> &items)
{
    // The keys are computed in parallel (normalising an address is the costly part), then
    // grouped in one pass.
    QList<QString> keys(items.size());
    Parallel::forEachBlock(
        (items.size() + kKeyBlock - 1) / kKeyBlock, [&](qsizetype block) { computeKeys(items, keys, block); });
    return setsOfKeys(items, keys);
}

namespace
{

bool targetIsLocal(const LinkItem &item)
{
    return item.kind == LinkKind::file || item.kind == LinkKind::directory;
}

} // namespace

Report runLocalChecks(const Snapshot &snapshot, const std::function<bool()> &cancelled,
    const std::function<void(qint64, qint64)> &progress)
{
    Report report;
    const QList<LinkItem> &items = snapshot.items;
    const auto stop = [&] {
        if (cancelled && cancelled()) {
            report.cancelled = true;
            return true;
        }
        return false;
    };

    QList<qsizetype> local;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (targetIsLocal(items[i]))
            local.append(i);
    }
    const qint64 total = local.size() + items.size() + 1;
    qint64 done = 0;
    if (progress)
        progress(0, total);

    // Missing targets, one stat per file or folder fiche, and the duplicate keys of every fiche:
    // spread over the cores together, in rounds of blocks between which a cancel is seen.
    QList<char> missing(local.size(), 0);
    QList<QString> keys(items.size());
    constexpr qsizetype statBlock = 512;
    const qsizetype statBlocks = (local.size() + statBlock - 1) / statBlock;
    const qsizetype keyBlocks = (items.size() + kKeyBlock - 1) / kKeyBlock;
    const qsizetype blocks = statBlocks + keyBlocks;
    constexpr qsizetype round = 16;
    for (qsizetype first = 0; first < blocks; first += round) {
        if (stop())
            return report;
        const qsizetype count = std::min(round, blocks - first);
        Parallel::forEachBlock(count, [&](qsizetype b) {
            const qsizetype block = first + b;
            if (block >= statBlocks)
                return computeKeys(items, keys, block - statBlocks);
            const qsizetype end = std::min(local.size(), (block + 1) * statBlock);
            for (qsizetype i = block * statBlock; i < end; ++i) {
                const QString &path = items[local[i]].path;
                missing[i] = path.isEmpty() || !QFileInfo::exists(path);
            }
        });
        done = std::min<qint64>(local.size(), (first + count) * local.size() / std::max<qsizetype>(1, blocks));
        if (progress)
            progress(done, total);
    }
    done = local.size();
    for (qsizetype i = 0; i < local.size(); ++i) {
        if (missing[i]) {
            const LinkItem &item = items[local[i]];
            report.findings.append({ Group::missingTarget, { item.id }, {}, item.path, {}, {} });
        }
    }

    // Missing copies and copies without a fiche, against one listing of the attachments folder.
    const QString folder = QDir::cleanPath(snapshot.attachmentsFolder);
    // Unsorted (sorting by name collates, which costs more than the listing), then in code-point order.
    QStringList entries;
    // Only these can be copies without a fiche: a folder or a link there is the user's, never
    // offered for deletion.
    QSet<QString> regularFiles;
    if (!snapshot.attachmentsFolder.isEmpty()) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            entries.append(it.fileName());
            const QFileInfo info = it.fileInfo();
            if (info.isFile() && !info.isSymLink())
                regularFiles.insert(it.fileName());
        }
        entries.sort();
    }
    const QSet<QString> present(entries.cbegin(), entries.cend());
    QSet<QString> named = snapshot.trashedCopies;
    QHash<QString, QList<QUuid>> unknownCategories;
    QStringList unknownOrder;
    const QSet<QString> categories(snapshot.categories.cbegin(), snapshot.categories.cend());
    for (qsizetype i = 0; i < items.size(); ++i) {
        if ((i & 4095) == 0) {
            if (stop())
                return report;
            if (progress)
                progress(done + i, total);
        }
        const LinkItem &item = items[i];
        for (const Attachment &attachment : item.attachments) {
            // A copy where Vorn keeps them, "<folder>/<name>" as Vorn records it, is looked up in
            // the listing; any other spelling or place (a hand-edited file) is asked about.
            const QString &path = attachment.filePath;
            const bool direct = path.size() > folder.size() + 1 && path.startsWith(folder)
                && path[folder.size()] == u'/' && path.indexOf(u'/', folder.size() + 1) < 0;
            bool exists = false;
            QString name;
            if (direct) {
                name = path.sliced(folder.size() + 1);
                exists = name != u"." && name != u".." && present.contains(name);
            } else {
                const QFileInfo info(path);
                name = info.fileName();
                exists = QDir::cleanPath(info.absolutePath()) == folder ? present.contains(name)
                                                                        : !name.isEmpty() && info.exists();
            }
            named.insert(name);
            if (!exists)
                report.findings.append({ Group::missingCopy, { item.id }, attachment.id, attachment.filePath, {}, {} });
        }
        if (!item.category.isEmpty() && !categories.contains(item.category)) {
            auto it = unknownCategories.find(item.category);
            if (it == unknownCategories.end()) {
                unknownOrder.append(item.category);
                it = unknownCategories.insert(item.category, {});
            }
            it->append(item.id);
        }
    }
    for (const QString &name : entries) {
        if (!named.contains(name) && regularFiles.contains(name))
            report.findings.append({ Group::unattachedCopy, {}, {}, QDir(folder).filePath(name), {}, {} });
    }

    if (stop())
        return report;
    for (const QList<qsizetype> &set : setsOfKeys(items, keys)) {
        Finding finding { Group::duplicate, {}, {}, items[set.first()].path, {}, {} };
        for (const qsizetype position : set)
            finding.itemIds.append(items[position].id);
        report.findings.append(std::move(finding));
    }
    for (const QString &category : std::as_const(unknownOrder))
        report.findings.append({ Group::unknownCategory, unknownCategories.value(category), {}, {}, category, {} });
    if (progress)
        progress(total, total);
    return report;
}

} // namespace Health

HealthCheck::HealthCheck(QObject *parent)
    : QObject(parent)
{
}

HealthCheck::~HealthCheck()
{
    stop();
}

bool HealthCheck::isRunning() const
{
    return m_thread.joinable();
}

void HealthCheck::stop()
{
    if (!m_thread.joinable())
        return;
    m_cancel->store(true);
    m_thread.join();
}

void HealthCheck::cancel()
{
    if (m_cancel)
        m_cancel->store(true);
}

void HealthCheck::start(Health::Snapshot snapshot)
{
    stop();
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    const quint64 run = ++m_run;
    const QPointer<HealthCheck> self(this);
    auto check = [snapshot = std::move(snapshot), flag = m_cancel, self, run] {
        const auto report = Health::runLocalChecks(
            snapshot, [&flag] { return flag->load(); },
            [&](qint64 done, qint64 total) {
                QMetaObject::invokeMethod(self.get(), [self, run, done, total] {
                    if (self && self->m_run == run)
                        emit self->progressed(done, total);
                });
            });
        QMetaObject::invokeMethod(self.get(), [self, run, report] {
            if (!self || self->m_run != run)
                return;
            self->m_thread.join();
            emit self->finished(report);
        });
    };
    m_thread = DedicatedThread(QStringLiteral("HealthCheck"), std::move(check));
}
