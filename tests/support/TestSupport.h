#pragma once

// Shared by every test: an isolated home for each test case, captured console lines, a
// scripted prompter and a clock the test sets. Core only, so core tests link nothing of the widgets.

#include "platform/Clock.h"
#include "platform/Prompter.h"
#include "platform/Workspace.h"
#include "records/Records.h"

#include <QByteArray>
#include <QList>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace TestSupport
{

// Points XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR (where local sockets go) and TMPDIR
// into a fresh temporary folder for as long as the object lives; the real user's files and
// sockets are never touched.
class IsolatedHome
{
public:
    IsolatedHome();
    ~IsolatedHome();
    QString root() const { return m_dir.path(); }
    QString dataHome() const; // the application-support directory
    QString tempDir() const; // the per-user temporary directory
    QString dataFolder() const; // .../Vorn
    QString dataFile() const; // .../Vorn/VornData.json
    QString attachmentsFolder() const;
    // A file under root()/files with the given content, for attaching and the like.
    QString makeFile(const QString &relativePath, const QByteArray &content = "content") const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData, m_oldConfig, m_oldCache, m_oldRuntime, m_oldTmp;
};

// Collects console lines while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &prefix) const; // a line starting with prefix
    void clear() { m_lines.clear(); }

private:
    QStringList m_lines;
};

// Records every prompt and answers from a script; a prompt without a scripted answer fails
// the test at once (and answers as if cancelled).
class ScriptedPrompter final : public Prompter
{
public:
    struct Shown {
        QString kind; // "alert", "ask", "askText", "choose", "open", "save"
        Style style = Style::information;
        QString title;
        QString text;
        QStringList buttons;
        FilePanel panel;
    };
    struct Answer {
        int button = -1;
        std::optional<QString> text;
    };

    void answerButton(int index) { m_answers.push_back({ index, std::nullopt }); }
    void answerText(std::optional<QString> text) { m_answers.push_back({ -1, std::move(text) }); }
    void answerFile(std::optional<QString> path) { m_answers.push_back({ -1, std::move(path) }); }
    void expectAlerts() { m_alertsAllowed = true; } // alerts need no answer once allowed

    const QList<Shown> &shown() const { return m_shown; }
    bool allAnswered() const { return m_answers.empty(); }

    void alert(Style style, const QString &title, const QString &text) override;
    int ask(Style style, const QString &title, const QString &text, const QStringList &buttons) override;
    std::optional<QString> askText(const QString &title, const QString &text, const QString &initial) override;
    // Answered by answerButton(index); the choices are recorded as the buttons.
    std::optional<int> chooseFromList(
        const QString &title, const QString &text, const QStringList &choices, const QString &acceptLabel) override;
    std::optional<QString> chooseOpenFile(const FilePanel &panel) override;
    std::optional<QString> chooseSaveFile(const FilePanel &panel) override;

private:
    Answer next(const char *kind);
    std::deque<Answer> m_answers;
    QList<Shown> m_shown;
    bool m_alertsAllowed = false;
};

// Records what would have been opened or revealed.
class RecordingWorkspace final : public Workspace
{
public:
    QList<QUrl> opened;
    QStringList revealed;
    bool openResult = true;
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return openResult;
    }
    void reveal(const QString &path) override { revealed.append(path); }
};

// A clock that stands still until the test sets it or moves it on.
class SettableClock final : public Clock
{
public:
    explicit SettableClock(Timestamp start) { set(start); }
    TimePoint now() const override { return TimePoint(TimePoint::duration(m_now.load())); }
    // To the microsecond, as Timestamp::fromTimePoint reads it back.
    void set(Timestamp time);
    void advance(std::chrono::microseconds by) { m_now += TimePoint::duration(by).count(); }
    Timestamp time() const { return Timestamp::fromTimePoint(now()); }

private:
    std::atomic<TimePoint::rep> m_now { 0 };
};

// Holds a store's decode (LinkStore::startLoading(gate.hold())) until open(), so that a test
// acts on the store and its windows while it is loading, whatever the speed of the machine.
// Copies share one gate. Open it before the store goes: the store waits for its decode.
class LoadGate
{
public:
    LoadGate();
    // The work to pass as startLoading's beforeRead: it waits until the gate is open.
    std::function<void()> hold() const;
    void open() const;
    // Opens the gate when it goes: make it after the store, so that a failing check cannot
    // leave the store waiting for a decode held for good.
    [[nodiscard]] auto openOnExit() const
    {
        return qScopeGuard([gate = *this] { gate.open(); });
    }
    // Whether a decode has reached the gate and waits there (it has not read the file yet).
    bool held() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;
    };
    std::shared_ptr<State> m_state;
};

// A fiche with a fresh id, created at one fixed moment.
LinkItem makeFiche(
    const QString &title, LinkKind kind, const QString &path, const QString &category = fallbackCategory());
// A web link to https://example.org/<title>.
LinkItem webFiche(const QString &title, const QString &category = fallbackCategory());

QByteArray readFile(const QString &path);
// The state a data file holds; empty, with a warning, when it does not decode.
SavedData readSaved(const QString &path);
// The first of these fiches with this title, or nullptr.
const LinkItem *titled(const QList<LinkItem> &items, const QString &title);
void writeFile(const QString &path, const QByteArray &content);
// `changed`, a state grown from `read` on another machine: what it changed, added or removed,
// stamped in the name of `machine` as that machine's store would (Collection::stampChanges).
SavedData changedOn(const QString &machine, const SavedData &read, SavedData changed, Timestamp now = Timestamp::now());
// Fiches as the user sees them: without the stamps every change gives them (see records/Stamps.h).
LinkItem withoutStamp(LinkItem item);
QList<LinkItem> withoutStamps(QList<LinkItem> items);
// The data file an older Vorn writes for this state: without stamps, tombstones or marker.
QByteArray olderVornText(SavedData data);

// Runs before the application object exists: settings go to a private folder for the whole
// process (QSettings fixes its location on first use).
void isolateProcess();

} // namespace TestSupport

// QTEST_GUILESS_MAIN with the process isolated first.
#define VORN_GUILESS_TEST_MAIN(TestObject)                                                                             \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestSupport::isolateProcess();                                                                                 \
        QCoreApplication app(argc, argv);                                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
