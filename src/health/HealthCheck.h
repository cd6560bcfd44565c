#pragma once

#include "platform/DedicatedThread.h"
#include "records/Records.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class LinkStore;

namespace Health
{

// The kinds of problem a check finds, in the order the window lists them.
enum class Group { missingTarget, missingCopy, unattachedCopy, duplicate, unknownCategory, deadLink };

inline constexpr std::array kAllGroups { Group::missingTarget, Group::missingCopy, Group::unattachedCopy,
    Group::duplicate, Group::unknownCategory, Group::deadLink };

// The group's heading as the window shows it.
QString groupTitle(Group group);

// One problem. Which fields are set depends on the group:
//   missingTarget   itemIds (one), path: the target that does not exist
//   missingCopy     itemIds (one), attachmentId, path: the copy the attachment names
//   unattachedCopy  path: the file of the attachments folder no attachment names
//   duplicate       itemIds (two or more, in list order), path: the address or path they share
//   unknownCategory category, itemIds: the fiches that carry it
//   deadLink        itemIds (one), path: the address, detail: why it is dead
struct Finding {
    Group group = Group::missingTarget;
    QList<QUuid> itemIds;
    QUuid attachmentId;
    QString path;
    QString category;
    QString detail;

    friend bool operator==(const Finding &, const Finding &) = default;
};

struct Report {
    QList<Finding> findings;
    // True when the check stopped before its end; its findings are then incomplete.
    bool cancelled = false;

    qsizetype count(Group group) const;
};

// What the local checks look at: a copy of the store's state taken on the main thread, so the
// check can run on another thread while the store goes on changing.
struct Snapshot {
    QList<LinkItem> items;
    QStringList categories;
    QString attachmentsFolder;
    // The names of the copies the fiches in the trash name: named, never offered for deletion
    // (a sync engine may not have carried them into the trash folder yet).
    QSet<QString> trashedCopies = {};

    static Snapshot of(const LinkStore &store);
};

// The key under which a fiche counts as a duplicate of another: the normalised address of a
// web link, the absolute, cleaned path of a file or folder (prefixed by its kind's family so a
// path never equals an address). Empty for a fiche without a target.
QString duplicateKey(const LinkItem &item);
QString duplicateKey(LinkKind kind, const QString &path);

// The first of `items` other than `except` whose duplicate key is that of (kind, path), or nullptr.
const LinkItem *findDuplicate(const QList<LinkItem> &items, LinkKind kind, const QString &path, const QUuid &except);

// The positions in `items` of the fiches that share a duplicate key, one list per key with two
// or more fiches, each in list order; the lists in the order of their first fiche.
QList<QList<qsizetype>> duplicateSets(const QList<LinkItem> &items);

// The local checks: missing targets, missing copies, copies without a fiche, duplicates and
// unknown categories. It touches no file but by reading; it can run on any thread. `progress`
// (may be empty) gets (done, total) now and then; `cancelled` (may be empty) is asked as often,
// and a true answer ends the check with Report::cancelled set.
Report runLocalChecks(const Snapshot &snapshot, const std::function<bool()> &cancelled = {},
    const std::function<void(qint64 done, qint64 total)> &progress = {});

} // namespace Health

// Runs the local checks on a thread of its own and reports on the thread that made it.
// Deleting it cancels the check and waits for the thread to end.
Q_DECLARE_METATYPE(Health::Report)

class HealthCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HealthCheck)

public:
    explicit HealthCheck(QObject *parent = nullptr);
    ~HealthCheck() override;

    // Starts a check of `snapshot`; a check under way is cancelled first.
    void start(Health::Snapshot snapshot);
    // Asks the check under way to stop; finished() then reports it cancelled.
    void cancel();
    bool isRunning() const;

signals:
    void progressed(qint64 done, qint64 total);
    void finished(const Health::Report &report);

private:
    void stop();

    DedicatedThread m_thread;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    quint64 m_run = 0;
};
