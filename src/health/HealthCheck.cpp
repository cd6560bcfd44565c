#include "health/HealthCheck.h"

#include "platform/Parallel.h"
#include "records/LinkStore.h"
#include "records/UrlNormalisation.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QThread>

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
    return { store.items(), store.categories(), store.folder().attachmentsFolder() };
}

QString duplicateKey(LinkKind kind, const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (kind == LinkKind::url)
        return QStringLiteral("u:") + normalisedUrl(trimmed);
    // A folder written with a final slash is the same folder.
    return QStringLiteral("p:") + QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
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

QList<QList<qsizetype>> duplicateSets(const QList<LinkItem> &items)
{
    // The keys are computed in parallel (normalising an address is the costly part), then
    // grouped in one pass.
    QList<QString> keys(items.size());
    constexpr qsizetype blockSize = 2048;
    const qsizetype blocks = (items.size() + blockSize - 1) / blockSize;
    Parallel::forEachBlock(blocks, [&](qsizetype block) {
        const qsizetype end = std::min(items.size(), (block + 1) * blockSize);
        for (qsizetype i = block * blockSize; i < end; ++i)
            keys[i] = duplicateKey(items[i]);
    });
    QHash<QString, qsizetype> firstOf;
    firstOf.reserve(items.size());
    QHash<qsizetype, qsizetype> setOfFirst;
    QList<QList<qsizetype>> sets;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (keys[i].isEmpty())
            continue;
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

    // Missing targets: one stat per file or folder fiche, spread over the cores in blocks
    // between which a cancel is seen.
    QList<char> missing(local.size(), 0);
    constexpr qsizetype blockSize = 512;
    const qsizetype blocks = (local.size() + blockSize - 1) / blockSize;
    for (qsizetype first = 0; first < blocks; first += 8) {
        if (stop())
            return report;
        const qsizetype count = std::min<qsizetype>(8, blocks - first);
        Parallel::forEachBlock(count, [&](qsizetype b) {
            const qsizetype block = first + b;
            const qsizetype end = std::min(local.size(), (block + 1) * blockSize);
            for (qsizetype i = block * blockSize; i < end; ++i) {
                const QString &path = items[local[i]].path;
                missing[i] = path.isEmpty() || !QFileInfo::exists(path);
            }
        });
        done = std::min<qint64>(local.size(), (first + count) * blockSize);
        if (progress)
            progress(done, total);
    }
    for (qsizetype i = 0; i < local.size(); ++i) {
        if (missing[i]) {
            const LinkItem &item = items[local[i]];
            report.findings.append({ Group::missingTarget, { item.id }, {}, item.path, {}, {} });
        }
    }

    // Missing copies and copies without a fiche, against one listing of the attachments folder.
    const QString folder = QDir::cleanPath(snapshot.attachmentsFolder);
    const QStringList entries = snapshot.attachmentsFolder.isEmpty()
        ? QStringList()
        : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QSet<QString> present(entries.cbegin(), entries.cend());
    QSet<QString> named;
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
            const QFileInfo info(attachment.filePath);
            const QString name = info.fileName();
            named.insert(name);
            // A copy where Vorn keeps them is looked up in the listing; a record naming another
            // place (a hand-edited file) is asked about.
            const bool exists = QDir::cleanPath(info.absolutePath()) == folder ? present.contains(name)
                                                                               : !name.isEmpty() && info.exists();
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
        if (!named.contains(name))
            report.findings.append({ Group::unattachedCopy, {}, {}, QDir(folder).filePath(name), {}, {} });
    }

    if (stop())
        return report;
    for (const QList<qsizetype> &set : duplicateSets(items)) {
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
    return m_thread != nullptr;
}

void HealthCheck::stop()
{
    if (!m_thread)
        return;
    m_cancel->store(true);
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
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
    m_thread = QThread::create([snapshot = std::move(snapshot), flag = m_cancel, self, run] {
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
            if (self->m_thread) {
                self->m_thread->wait();
                delete self->m_thread;
                self->m_thread = nullptr;
            }
            emit self->finished(report);
        });
    });
    m_thread->start();
}
