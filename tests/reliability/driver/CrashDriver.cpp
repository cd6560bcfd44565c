// Performs the crash scenario's steps on a real store until it is killed. The test reads its
// standard output: "S" once the store has started, "B <k>" before step k and "E <k>" after it.
// With the single argument "start" it only starts the store and prints its number of fiches.
// With "export <destination>" it exports the store there again and again; with "bookmarks <from>"
// it imports a bookmark file each round, and with "health <from>" it takes the health check's
// actions on copies without a fiche and missing copies each round.
// With "merge <from>" it plays two machines on one synced folder, from round <from> + 1: each
// round another machine's version (one fiche "ailleurs <k>" more) replaces the data file as a
// sync engine does, then this machine adds "ici <k>" and its save merges the version in.
// Console lines go to standard error so that they never mix with these marks.

#include "CrashScenario.h"

#include "backups/BackupService.h"
#include "bookmarks/BookmarkImport.h"
#include "health/HealthCheck.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/DataFolder.h"
#include "records/LinkStore.h"
#include "records/Stamps.h"
#include "sync/DataFolderMove.h"
#include "sync/SyncService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

void mark(const QByteArray &line)
{
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            std::_Exit(3);
        done += n;
    }
}

QString writeSource(const QString &folder, quint64 seed, qint64 step, const QString &name)
{
    const QString dir = QDir(folder).filePath(QString::number(step));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    const QByteArray content = CrashScenario::attachmentContent(seed, step);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write source %s\n", qPrintable(path));
        std::_Exit(4);
    }
    return path;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Console::setSink([](const QString &line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); });
    if (args.size() == 2 && args.at(1) == QLatin1String("start")) {
        // A fresh start and nothing else: the test then looks for leftovers.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        const BackupService backups(store);
        mark(QByteArray::number(store.items().size()));
        return 0;
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("restore")) {
        // Restores the archive again and again until killed.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        BackupService backups(store);
        backups.setAutoBackupEnabled(false);
        mark("S");
        for (qint64 round = 1;; ++round) {
            mark("B " + QByteArray::number(round));
            backups.restoreBackup(args.at(2));
            store.flush();
            mark("E " + QByteArray::number(round));
        }
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("export")) {
        // Exports the store again and again to the destination until killed; a first run gives
        // the store a fiche with copies large enough that kills land inside the archive's writing.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        BackupService backups(store);
        backups.setAutoBackupEnabled(false);
        if (store.items().isEmpty()) {
            LinkItem item;
            item.id = QUuid::createUuid();
            item.title = QStringLiteral("Avec pièces");
            item.path = QStringLiteral("https://exemple.fr");
            item.category = fallbackCategory();
            store.addItem(item);
            const QString sources = QDir(Paths::temporaryDirectory()).filePath(QStringLiteral("sources"));
            for (int i = 0; i < 4; ++i) {
                const QString source = QDir(sources).filePath(QStringLiteral("piece-%1.bin").arg(i));
                QDir().mkpath(sources);
                QFile file(source);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    || file.write(QByteArray(4 << 20, char('a' + i))) < 0)
                    return 4;
                file.close();
                store.attachFile(item.id, source);
            }
            QDir(sources).removeRecursively();
            if (!store.flush())
                return 5;
        }
        mark("S");
        for (qint64 round = 1;; ++round) {
            mark("B " + QByteArray::number(round));
            if (!backups.exportBackupTo(args.at(2)).ok)
                return 6;
            mark("E " + QByteArray::number(round));
        }
    }
    if (args.size() == 4 && (args.at(1) == QLatin1String("move") || args.at(1) == QLatin1String("startmoved"))) {
        // Moves the data between the default root and another again and again, the choice kept
        // in <home>/chosen-root as the preferences keep it; "startmoved" only starts, as the
        // program does, and prints the number of fiches.
        const QString choice = args.at(2);
        const QString other = args.at(3);
        const QString home = Paths::applicationSupportDirectory();
        QString root = home;
        QByteArray kept;
        QString error;
        if (SafeFile::read(choice, &kept, &error) && !kept.isEmpty())
            root = QString::fromUtf8(kept);
        DataFolderMove::finishInterrupted(root);
        LinkStore store(root);
        store.load();
        if (args.at(1) == QLatin1String("startmoved")) {
            mark(QByteArray::number(store.items().size()));
            return 0;
        }
        SyncService sync(store);
        if (store.items().isEmpty()) {
            const QString sources = QDir(Paths::temporaryDirectory()).filePath(QStringLiteral("sources"));
            QDir().mkpath(sources);
            for (int i = 0; i < CrashScenario::kMovedFiches; ++i) {
                LinkItem item;
                item.id = QUuid::createUuid();
                item.title = QStringLiteral("déplacée %1").arg(i);
                item.path = QStringLiteral("https://deplacee.example/%1").arg(i);
                item.category = fallbackCategory();
                store.addItem(item);
                const QString source = QDir(sources).filePath(QStringLiteral("pièce %1.bin").arg(i));
                if (!SafeFile::write(source, CrashScenario::movedContent(i)))
                    return 4;
                store.attachFile(item.id, source);
            }
            QDir(sources).removeRecursively();
            if (!store.flush())
                return 5;
        }
        mark("S");
        for (qint64 round = 1;; ++round) {
            mark("B " + QByteArray::number(round));
            const QString target = QDir::cleanPath(store.folder().root()) == QDir::cleanPath(home) ? other : home;
            const DataFolderMove::Outcome outcome = DataFolderMove::move(
                store, sync, target, [&] { return bool(SafeFile::write(choice, target.toUtf8())); });
            if (!outcome.ok)
                return 6;
            mark("E " + QByteArray::number(round));
        }
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("bookmarks")) {
        // Imports a bookmark file of kBookmarksPerRound new links each round, as the import
        // command does: read and planned, then added in one save.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        mark("S");
        const QString file = QDir(Paths::temporaryDirectory()).filePath(QStringLiteral("signets.html"));
        for (qint64 round = args.at(2).toLongLong() + 1;; ++round) {
            QByteArray html = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><H3>Tour " + QByteArray::number(round)
                + "</H3>\n<DL><p>\n";
            for (int i = 0; i < CrashScenario::kBookmarksPerRound; ++i)
                html += "<DT><A HREF=\"https://tour" + QByteArray::number(round) + ".example/" + QByteArray::number(i)
                    + "\">Signet " + QByteArray::number(i) + " — été</A>\n";
            html += "</DL><p>\n</DL><p>\n";
            if (!SafeFile::write(file, html))
                return 4;
            mark("B " + QByteArray::number(round));
            const BookmarkImport::FileResult read = BookmarkImport::readFile(file,
                BookmarkImport::existingOf(store.items(), store.categories()), fallbackCategory(), Timestamp::now());
            if (read.outcome != BookmarkImport::FileResult::Outcome::planned
                || !store.addItems(read.plan.items, read.plan.newCategories))
                return 5;
            mark("E " + QByteArray::number(round));
        }
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("health")) {
        // Each round puts copies no fiche names in the attachments folder and gives a fiche a
        // copy that is missing, then takes the health check's actions on what it finds: each
        // copy without a fiche deleted, each missing copy removed from its fiche.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        mark("S");
        const QString folder = store.folder().attachmentsFolder();
        for (qint64 round = args.at(2).toLongLong() + 1;; ++round) {
            Paths::makePrivatePath(folder);
            for (int i = 0; i < 4; ++i) {
                if (!SafeFile::write(QDir(folder).filePath(QStringLiteral("orpheline-%1-%2.txt").arg(round).arg(i)),
                        QByteArray(64 * 1024, 'o')))
                    return 4;
            }
            LinkItem item;
            item.id = QUuid::createUuid();
            item.title = QStringLiteral("santé %1").arg(round);
            item.path = QStringLiteral("https://sante.example/%1").arg(round);
            item.category = fallbackCategory();
            item.attachments = { { QUuid::createUuid(), QStringLiteral("perdue.txt"),
                QDir(folder).filePath(QStringLiteral("perdue-%1.txt").arg(round)) } };
            store.addItem(item);
            if (!store.flush())
                return 5;
            mark("B " + QByteArray::number(round));
            const Health::Report report = Health::runLocalChecks(Health::Snapshot::of(store));
            for (const Health::Finding &finding : report.findings) {
                if (finding.group == Health::Group::unattachedCopy)
                    store.deleteUnattachedCopy(finding.path);
                else if (finding.group == Health::Group::missingCopy)
                    store.removeAttachment(finding.itemIds.first(), finding.attachmentId, finding.path);
            }
            if (!store.flush())
                return 5;
            mark("E " + QByteArray::number(round));
        }
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("merge")) {
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        SyncService sync(store);
        // Only the saves find the versions: no notice comes in time.
        sync.setDelay(3600 * 1000);
        mark("S");
        const QString dataFile = store.folder().dataFilePath();
        for (qint64 round = args.at(2).toLongLong() + 1;; ++round) {
            mark("B " + QByteArray::number(round));
            DataFolder::Loaded there = DataFolder::readFile(dataFile);
            if (there.outcome == DataFolder::Loaded::Outcome::read) {
                SavedData version = std::move(there.data);
                LinkItem item;
                item.id = QUuid::createUuid();
                item.title = QStringLiteral("ailleurs %1").arg(round);
                item.path = QStringLiteral("https://ailleurs.example/%1").arg(round);
                item.category = fallbackCategory();
                item.stamp = Stamps::bumped({}, QStringLiteral("ailleurs"));
                version.items.append(item);
                const QString incoming = store.folder().vornFolder() + QStringLiteral("/.syncthing.VornData.json.tmp");
                QFile file(incoming);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    || file.write(DataFileCodec::encode(version)) < 0 || !file.flush()) {
                    std::fprintf(stderr, "cannot write the other machine's version\n");
                    return 4;
                }
                file.close();
                if (::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(dataFile).constData()) != 0)
                    return 4;
            }
            LinkItem item;
            item.id = QUuid::createUuid();
            item.title = QStringLiteral("ici %1").arg(round);
            item.path = QStringLiteral("https://ici.example/%1").arg(round);
            item.category = fallbackCategory();
            store.addItem(item);
            sync.finishPending();
            if (!store.flush())
                return 5;
            mark("E " + QByteArray::number(round));
        }
    }
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: vorn_crashdriver <seed> <from-step> <sources-folder> [export-destination]\n");
        return 2;
    }
    const quint64 seed = args.at(1).toULongLong();
    const qint64 from = args.at(2).toLongLong();
    const QString sources = args.at(3);
    const QString exportDestination = args.size() > 4 ? args.at(4) : QString();

    using namespace CrashScenario;
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    BackupService backups(store);
    mark("S");
    for (qint64 step = from + 1; step <= from + 1000000; ++step) {
        const QList<LinkItem> items = store.items();
        const Op op = plan(seed, step, shapeOf(items, store.categories()), !exportDestination.isEmpty());
        QString source;
        if (op.kind == OpKind::attachFile)
            source = writeSource(sources, seed, step, op.text);
        mark("B " + QByteArray::number(step));
        const LinkItem *target = op.item >= 0 ? &items.at(op.item) : nullptr;
        switch (op.kind) {
        case OpKind::addItem:
            store.addItem(newItem(seed, step, op, store.categories()));
            break;
        case OpKind::attachFile:
            store.attachFile(target->id, source);
            break;
        case OpKind::removeAttachment: {
            const Attachment &a = target->attachments.at(op.attachment);
            store.removeAttachment(target->id, a.id, a.filePath);
            break;
        }
        case OpKind::toggleFavorite:
            store.toggleFavorite(target->id);
            break;
        case OpKind::updateItem:
            store.updateItem(target->id, updatedTitle(step), target->path, target->category,
                notesFor(seed, step, op.notesSize), target->kind);
            break;
        case OpKind::deleteItem:
            store.deleteItem(*target);
            break;
        case OpKind::addCategory:
            store.addCategory(op.text);
            break;
        case OpKind::deleteCategory:
            store.deleteCategory(op.text);
            break;
        case OpKind::backupMark:
            store.setLastBackupDate(timeFor(step));
            backups.addBackupLog(QStringLiteral("/sauvegardes/%1.vornbackup").arg(step));
            break;
        case OpKind::exportArchive:
            backups.exportBackupTo(exportDestination);
            break;
        case OpKind::emptyTrash:
            store.emptyTrash();
            break;
        }
        // The step ends once the data file holds it: a kill lands as often while the writer
        // thread writes as while the step itself runs.
        store.flush();
        mark("E " + QByteArray::number(step));
    }
    return 0;
}
