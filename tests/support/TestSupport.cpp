/*
 * Gives tests a private home folder, scripted answers to prompts, captured console lines,
 * ready-made fiches and a gate that holds up loading. Isolation works through environment
 * variables: isolateProcess() sets them for the whole process and must come first, as each
 * IsolatedHome then makes its folder under the one named in VORN_TEST_TMP. An IsolatedHome points
 * the same variables at itself and puts the former values back when destroyed, so nested homes
 * must end in reverse order.
 */
#include "TestSupport.h"

#include "records/Collection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <cstdlib>

#include "platform/Console.h"
#include "records/DataFileCodec.h"

namespace TestSupport
{

namespace
{
void setEnv(const char *name, const QString &value)
{
    qputenv(name, QFile::encodeName(value));
}
void restoreEnv(const char *name, const QByteArray &old)
{
    // qgetenv() returns a null array for an unset variable and an empty one for a variable set to
    // nothing; the two are put back differently.
    if (old.isNull())
        qunsetenv(name);
    else
        qputenv(name, old);
}
} // namespace

// VORN_TEST_TMP comes before the system's temporary folder because the constructor changes TMPDIR:
// a home made while another exists would otherwise land inside it.
IsolatedHome::IsolatedHome()
    : m_dir(QDir::cleanPath(QString::fromLocal8Bit(
                qgetenv("VORN_TEST_TMP").isEmpty() ? QDir::tempPath().toLocal8Bit() : qgetenv("VORN_TEST_TMP")))
        + QStringLiteral("/vorn-test-XXXXXX"))
{
    QVERIFY2(m_dir.isValid(), "cannot create a temporary home");
    m_oldData = qgetenv("XDG_DATA_HOME");
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    m_oldCache = qgetenv("XDG_CACHE_HOME");
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_oldTmp = qgetenv("TMPDIR");
    QDir(root()).mkpath(QStringLiteral("data"));
    QDir(root()).mkpath(QStringLiteral("config"));
    QDir(root()).mkpath(QStringLiteral("tmp"));
    const QString runtime = root() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The XDG specification requires the runtime folder to be accessible to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("XDG_DATA_HOME", dataHome());
    setEnv("XDG_CONFIG_HOME", root() + QStringLiteral("/config"));
    setEnv("XDG_CACHE_HOME", root() + QStringLiteral("/cache"));
    setEnv("XDG_RUNTIME_DIR", runtime);
    setEnv("TMPDIR", tempDir());
}

// The body runs before m_dir is destroyed, so the variables no longer point into the folder when
// it goes.
IsolatedHome::~IsolatedHome()
{
    restoreEnv("XDG_DATA_HOME", m_oldData);
    restoreEnv("XDG_CONFIG_HOME", m_oldConfig);
    restoreEnv("XDG_CACHE_HOME", m_oldCache);
    restoreEnv("XDG_RUNTIME_DIR", m_oldRuntime);
    restoreEnv("TMPDIR", m_oldTmp);
}

QString IsolatedHome::dataHome() const
{
    return root() + QStringLiteral("/data");
}
QString IsolatedHome::tempDir() const
{
    return root() + QStringLiteral("/tmp");
}
QString IsolatedHome::dataFolder() const
{
    return dataHome() + QStringLiteral("/Vorn");
}
QString IsolatedHome::dataFile() const
{
    return dataFolder() + QStringLiteral("/VornData.json");
}
// Lies beside the "Vorn" folder and not inside it, so a look at dataFolder() alone misses the
// attachments.
QString IsolatedHome::attachmentsFolder() const
{
    return dataHome() + QStringLiteral("/Vorn_Attachments");
}

QString IsolatedHome::makeFile(const QString &relativePath, const QByteArray &content) const
{
    const QString path = root() + QStringLiteral("/files/") + relativePath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeFile(path, content);
    return path;
}

ConsoleCapture::ConsoleCapture()
{
    // The sink keeps a pointer to this object, so the destructor must remove it. It clears the
    // sink without restoring an earlier one, so two captures can't be nested.
    Console::setSink([this](const QString &line) { m_lines.append(line); });
}

ConsoleCapture::~ConsoleCapture()
{
    Console::setSink({});
}

// Matches only the start of a line: text further along is not found.
bool ConsoleCapture::contains(const QString &prefix) const
{
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

// Takes the oldest queued answer. With none left it marks the test as failed, but execution goes
// on, so the caller receives a default answer. The kind serves only the message and is not checked
// against the answer.
ScriptedPrompter::Answer ScriptedPrompter::next(const char *kind)
{
    if (m_answers.empty()) {
        QTest::qFail(
            qPrintable(QStringLiteral("unscripted prompt (%1): %2")
                           .arg(QLatin1StringView(kind), m_shown.isEmpty() ? QString() : m_shown.last().title)),
            __FILE__, __LINE__);
        return {};
    }
    Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

void ScriptedPrompter::alert(Style style, const QString &title, const QString &text)
{
    // Recorded before any answer is taken, here and in the other prompts, so that the failure
    // message in next() can name the prompt that had no script.
    m_shown.append({ QStringLiteral("alert"), style, title, text, { QStringLiteral("OK") }, {} });
    if (!m_alertsAllowed)
        next("alert");
}

int ScriptedPrompter::ask(Style style, const QString &title, const QString &text, const QStringList &buttons)
{
    m_shown.append({ QStringLiteral("ask"), style, title, text, buttons, {} });
    return next("ask").button;
}

std::optional<QString> ScriptedPrompter::askText(const QString &title, const QString &text, const QString &initial)
{
    m_shown.append({ QStringLiteral("askText"), Style::information, title, text, { initial }, {} });
    return next("askText").text;
}

std::optional<int> ScriptedPrompter::chooseFromList(
    const QString &title, const QString &text, const QStringList &choices, const QString &)
{
    m_shown.append({ QStringLiteral("choose"), Style::information, title, text, choices, {} });
    const int index = next("choose").button;
    // An index outside the list stands for cancelling: with three choices, 0 to 2 select one,
    // while -1 or 3 gives no choice.
    if (index < 0 || index >= choices.size())
        return std::nullopt;
    return index;
}

std::optional<QString> ScriptedPrompter::chooseOpenFile(const FilePanel &panel)
{
    m_shown.append({ QStringLiteral("open"), Style::information, panel.title, {}, {}, panel });
    return next("open").text;
}

std::optional<QString> ScriptedPrompter::chooseSaveFile(const FilePanel &panel)
{
    m_shown.append({ QStringLiteral("save"), Style::information, panel.title, {}, {}, panel });
    return next("save").text;
}

LinkItem makeFiche(const QString &title, LinkKind kind, const QString &path, const QString &category)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.kind = kind;
    item.path = path;
    item.category = category;
    // A fixed time keeps results repeatable, but fiches made this way all share it, so creation
    // time can't tell them apart; the id can.
    item.createdAt = Timestamp::fromReferenceSeconds(1000);
    return item;
}

LinkItem webFiche(const QString &title, const QString &category)
{
    return makeFiche(title, LinkKind::url, QStringLiteral("https://example.org/") + title, category);
}

// Produces what a machine would save after editing data it had read. The read state is loaded and
// its changes forgotten before the edited items are set, so that only the difference is there to
// be stamped. The deletions come from the collection too, replacing those passed in "changed".
SavedData changedOn(const QString &machine, const SavedData &read, SavedData changed, Timestamp now)
{
    Collection collection;
    collection.replaceAll(read);
    collection.forgetChanges();
    collection.setItems(std::move(changed.items));
    // The count starts from the highest one in the items and deletions read, so the new stamps
    // carry on from there.
    qint64 clock = Stamps::highestCount(read.items, read.deleted);
    collection.stampChanges(machine, &clock, now);
    changed.items = collection.items();
    changed.deleted = collection.deleted();
    changed.stamped = true;
    return changed;
}

LinkItem withoutStamp(LinkItem item)
{
    item.stamp.clear();
    return item;
}

QList<LinkItem> withoutStamps(QList<LinkItem> items)
{
    for (LinkItem &item : items)
        item.stamp.clear();
    return items;
}

// Encodes the data without item stamps, deletions or the stamped flag, so a test can feed the
// reader a file that has none of them.
QByteArray olderVornText(SavedData data)
{
    for (LinkItem &item : data.items)
        item.stamp.clear();
    data.deleted.clear();
    data.stamped = false;
    return DataFileCodec::encode(data);
}

SavedData readSaved(const QString &path)
{
    QString error;
    const std::optional<SavedData> data = DataFileCodec::decode(readFile(path), &error);
    if (!data)
        qWarning() << "undecodable" << path << error;
    // Undecodable data gives only a warning and an empty result; a test that must notice has to
    // check the contents.
    return data.value_or(SavedData {});
}

// The pointer leads into the caller's list and is valid only while that list lives unchanged. With
// duplicate titles the first one wins.
const LinkItem *titled(const QList<LinkItem> &items, const QString &title)
{
    for (const LinkItem &item : items) {
        if (item.title == title)
            return &item;
    }
    return nullptr;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that can't be opened reads as empty, just like one with no content; use
    // QFile::exists() where the difference matters.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // A failed check returns from this function only; the caller continues with the test already
    // marked as failed.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(content), content.size());
}

void isolateProcess()
{
    // Orders and texts are checked as a French user sees them, whatever the machine's locale.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Static, so that the folder lasts until the process ends; as a local it would be removed on
    // return while the variables still named it.
    static QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(settingsHome.path() + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(settingsHome.path() + QStringLiteral("/cache")));
    qputenv("TMPDIR", QFile::encodeName(settingsHome.path()));
    qputenv("VORN_TEST_TMP", QFile::encodeName(settingsHome.path()));
}

LoadGate::LoadGate()
    : m_state(std::make_shared<State>())
{
}

// The returned function blocks its caller until open() is called, or passes straight through if
// that has already happened. It holds its own share of the state, so it stays valid after the gate
// is destroyed.
std::function<void()> LoadGate::hold() const
{
    return [state = m_state] {
        std::unique_lock lock(state->mutex);
        ++state->waiting;
        state->changed.notify_all();
        // Waiting releases the mutex, which lets held() and open() in; the condition guards
        // against wake-ups without cause.
        state->changed.wait(lock, [&state] { return state->open; });
        --state->waiting;
    };
}

// There is no way to shut the gate again: later callers of the held function pass at once.
void LoadGate::open() const
{
    const std::lock_guard lock(m_state->mutex);
    m_state->open = true;
    m_state->changed.notify_all();
}

bool LoadGate::held() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->waiting > 0;
}

void SettableClock::set(Timestamp time)
{
    // Rounds to whole microseconds, as a product falling just short of one would otherwise be cut
    // to the one before. For example, 12.25 s becomes 12,250,000 µs, then converted to the clock's
    // own ticks.
    const auto micros = std::chrono::microseconds(std::llround(time.unixSeconds() * 1e6));
    m_now = TimePoint::duration(micros).count();
}

} // namespace TestSupport
