/*
 * Runs a driver program again and again, cuts each run short and compares the disk with a model of
 * what the steps should have done. runCampaignTest() shares the kills among lanes, each a thread
 * with its own Campaign. In a round, oneRound() starts the driver from m_from, reads the step
 * marks it printed, replays the finished steps in Model and calls the checks. Their order counts:
 * checkDataFile() settles m_disk, m_model and m_from, checkAttachments() builds on them, and
 * checkFreshStart() comes last because it lets the driver clean up.
 */
#pragma once

// Kills the crash driver with SIGKILL at random moments and checks, after every kill, what a
// crash can leave on disk: the data file decodes and holds the state before or after the
// interrupted step, the history file likewise, every attachment record names a whole copy in
// the attachments folder, and a fresh start leaves no temporary file behind.

#include "CrashScenario.h"
#include "MountSupport.h"
#include "TestSupport.h"

#include "backups/BackupLog.h"

#include "backups/ZipArchive.h"
#include "platform/Paths.h"
#include "records/Collection.h"
#include "records/DataFileCodec.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace CrashScenario
{

// An attachment is remembered by the step that added it. Seed and step are enough to make its
// contents again, which is how checkAttachments() knows the bytes to expect.
struct ModelItem {
    LinkItem item; // attachments left empty; see steps
    QList<qint64> attachmentSteps;
};

// What the files should hold after a given step, up to the random attachment ids.
struct Model {
    QList<ModelItem> items;
    QStringList categories { fallbackCategory() };
    std::optional<Timestamp> lastBackupDate;
    QStringList history; // file paths, newest first
    // While this is false, a missing data file is a valid outcome of a kill.
    bool saved = false; // whether any step has written the data file yet
    bool lastBackupKnown = true; // an export sets it to the time it ran
    QString exportDestination;

    // plan() chooses a step from this summary, so indices such as op.item fit the lists as they
    // stand now and not as they were a step earlier.
    Shape shape() const
    {
        Shape s;
        for (const ModelItem &m : items) {
            s.attachmentCounts.append(int(m.attachmentSteps.size()));
            s.notesBytes += m.item.notes ? m.item.notes->size() : 0;
        }
        s.categories = categories;
        return s;
    }

    // Steps have to be applied one by one and in order. plan() is asked with the present shape, so
    // leaving one out would change what the later ones do.
    void apply(quint64 seed, qint64 step, bool withExport)
    {
        const Op op = plan(seed, step, shape(), withExport);
        switch (op.kind) {
        case OpKind::addItem:
            items.append({ newItem(seed, step, op, categories), {} });
            break;
        case OpKind::attachFile:
            items[op.item].attachmentSteps.append(step);
            break;
        case OpKind::removeAttachment:
            // The list keeps the order of the records: steps 4, 9 and 12 with index 1 removed
            // become 4 and 12.
            items[op.item].attachmentSteps.removeAt(op.attachment);
            break;
        case OpKind::toggleFavorite:
            items[op.item].item.isFavorite = !items[op.item].item.isFavorite;
            break;
        case OpKind::updateItem:
            items[op.item].item.title = updatedTitle(step);
            items[op.item].item.notes = notesFor(seed, step, op.notesSize);
            break;
        case OpKind::deleteItem:
            items.removeAt(op.item);
            break;
        case OpKind::addCategory:
            // Leaves before saved is set, because adding a category that exists writes no file. If
            // nothing was saved earlier, a missing file stays acceptable.
            if (categories.contains(op.text))
                return; // nothing saved
            categories.append(op.text);
            Collection::sortLocale(categories);
            break;
        case OpKind::deleteCategory:
            categories.removeAll(op.text);
            for (ModelItem &m : items) {
                if (m.item.category == op.text)
                    m.item.category = fallbackCategory();
            }
            Collection::sortLocale(categories);
            break;
        case OpKind::backupMark:
            lastBackupKnown = true;
            lastBackupDate = timeFor(step);
            // Each mark has a path of its own, made from the step, whereas exports enter the same
            // destination path each time.
            history.prepend(QStringLiteral("/sauvegardes/%1.vornbackup").arg(step));
            break;
        case OpKind::exportArchive:
            lastBackupKnown = false;
            history.prepend(exportDestination);
            break;
        case OpKind::emptyTrash:
            // Nothing the model follows: the fiches and categories stay.
            break;
        }
        saved = true;
    }
};

// Counters of one lane, added up after the threads have ended. The kills also steer the loop in
// run() and the file sizes feed the closing checks; the rest is for the printed summary.
struct CampaignReport {
    int kills = 0;
    int killsMidStep = 0; // the kill fell between a step's start and its end
    int killsBeforeStart = 0; // during process start or loading
    int stepsDone = 0; // steps completed over all runs
    int stepsRedone = 0; // interrupted steps the disk did not hold, run again
    int leftoversBeforeStart = 0; // temporary files a kill left, removed by the next start
    int orphanCopies = 0; // whole copies no record names (a kill between copy and save)
    // -1 means that no data file has been seen yet.
    qint64 minDataFile = -1;
    qint64 maxDataFile = 0;
    int maxAttachments = 0;
    std::map<int, int> midStepByKind; // OpKind -> kills in the middle of it
    int exportsVerified = 0; // distinct archives at the destination, each checked whole
    int partialExports = 0; // unfinished archives a kill left beside the destination
};

inline QString kindName(OpKind kind)
{
    // Looked up by the number of the enum value, so the names must follow the order of OpKind, and
    // a new kind needs its name here.
    static const char *const names[] = { "addItem", "attachFile", "removeAttachment", "toggleFavorite", "updateItem",
        "deleteItem", "addCategory", "deleteCategory", "backupMark", "exportArchive", "emptyTrash" };
    return QString::fromLatin1(names[int(kind)]);
}

// The folders of one campaign; campaigns run side by side, each with its own.
struct Home {
    QString root;
    // start() passes this to the driver as XDG_DATA_HOME. The paths below repeat where the store
    // puts its files under it and have to change with it.
    QString dataHome() const { return root + QStringLiteral("/data"); }
    QString dataFolder() const { return dataHome() + QStringLiteral("/Vorn"); }
    QString dataFile() const { return dataFolder() + QStringLiteral("/VornData.json"); }
    QString attachmentsFolder() const { return dataHome() + QStringLiteral("/Vorn_Attachments"); }
    QString tempDir() const { return root + QStringLiteral("/tmp"); }
};

// An unreadable file gives the same empty result as an empty one; callers notice it when they
// decode or digest the bytes.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What exports and restores leave in the temporary folder: nothing, once a start has run.
inline QStringList stagingFolders(const Home &home)
{
    return QDir(home.tempDir())
        .entryList({ QStringLiteral("VornExport-*"), QStringLiteral("VornImport-*") },
            QDir::AllEntries | QDir::Hidden | QDir::System);
}

// A driver process with its standard output on a pipe.
class DriverProcess
{
public:
    DriverProcess() = default;
    // The object owns a process and a descriptor, which a copy would kill, reap and close a second
    // time.
    DriverProcess(const DriverProcess &) = delete;
    DriverProcess &operator=(const DriverProcess &) = delete;
    ~DriverProcess()
    {
        // A process is still there when a round returns early. The test for a positive pid
        // matters, since kill() with -1 addresses every process the user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    bool start(const QString &program, const QStringList &args, const Home &home)
    {
        // Close-on-exec keeps the pipe out of the processes other lanes spawn at the same moment.
        // A copy of the write end held there would keep the pipe open, and finish() would go on
        // waiting for its end.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        QList<QByteArray> argBytes { QFile::encodeName(program) };
        for (const QString &a : args)
            argBytes.append(a.toUtf8());
        QList<QByteArray> envBytes;
        // The variables are replaced in a list made for the child, because the lanes share this
        // process's environment. The inherited entries are left out, so that no name occurs twice.
        for (char **e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (!entry.startsWith("XDG_DATA_HOME=") && !entry.startsWith("TMPDIR=")
                && !entry.startsWith("XDG_CONFIG_HOME="))
                envBytes.append(entry);
        }
        envBytes.append("XDG_DATA_HOME=" + QFile::encodeName(home.dataHome()));
        envBytes.append("TMPDIR=" + QFile::encodeName(home.tempDir()));
        envBytes.append("XDG_CONFIG_HOME=" + QFile::encodeName(home.root + QStringLiteral("/config")));
        // argv and envp point into argBytes and envBytes, which must stay unchanged until the
        // spawn. Both end with a null pointer, as exec requires.
        std::vector<char *> argv;
        for (QByteArray &a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (QByteArray &e : envBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const QByteArray log = QFile::encodeName(home.root + QStringLiteral("/driver.log"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate on standard output does not inherit close-on-exec, so this end alone stays
        // open in the child.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // This process has closed its own write end by now, so reading can come to an end once the
        // child is gone.
        m_out = fds[0];
        if (rc != 0) {
            // After a failed spawn the pid has no reliable value; -1 keeps the destructor from
            // killing whatever it might name.
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Reads what is there, waiting up to `timeoutMs` for something; false at end of output.
    bool readSome(int timeoutMs)
    {
        pollfd p { m_out, POLLIN, 0 };
        // A timeout is not the end: true means the caller may ask again. Once the writer has gone,
        // poll() returns at once, read() gives 0 and the result is false.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        // A mark can be split over two reads, so callers search the gathered output and not a
        // single piece.
        output.append(buffer, n);
        return true;
    }

    // Kills the process (when `signal` is set), reaps it and reads the rest of its output.
    int finish(bool killIt)
    {
        if (killIt)
            ::kill(m_pid, SIGKILL);
        // The process is reaped before its output is drained. The marks it wrote lie in the pipe
        // and outlast the kill; a run left to end by itself must print no more than the pipe
        // holds, or it would block.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        while (readSome(1000)) { }
        return status;
    }

    QByteArray output;

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

class Campaign
{
public:
    // The same seed feeds the steps and the choice of kill moments. Where a kill lands still
    // depends on how fast the machine runs.
    Campaign(Home home, quint64 seed)
        : m_home(std::move(home))
        , m_seed(seed)
        , m_random(seed)
    {
    }

    // Runs until `kills` kills have been checked; returns an empty text or the first fault.
    QString run(int kills, CampaignReport *report)
    {
        m_report = report;
        m_driver = QStringLiteral(VORN_BINARY_DIR "/tests/vorn_crashdriver");
        if (!QFileInfo(m_driver).isExecutable())
            return QStringLiteral("crash driver missing: ") + m_driver;
        m_sources = m_home.root + QStringLiteral("/sources");
        QDir().mkpath(m_sources);
        m_exportDestination = m_home.root + QStringLiteral("/Sauvegardes/Sauvegarde-Vorn.vornbackup");
        QDir().mkpath(QFileInfo(m_exportDestination).absolutePath());
        // Needed before the first round, as apply() enters this path in the history.
        m_model.exportDestination = m_exportDestination;
        while (report->kills < kills) {
            const QString fault = oneRound();
            if (!fault.isEmpty())
                return QStringLiteral("after %1 kills (seed %2, from step %3): %4")
                    .arg(report->kills)
                    .arg(m_seed)
                    .arg(m_from)
                    .arg(fault);
        }
        return {};
    }

private:
    QString oneRound()
    {
        DriverProcess driver;
        if (!driver.start(
                m_driver, { QString::number(m_seed), QString::number(m_from), m_sources, m_exportDestination }, m_home))
            return QStringLiteral("driver did not start");
        // About 15 rounds in 100 do not wait for the store and kill within 30 ms of the spawn,
        // which reaches process start and loading.
        const bool early = m_random.bounded(100) < 15;
        // -1 marks a round without a measured time, so that early kills leave the step estimate
        // alone.
        qint64 ranMicros = -1;
        if (early) {
            QThread::usleep(m_random.bounded(30000));
        } else {
            QElapsedTimer waited;
            waited.start();
            // Reading in slices of 200 ms lets the loop give up on a driver that hangs for more
            // than 30 s, while one that has quit ends the wait at once.
            while (!driver.output.contains("S\n")) {
                if (!driver.readSome(200) || waited.elapsed() > 30000)
                    return QStringLiteral("driver did not start its store: ")
                        + QString::fromUtf8(readAll(m_home.root + QStringLiteral("/driver.log")));
            }
            // Kill within a few steps' time, however fast this build runs them.
            const quint32 window = quint32(std::clamp(m_stepMicros * 2.5, 20000.0, 3000000.0));
            // The window is 2.5 steps long, held between 20 ms and 3 s. The first estimate of 10
            // ms a step gives 25 ms; steps of 2 ms would give 5 ms, which is raised to 20 ms.
            const quint32 delay = m_random.bounded(window);
            QElapsedTimer ran;
            ran.start();
            QThread::usleep(delay);
            // Measured and not taken from delay, because a sleep can last longer than asked.
            ranMicros = ran.nsecsElapsed() / 1000;
        }
        const int status = driver.finish(true);
        // The driver should still be running when the signal comes. An exit status means it
        // stopped on its own, and its log is quoted for the reason.
        if (!WIFSIGNALED(status))
            return QStringLiteral("driver stopped by itself (status %1): %2")
                .arg(status)
                .arg(QString::fromUtf8(readAll(m_home.root + QStringLiteral("/driver.log"))));
        const QByteArray marks = driver.output;
        if (ranMicros >= 0) {
            // The one added stands for the cut-off step and rules out a division by zero. With an
            // estimate of 10000, a run of 12000 µs and two E marks, the sample is 12000 / 3 = 4000
            // and the estimate becomes 8000 + 800 = 8800.
            const qsizetype steps = marks.count("E ") + 1;
            m_stepMicros = 0.8 * m_stepMicros + 0.2 * double(ranMicros) / double(steps);
        }
        ++m_report->kills;

        // Both start at m_from, so a run without marks counts no step. From 40, the marks B 41, E
        // 41, B 42 give ended = 41 and begun = 42: one step done and step 42 cut off.
        qint64 begun = m_from;
        qint64 ended = m_from;
        bool started = false;
        for (const QByteArray &line : marks.split('\n')) {
            if (line == "S")
                started = true;
            else if (line.startsWith("B "))
                begun = line.mid(2).toLongLong();
            else if (line.startsWith("E "))
                ended = line.mid(2).toLongLong();
        }
        if (!started)
            ++m_report->killsBeforeStart;
        m_report->stepsDone += int(ended - m_from);

        // The model after `ended`, and after `begun` when a step was cut off.
        for (qint64 step = m_from + 1; step <= ended; ++step)
            m_model.apply(m_seed, step, true);
        // Stays empty when the kill fell between two steps; the data file must then match the
        // state after ended.
        std::optional<Model> after;
        m_cutOff = QStringLiteral(" [kill after step %1]").arg(ended);
        if (begun > ended) {
            ++m_report->killsMidStep;
            const Op op = plan(m_seed, begun, m_model.shape(), true);
            ++m_report->midStepByKind[int(op.kind)];
            m_cutOff = QStringLiteral(" [kill during step %1, %2]").arg(begun).arg(kindName(op.kind));
            after = m_model;
            after->apply(m_seed, begun, true);
        }

        // Copied now, because checkDataFile() may replace m_model by the state after the cut-off
        // step, whose history the history file need not hold yet.
        const QStringList historyBefore = m_model.history;
        QString fault = checkDataFile(ended, begun, after);
        if (fault.isEmpty())
            fault = checkHistory(historyBefore, after);
        if (fault.isEmpty())
            fault = checkAttachments();
        if (fault.isEmpty())
            fault = checkExport();
        if (fault.isEmpty())
            fault = checkFreshStart();
        return fault.isEmpty() ? fault : fault + m_cutOff;
    }

    // Decides which state the disk holds and moves the model there; the next run starts
    // from that step.
    QString checkDataFile(qint64 ended, qint64 begun, const std::optional<Model> &after)
    {
        const QString path = m_home.dataFile();
        if (!QFileInfo::exists(path)) {
            // With nothing saved so far an absent file is right, and the state is that of a first
            // start: no fiches and the fallback category.
            if (m_model.saved)
                return QStringLiteral("the data file is gone");
            m_disk = SavedData { {}, { fallbackCategory() }, std::nullopt };
            m_from = ended;
            return {};
        }
        const QByteArray bytes = readAll(path);
        const qint64 size = bytes.size();
        m_report->maxDataFile = std::max(m_report->maxDataFile, size);
        if (m_report->minDataFile < 0 || size < m_report->minDataFile)
            m_report->minDataFile = size;
        QString error;
        const std::optional<SavedData> data = DataFileCodec::decode(bytes, &error);
        if (!data)
            return QStringLiteral("the data file does not decode (%1 bytes): %2").arg(size).arg(error);
        m_disk = *data;
        QString whyBefore;
        // The state before the step is tried first. A step that changes nothing the model follows,
        // such as emptying the trash, matches it too and is simply run again.
        if (matches(*data, m_model, &whyBefore)) {
            if (after)
                ++m_report->stepsRedone;
            m_from = ended;
            return {};
        }
        QString whyAfter = QStringLiteral("no step was cut off");
        // The cut-off step reached the disk, so the model moves on and the next run starts after
        // it.
        if (after && matches(*data, *after, &whyAfter)) {
            m_model = *after;
            m_from = begun;
            return {};
        }
        return QStringLiteral("the data file holds neither the state after step %1 nor after step %2 (%3; %4)")
            .arg(ended)
            .arg(begun)
            .arg(whyBefore, whyAfter);
    }

    // Attachments are left out because the model's items carry none; matches() compares their
    // number and checkAttachments() their contents.
    static bool sameFiche(const LinkItem &a, const LinkItem &b)
    {
        return a.id == b.id && a.title == b.title && a.path == b.path && a.category == b.category && a.notes == b.notes
            && a.createdAt == b.createdAt && a.isFavorite == b.isFavorite && a.kind == b.kind;
    }

    static bool matches(const SavedData &data, const Model &model, QString *why)
    {
        if (data.items.size() != model.items.size()) {
            *why = QStringLiteral("%1 fiches instead of %2").arg(data.items.size()).arg(model.items.size());
            return false;
        }
        // Compared place by place, so a changed order is a fault. The later checks rely on an
        // index meaning the same fiche on both sides.
        for (qsizetype i = 0; i < data.items.size(); ++i) {
            if (!sameFiche(data.items.at(i), model.items.at(i).item)) {
                *why = QStringLiteral("fiche %1 differs").arg(i);
                return false;
            }
            if (data.items.at(i).attachments.size() != model.items.at(i).attachmentSteps.size()) {
                *why = QStringLiteral("fiche %1 has %2 attachments instead of %3")
                           .arg(i)
                           .arg(data.items.at(i).attachments.size())
                           .arg(model.items.at(i).attachmentSteps.size());
                return false;
            }
        }
        if (data.categories != model.categories) {
            *why = QStringLiteral("categories differ");
            return false;
        }
        // The model cannot foretell the time an export wrote, so the date is not compared again
        // until a backup mark sets a known one.
        if (model.lastBackupKnown && data.lastBackupDate != model.lastBackupDate) {
            *why = QStringLiteral("last backup date differs");
            return false;
        }
        return true;
    }

    // The history is a file of its own and may be at another step than the data file. Either list
    // is accepted, whichever state the data file turned out to hold, and an absent file counts as
    // an empty list.
    QString checkHistory(const QStringList &before, const std::optional<Model> &after)
    {
        const QString path = QDir(m_home.dataFolder()).filePath(QStringLiteral("BackupHistory.json"));
        QStringList onDisk;
        if (QFileInfo::exists(path)) {
            QString error;
            const auto history = BackupHistoryCodec::decode(readAll(path), &error);
            if (!history)
                return QStringLiteral("the history file does not decode: ") + error;
            for (const BackupLog &log : *history)
                onDisk.append(log.filePath);
        }
        if (onDisk != before && !(after && onDisk == after->history))
            return QStringLiteral("the history file holds [%1], expected [%2]")
                .arg(onDisk.join(QLatin1Char(',')), before.join(QLatin1Char(',')));
        // A kill between the data file and the history leaves that entry out for good.
        m_model.history = onDisk;
        return {};
    }

    // Relies on checkDataFile() having matched m_disk with m_model: record j of fiche i was added
    // by the step in attachmentSteps.at(j).
    QString checkAttachments()
    {
        const QString folder = QFileInfo(m_home.attachmentsFolder()).absoluteFilePath();
        QSet<QString> named;
        int count = 0;
        for (qsizetype i = 0; i < m_disk.items.size(); ++i) {
            const LinkItem &item = m_disk.items.at(i);
            for (qsizetype j = 0; j < item.attachments.size(); ++j) {
                const Attachment &a = item.attachments.at(j);
                ++count;
                const QFileInfo info(a.filePath);
                // The path is judged before the file is looked for, so a record that leads
                // elsewhere is a fault even when a file lies there.
                if (info.absolutePath() != folder || info.fileName() != a.fileName)
                    return QStringLiteral("attachment record outside the folder: ") + a.filePath;
                if (!info.isFile())
                    return QStringLiteral("attachment record names a missing copy: ") + a.filePath;
                const qint64 step = m_model.items.at(i).attachmentSteps.at(j);
                // Copies never change once in place: each file is read once.
                struct stat st {
                };
                ::stat(QFile::encodeName(a.filePath).constData(), &st);
                // The identity changes when the file is replaced or rewritten, and also when the
                // same path now belongs to another step, as after a removal and a new attachment
                // of the same name. The copy is then read again.
                const QString identity = QStringLiteral("%1:%2:%3:%4:%5")
                                             .arg(step)
                                             .arg(qulonglong(st.st_ino))
                                             .arg(qlonglong(st.st_size))
                                             .arg(qlonglong(st.st_mtim.tv_sec))
                                             .arg(qlonglong(st.st_mtim.tv_nsec));
                if (!m_verified.contains(a.filePath + identity)) {
                    if (digest(readAll(a.filePath)) != expectedDigest(step))
                        return QStringLiteral("attachment copy is not whole: ") + a.filePath;
                    m_verified.insert(a.filePath + identity);
                }
                // Collected for checkFreshStart(), which counts the copies no record names.
                named.insert(a.fileName);
            }
        }
        m_report->maxAttachments = std::max(m_report->maxAttachments, count);
        m_named = named;
        return {};
    }

    // The destination holds the previous archive or the complete new one, never a part.
    QString checkExport()
    {
        const QFileInfo info(m_exportDestination);
        // Until a first export has finished, a partial archive may lie there alone. It is not
        // judged here, but checkFreshStart() still requires it to be gone.
        if (!info.exists()) {
            if (m_exportSeen)
                return QStringLiteral("the previous backup at the destination is gone");
            return {};
        }
        struct stat st {
        };
        ::stat(QFile::encodeName(m_exportDestination).constData(), &st);
        const QString identity = QStringLiteral("%1:%2:%3:%4")
                                     .arg(qulonglong(st.st_ino))
                                     .arg(qlonglong(st.st_size))
                                     .arg(qlonglong(st.st_mtim.tv_sec))
                                     .arg(qlonglong(st.st_mtim.tv_nsec));
        // An archive already verified is recognised by inode, size and time, which saves
        // extracting it again after each kill.
        if (identity != m_exportIdentity) {
            const QString target = m_home.root + QStringLiteral("/verify");
            // Emptied first, so that files of an earlier extraction cannot stand in for ones this
            // archive lacks.
            QDir(target).removeRecursively();
            QDir().mkpath(target);
            QString error;
            if (!ZipArchive::extract(m_exportDestination, target, &error))
                return QStringLiteral("the backup at the destination is not whole: ") + error;
            QDirIterator it(target, { QStringLiteral("VornData.json") }, QDir::Files, QDirIterator::Subdirectories);
            if (!it.hasNext())
                return QStringLiteral("the backup at the destination has no data file");
            if (!DataFileCodec::decode(readAll(it.next()), &error))
                return QStringLiteral("the backup's data file does not decode: ") + error;
            QDir(target).removeRecursively();
            m_exportIdentity = identity;
            ++m_report->exportsVerified;
        }
        m_exportSeen = true;
        // The list includes the destination itself: one entry is the finished archive alone, two
        // are that and one partial, and three mean an older partial was not removed.
        const QStringList beside = QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // A kill leaves at most the part of the export it cut off; the next start removes it.
        if (beside.size() > 2)
            return QStringLiteral("unfinished archives pile up beside the destination: ")
                + beside.join(QLatin1Char(','));
        // Counts a rise over the round before: 0 then 1 adds one, 1 then 1 adds nothing.
        m_report->partialExports += int(beside.size()) - 1 > m_lastPartials ? 1 : 0;
        m_lastPartials = int(beside.size()) - 1;
        return {};
    }

    QString checkFreshStart()
    {
        // Counted before the start that should remove them; the same list is taken again
        // afterwards and must then be empty.
        m_report->leftoversBeforeStart += int(strayNames().size());
        DriverProcess start;
        if (!start.start(m_driver, { QStringLiteral("start") }, m_home))
            return QStringLiteral("driver did not start");
        const int status = start.finish(false);
        // In this mode the driver prints how many fiches it loaded and ends. Output that is no
        // number reads as 0 and could agree with an empty collection, so the exit status is tested
        // as well.
        const qsizetype shown = start.output.trimmed().toLongLong();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || shown != m_disk.items.size())
            return QStringLiteral("a fresh start shows %1 fiches (status %2), the file holds %3")
                .arg(shown)
                .arg(status)
                .arg(m_disk.items.size());
        const QStringList stray = strayNames();
        if (!stray.isEmpty())
            return QStringLiteral("temporary files remain after a fresh start: ") + stray.join(QStringLiteral(", "));
        const QStringList staging = stagingFolders(m_home);
        if (!staging.isEmpty())
            return QStringLiteral("staging folders remain after a fresh start: ") + staging.join(QStringLiteral(", "));
        if (!m_exportDestination.isEmpty()) {
            const QFileInfo destination(m_exportDestination);
            // Folders are listed here too, unlike in checkExport(). The destination itself may be
            // absent, in which case removeAll() takes nothing out.
            QStringList beside = QDir(destination.absolutePath())
                                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            beside.removeAll(destination.fileName());
            if (!beside.isEmpty())
                return QStringLiteral("partial archives remain beside the destination after a fresh start: ")
                    + beside.join(QStringLiteral(", "));
        }
        // Whole copies that no record names: left by a kill between a copy and its save.
        int orphans = 0;
        for (const QString &name : QDir(m_home.attachmentsFolder()).entryList(QDir::Files))
            orphans += m_named.contains(name) ? 0 : 1;
        // Set and not added to, because orphans stay in the folder from round to round and the
        // latest count includes the earlier ones.
        m_report->orphanCopies = orphans;
        return {};
    }

    // Entries that are neither Vorn's files nor copies named after a source.
    QStringList strayNames() const
    {
        // Built once and shared by the lanes; C++ makes other threads wait while a static local is
        // being initialised.
        static const QList<QRegularExpression> copyNames = [] {
            QList<QRegularExpression> list;
            for (const QString &name : sourceNames()) {
                QString stem;
                QString ext;
                Paths::splitExtension(name, &stem, &ext);
                // For a source plan.txt this accepts plan.txt and plan-2.txt. For a source plan
                // without extension it accepts plan and, with a closing dot, "plan-2.". Escaping
                // makes special characters in a name stand for themselves.
                const QString pattern = ext.isEmpty()
                    ? QStringLiteral("^%1(-[0-9]+\\.)?$").arg(QRegularExpression::escape(stem))
                    : QStringLiteral("^%1(-[0-9]+)?\\.%2$")
                          .arg(QRegularExpression::escape(stem), QRegularExpression::escape(ext));
                list.append(QRegularExpression(pattern));
            }
            return list;
        }();
        QStringList stray;
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        const auto copiesIn = [&](const QString &folder, const QString &shown) {
            for (const QString &name : QDir(folder).entryList(all)) {
                const bool copy = std::any_of(copyNames.cbegin(), copyNames.cend(),
                    [&](const QRegularExpression &re) { return re.match(name).hasMatch(); });
                // A folder is a stray even under the name of a copy.
                if (!copy || !QFileInfo(QDir(folder).filePath(name)).isFile())
                    stray.append(shown + name);
            }
        };
        for (const QString &name : QDir(m_home.dataFolder()).entryList(all)) {
            // The copies of deleted fiches, kept by fiche until their tombstones go.
            if (name == QLatin1String("Vorn_Trash")) {
                const QDir trash(QDir(m_home.dataFolder()).filePath(name));
                // Each fiche's folder should hold copies and nothing else, so a subfolder in it is
                // reported as well and must be gone after a fresh start.
                for (const QString &id : trash.entryList(all))
                    copiesIn(trash.filePath(id), QStringLiteral("Vorn/Vorn_Trash/%1/").arg(id));
            } else if (name != QLatin1String("VornData.json") && name != QLatin1String("BackupHistory.json")) {
                stray.append(QStringLiteral("Vorn/") + name);
            }
        }
        copiesIn(m_home.attachmentsFolder(), QStringLiteral("Vorn_Attachments/"));
        return stray;
    }

    // Remembers the digest by step, so that contents are generated and hashed once even when a
    // copy has to be read again.
    QByteArray expectedDigest(qint64 step)
    {
        auto it = m_digests.find(step);
        if (it == m_digests.end())
            it = m_digests.insert(step, digest(attachmentContent(m_seed, step)));
        return *it;
    }

    Home m_home;
    quint64 m_seed;
    QRandomGenerator m_random;
    QString m_driver;
    QString m_sources;
    CampaignReport *m_report = nullptr;
    // The last step the disk is known to hold; the driver gets it as an argument and the replay
    // goes on from the step after it.
    qint64 m_from = 0;
    double m_stepMicros = 10000.0; // running estimate of one step's duration
    Model m_model;
    // The state decoded last by checkDataFile(); the later checks of the round read it instead of
    // the file.
    SavedData m_disk;
    QSet<QString> m_named;
    QSet<QString> m_verified;
    QHash<qint64, QByteArray> m_digests;
    QString m_cutOff;
    QString m_exportDestination;
    QString m_exportIdentity;
    bool m_exportSeen = false;
    int m_lastPartials = 0;
};

// The body of both crash tests: independent campaigns side by side, each in its own folders
// with its own seed, sharing the kills. The environment can set the seed and the kills.
inline void runCampaignTest(const TestSupport::IsolatedHome &home, int defaultKills, bool onTmpfs)
{
    // A kill leaves the page cache as it was, so a tmpfs shows the same outcomes as a disk,
    // without the cost of every fsync; the long variant runs on the disk itself.
    const QString lanesRoot = home.root() + QStringLiteral("/lanes");
    QDir().mkpath(lanesRoot);
    MountSupport::Mounted mounted;
    QString why = QStringLiteral("asked for the test folder's own file system");
    // The cast comes before the shift because 4 << 30 is 4 GiB, too large for an int. If the mount
    // fails the lanes run in the ordinary folder, and the line logged below gives the reason.
    if (onTmpfs && MountSupport::mountTmpfs(lanesRoot, qint64(4) << 30, &why))
        mounted.reset(lanesRoot);
    if (mounted.active())
        qInfo("crash campaigns run on a private tmpfs");
    else
        qInfo("crash campaigns run on the file system of %s (%s)", qPrintable(lanesRoot), qPrintable(why));
    // Lane n runs with seed + n, so the first seed of the printed range, set in the variable,
    // gives the same lanes their seeds again.
    const quint64 seed = qEnvironmentVariableIsSet("VORN_CRASH_SEED") ? qgetenv("VORN_CRASH_SEED").toULongLong()
                                                                      : QRandomGenerator::global()->generate64();
    const int kills = qEnvironmentVariableIsSet("VORN_CRASH_KILLS") ? qEnvironmentVariableIntValue("VORN_CRASH_KILLS")
                                                                    : defaultKills;
    // Side by side on half the cores, four at most, so that each lane goes through enough steps
    // to meet small and large files. A long campaign takes up to eight: each lane's collection,
    // whose trash keeps what it deleted, grows with its steps, and so does every step's save.
    const int lanes = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, kills >= 2000 ? 8 : 4);
    // Sized before the first thread starts and not resized later, so the references the lanes
    // write through stay valid. Each lane has a slot of its own and needs no lock.
    std::vector<CampaignReport> reports(static_cast<size_t>(lanes), CampaignReport {});
    std::vector<QString> faults(static_cast<size_t>(lanes), QString());
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        Home laneHome { lanesRoot + QStringLiteral("/lane-%1").arg(lane) };
        for (const char *sub : { "data", "tmp", "config" })
            QDir().mkpath(laneHome.root + QLatin1Char('/') + QLatin1String(sub));
        // The remainder goes to the first lanes: 10 kills over 4 lanes become 3, 3, 2 and 2.
        const int share = kills / lanes + (lane < kills % lanes ? 1 : 0);
        // Folders, share, seed and lane number are captured by value, because the loop moves on
        // while the thread runs.
        threads.emplace_back([=, &reports, &faults] {
            Campaign campaign(laneHome, seed + quint64(lane));
            faults[size_t(lane)] = campaign.run(share, &reports[size_t(lane)]);
        });
    }
    for (std::thread &t : threads)
        t.join();

    CampaignReport total;
    for (const CampaignReport &r : reports) {
        total.kills += r.kills;
        total.killsBeforeStart += r.killsBeforeStart;
        total.killsMidStep += r.killsMidStep;
        total.stepsDone += r.stepsDone;
        total.stepsRedone += r.stepsRedone;
        total.leftoversBeforeStart += r.leftoversBeforeStart;
        total.orphanCopies += r.orphanCopies;
        total.maxDataFile = std::max(total.maxDataFile, r.maxDataFile);
        // A lane that saw no data file reports -1, which must not pass for the smallest size.
        if (r.minDataFile >= 0 && (total.minDataFile < 0 || r.minDataFile < total.minDataFile))
            total.minDataFile = r.minDataFile;
        total.maxAttachments = std::max(total.maxAttachments, r.maxAttachments);
        total.exportsVerified += r.exportsVerified;
        total.partialExports += r.partialExports;
        for (const auto &[kind, n] : r.midStepByKind)
            total.midStepByKind[kind] += n;
    }
    qInfo("crash seeds %llu..%llu over %d parallel campaigns: %d kills (%d during start, %d in the middle of a step), "
          "%d steps completed, %d cut-off steps not on disk and run again",
        seed, seed + quint64(lanes - 1), lanes, total.kills, total.killsBeforeStart, total.killsMidStep,
        total.stepsDone, total.stepsRedone);
    qInfo("data file between %lld and %lld bytes; up to %d attachment records; %d temporary files found after kills "
          "(all removed by the next start); %d unattached whole copies at the end",
        total.minDataFile, total.maxDataFile, total.maxAttachments, total.leftoversBeforeStart, total.orphanCopies);
    qInfo("%d distinct archives found whole at the export destination; %d kills left an unfinished archive "
          "beside it (each removed by the next start)",
        total.exportsVerified, total.partialExports);
    QStringList kinds;
    for (const auto &[kind, n] : total.midStepByKind)
        kinds.append(QStringLiteral("%1 %2").arg(kindName(OpKind(kind))).arg(n));
    qInfo("kills in the middle of: %s", qPrintable(kinds.join(QStringLiteral(", "))));
    // Judged after the summary is printed, so a failing run has its figures in the log too. The
    // first fault ends the test.
    for (const QString &fault : faults)
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(total.kills, kills);
    QVERIFY(total.maxDataFile > 512 * 1024); // the scenario reached large files
    // And small ones: once the trash is emptied, what stays of the deleted fiches is their bare
    // tombstones, kept for other machines, a few dozen bytes each.
    QVERIFY(total.minDataFile < 16 * 1024);
}

} // namespace CrashScenario
