#pragma once

// Widget tests: QApplication with the process isolated first, and a check that each test
// leaves no top-level window open.

#include "TestSupport.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace TestSupport
{

// Top-level widgets that are still visible (a test should close what it opened).
inline QWidgetList visibleTopLevels()
{
    QWidgetList visible;
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget *w : all) {
        if (w->isVisible())
            visible.append(w);
    }
    return visible;
}

} // namespace TestSupport

#define VORN_WIDGET_TEST_MAIN(TestObject)                                                                              \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestSupport::isolateProcess();                                                                                 \
        QApplication app(argc, argv);                                                                                  \
        QApplication::setOrganizationName(QStringLiteral("Vorn"));                                                     \
        QApplication::setApplicationName(QStringLiteral("Vorn"));                                                      \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

#include "backups/BackupService.h"
#include "fulltext/FullTextService.h"
#include "health/HealthMarks.h"
#include "platform/Settings.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"
#include "sync/SyncService.h"
#include "wiring/AppServices.h"

#include <memory>
#include <optional>

namespace TestSupport
{

// What a window under test is built with, in the isolated home: the store on the
// application-support folder with its backups, a scripted prompter, a recording workspace and
// the AppServices on them. Make it after the IsolatedHome and drop it before; the windows built
// on services() must go first.
// The full-text service's options for a test: the index in the isolated cache folder and the
// built vorn program as the document reader.
FullTextService::Options fullTextOptions();

class WindowServices final
{
public:
    explicit WindowServices(BackupService::Options options = {});
    // The store is left loading, its decode held by `gate` (opened before the store goes).
    explicit WindowServices(LoadGate gate, BackupService::Options options = {});
    ~WindowServices();
    WindowServices(const WindowServices &) = delete;
    WindowServices &operator=(const WindowServices &) = delete;

    LinkStore &store() { return *m_store; }
    SyncService &sync() { return *m_sync; }
    BackupService &backups() { return *m_backups; }
    ScriptedPrompter &prompter() { return m_prompter; }
    RecordingWorkspace &workspace() { return m_workspace; }
    LongWorks &longWorks() { return m_longWorks; }
    Settings::Notifier &settings() { return m_settings; }
    HealthMarks &healthMarks() { return *m_healthMarks; }
    FullTextService &fullText() { return *m_fullText; }
    AppServices &services() { return *m_services; }

    // A new start on the files as they are now: a new store and new backups. The prompter,
    // the workspace, the long works, services().windows and services().decorateMainWindow stay.
    void restart();

private:
    void open();

    BackupService::Options m_options;
    std::optional<LoadGate> m_gate;
    ScriptedPrompter m_prompter;
    RecordingWorkspace m_workspace;
    LongWorks m_longWorks;
    Settings::Notifier m_settings;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<SyncService> m_sync;
    std::unique_ptr<BackupService> m_backups;
    std::unique_ptr<HealthMarks> m_healthMarks;
    std::unique_ptr<FullTextService> m_fullText;
    std::unique_ptr<AppServices> m_services;
};

} // namespace TestSupport
