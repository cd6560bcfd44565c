#include "platform/ui/LongWork.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>
#include <limits>

namespace
{

// Short works end before a dialog would only flash up.
constexpr int kShowAfterMs = 500;
// The dialog keeps one width however long the file names it shows.
constexpr int kDialogWidth = 440;
constexpr int kNameWidth = 380;

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

LongWorks::~LongWorks()
{
    // A work still under way when the application's works go (its window outlived them) is
    // stopped here, while it can still tell them.
    if (m_running)
        delete m_running;
}

void LongWorks::setProgressHook(LongWork::ProgressHook hook)
{
    const std::lock_guard lock(m_hookMutex);
    m_progressHook = std::move(hook);
}

LongWork::ProgressHook LongWorks::progressHook()
{
    const std::lock_guard lock(m_hookMutex);
    return m_progressHook;
}

LongWork *LongWorks::startWork(QWidget *owner, LongWork::Texts texts,
    std::function<void(const LongWork::Progress &)> work, std::function<void(bool quitting)> finish)
{
    if (m_running)
        return nullptr;
    auto *job = new LongWork(*this, owner, std::move(texts));
    job->m_finish = std::move(finish);
    m_running = job;
    emit busyChanged(true);
    job->m_thread = DedicatedThread(QStringLiteral("LongWork"), [job, work = std::move(work)] {
        work([job](qint64 done, qint64 total, const QString &name) { return job->report(done, total, name); });
        QMetaObject::invokeMethod(job, &LongWork::workerDone, Qt::QueuedConnection);
    });
    return job;
}

void LongWorks::released(LongWork *work)
{
    if (m_running != work)
        return;
    m_running = nullptr;
    emit busyChanged(false);
}

LongWork::LongWork(LongWorks &works, QWidget *owner, Texts texts)
    : QObject(owner)
    , m_works(works)
    , m_texts(std::move(texts))
{
    auto *dialog = new QProgressDialog(owner);
    dialog->setObjectName(QStringLiteral("longWorkDialog"));
    dialog->setWindowTitle(m_texts.title);
    dialog->setAccessibleName(m_texts.title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumWidth(kDialogWidth);
    // File names are shown as they are, never read as markup.
    auto *label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dialog->setLabel(label);
    dialog->setLabelText(m_texts.label);
    // The bar is set directly: QProgressDialog::setValue runs a nested event loop when modal.
    m_bar = new QProgressBar(dialog);
    m_bar->setAccessibleName(QStringLiteral("Progression"));
    m_bar->setRange(0, 0);
    m_bar->setTextVisible(false);
    dialog->setBar(m_bar);
    auto *cancelButton = new QPushButton(QStringLiteral("Annuler"), dialog);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAccessibleName(QStringLiteral("Annuler"));
    dialog->setCancelButton(cancelButton);
    connect(dialog, &QProgressDialog::canceled, this, &LongWork::cancel);
    connect(dialog, &QDialog::rejected, this, &LongWork::cancel);
    // Starts the delay after which the dialog shows itself, unless the work ended before.
    dialog->setMinimumDuration(kShowAfterMs);
    dialog->setValue(0);
    m_dialog = dialog;
}

QProgressDialog *LongWork::dialog() const
{
    return m_dialog;
}

LongWork::~LongWork()
{
    m_cancelled = true;
    m_thread.join();
    release();
}

void LongWork::cancel()
{
    m_cancelled = true;
}

bool LongWork::report(qint64 done, qint64 total, const QString &name)
{
    {
        const std::lock_guard lock(m_reportMutex);
        m_reportedDone = done;
        m_reportedTotal = total;
        if (m_reportedName != name)
            m_reportedName = name;
    }
    // One update waits in the main thread's queue at most, however fast the reports come.
    if (!m_reportPosted.exchange(true))
        QMetaObject::invokeMethod(this, &LongWork::showProgress, Qt::QueuedConnection);
    const ProgressHook hook = m_works.progressHook();
    if (hook)
        hook(done, total, name, m_cancelled);
    return !m_cancelled;
}

void LongWork::showProgress()
{
    qint64 done = 0;
    qint64 total = 0;
    QString name;
    {
        const std::lock_guard lock(m_reportMutex);
        done = m_reportedDone;
        total = m_reportedTotal;
        name = m_reportedName;
        m_reportPosted = false;
    }
    if (!m_dialog || m_finished)
        return;
    // The bytes go in the label, not on the bar, where the style splits their glyphs in two
    // colours as the bar fills.
    QStringList lines { m_texts.label };
    if (!name.isEmpty())
        lines.append(QFontMetrics(m_dialog->font()).elidedText(name, Qt::ElideMiddle, kNameWidth));
    if (total <= 0) {
        m_bar->setRange(0, 0);
    } else {
        // The bar counts in int: beyond 2 GiB it counts in larger units.
        const qint64 unit = total / std::numeric_limits<int>::max() + 1;
        m_bar->setRange(0, int(total / unit));
        m_bar->setValue(int(std::clamp<qint64>(done, 0, total) / unit));
        lines.append(QStringLiteral("%1 sur %2").arg(sizeText(done), sizeText(total)));
    }
    m_dialog->setLabelText(lines.join(QLatin1Char('\n')));
}

void LongWork::workerDone()
{
    if (m_finished)
        return;
    m_thread.join();
    m_workerDone = true;
    if (!m_finishHeld)
        finishNow(false);
}

void LongWork::holdFinish(bool held)
{
    m_finishHeld = held;
    if (held || !m_workerDone || m_finished)
        return;
    // Later, not from inside whatever asked the question.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_finishHeld)
                finishNow(false);
        },
        Qt::QueuedConnection);
}

void LongWork::stopForQuit()
{
    m_cancelled = true;
    m_thread.join();
    m_workerDone = true;
    finishNow(true);
}

void LongWork::finishNow(bool quitting)
{
    if (m_finished)
        return;
    m_finished = true;
    const std::function<void(bool)> finish = std::move(m_finish);
    m_finish = nullptr;
    release();
    deleteLater();
    if (finish)
        finish(quitting);
}

void LongWork::release()
{
    if (QProgressDialog *dialog = m_dialog) {
        dialog->disconnect(this);
        // Its own timer would show it still: the finish may run an alert's event loop, where a
        // dialog only deleted later lives on, and it would come over the outcome. A cancelled
        // progress dialog never shows again.
        dialog->cancel();
        dialog->hide();
        dialog->deleteLater();
        m_dialog = nullptr;
    }
    m_works.released(this);
}
