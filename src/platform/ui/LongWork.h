#pragma once

#include "platform/DedicatedThread.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class LongWorks;
class QProgressBar;
class QProgressDialog;
class QWidget;

// Runs one piece of file work (an export, a restore, a large copy) on a worker thread, so that
// the window stays live meanwhile. Once it has lasted about half a second, a window-modal
// progress dialog shows the file at hand and the bytes done, with "Annuler". Only one such work
// runs at a time among those of one LongWorks, the application's. Its finish runs on the main thread once the worker is
// done: that is where the store takes the result, in one step.
class LongWork final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LongWork)

public:
    // What the work reports: bytes done, the total and the file at hand. A false answer means
    // the user cancelled; the work then stops as soon as it can.
    using Progress = std::function<bool(qint64 done, qint64 total, const QString &name)>;

    struct Texts {
        QString title; // of the dialog's window, such as "Sauvegarde"
        QString label; // "Sauvegarde en cours…", the file at hand and the bytes below it
        QString quitQuestion; // asked when the user quits meanwhile
        QString quitDetail;
    };

    ~LongWork() override;

    const Texts &texts() const { return m_texts; }
    // Made at the start and shown only once the work has lasted; gone once it is finished.
    QProgressDialog *dialog() const;

    // Asks the worker to stop at its next report; the finish comes as usual.
    void cancel();
    // While a question about the work is up, its finish waits, so that no alert of its own
    // comes on top of the question.
    void holdFinish(bool held);
    // Cancels, waits for the worker and runs the finish at once, with `quitting` set. Work that
    // completed before the cancel reached it is still handed over.
    void stopForQuit();

    // For tests: runs on the worker at every report, before the cancel is looked at, so that a
    // test can hold the work at a known point, as a slow disk would; `cancelled` turns true once
    // the work is cancelled, for a hook that waits to give up as the work itself would.
    using ProgressHook
        = std::function<void(qint64 done, qint64 total, const QString &name, const std::atomic<bool> &cancelled)>;

private:
    friend class LongWorks;
    LongWork(LongWorks &works, QWidget *owner, Texts texts);
    bool report(qint64 done, qint64 total, const QString &name);
    void showProgress();
    void workerDone();
    void finishNow(bool quitting);
    void release();

    LongWorks &m_works;
    Texts m_texts;
    QPointer<QProgressDialog> m_dialog;
    QProgressBar *m_bar = nullptr;
    std::function<void(bool quitting)> m_finish;
    DedicatedThread m_thread;
    std::atomic<bool> m_cancelled { false };
    bool m_workerDone = false;
    bool m_finishHeld = false;
    bool m_finished = false;

    // The latest report, handed from the worker to the main thread.
    std::mutex m_reportMutex;
    qint64 m_reportedDone = 0;
    qint64 m_reportedTotal = 0;
    QString m_reportedName;
    std::atomic<bool> m_reportPosted { false };
};

// The long works of the application, one at a time: it starts them and tells the windows when
// one starts and when it ends, so that they can hold back the commands that would start another.
class LongWorks final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LongWorks)

public:
    LongWorks() = default;
    ~LongWorks() override;

    // Starts `work` on a worker; `finish` gets its result on the main thread, with `quitting`
    // set when the work is stopped for the application to quit (nothing may be asked then).
    // The work belongs to `owner`, over whose window the dialog comes: deleting the owner
    // cancels the work, waits for it and drops the finish. While another work runs, nothing
    // starts and the answer is nullptr.
    template <typename Result>
    LongWork *start(QWidget *owner, LongWork::Texts texts, std::function<Result(const LongWork::Progress &)> work,
        std::function<void(Result result, bool quitting)> finish)
    {
        auto result = std::make_shared<std::optional<Result>>();
        return startWork(
            owner, std::move(texts),
            [work = std::move(work), result](const LongWork::Progress &progress) { result->emplace(work(progress)); },
            [finish = std::move(finish), result](bool quitting) { finish(std::move(**result), quitting); });
    }

    // The work under way, if any.
    LongWork *current() const { return m_running; }
    bool busy() const { return m_running != nullptr; }

    // For tests (see LongWork::ProgressHook).
    void setProgressHook(LongWork::ProgressHook hook);

signals:
    void busyChanged(bool busy);

private:
    friend class LongWork;
    LongWork *startWork(QWidget *owner, LongWork::Texts texts, std::function<void(const LongWork::Progress &)> work,
        std::function<void(bool quitting)> finish);
    LongWork::ProgressHook progressHook();
    void released(LongWork *work);

    LongWork *m_running = nullptr;
    std::mutex m_hookMutex;
    LongWork::ProgressHook m_progressHook;
};
