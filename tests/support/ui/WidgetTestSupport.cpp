/*
 * Sets up the store and services that a window under test runs on, in the test's isolated folders.
 * Both constructors end in open(), which makes the store first, then the services that refer to
 * it, and AppServices last. A LoadGate, when given, holds the store's decode, so teardown and
 * restart() open it before they drop the store.
 */
#include "WidgetTestSupport.h"

#include "fulltext/ExtractionHelper.h"
#include "platform/Paths.h"

namespace TestSupport
{

FullTextService::Options fullTextOptions()
{
    FullTextService::Options options;
    // The index in the isolated cache folder; documents read by the program's own helper.
    options.extractor.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
    options.extractor.arguments = ExtractionHelper::arguments();
    return options;
}

WindowServices::WindowServices(BackupService::Options options)
    : m_options(options)
{
    open();
}

WindowServices::WindowServices(LoadGate gate, BackupService::Options options)
    : m_options(options)
    , m_gate(std::move(gate))
{
    open();
}

WindowServices::~WindowServices()
{
    if (m_gate)
        m_gate->open();
    m_services.reset();
    m_healthMarks.reset();
    m_fullText.reset();
    m_backups.reset();
    m_sync.reset();
    m_store.reset();
}

void WindowServices::restart()
{
    // Both hooks live in the AppServices destroyed below, so they are copied out and moved into
    // its successor after open(). References taken from services() or store() before this call
    // dangle after it.
    ContentViewHooks windows = m_services->windows;
    std::function<void(MainWindow &)> decorate = m_services->decorateMainWindow;
    // The old store waits for its decode; the new one then loads without a hold.
    if (m_gate)
        m_gate->open();
    m_services.reset();
    m_fullText.reset();
    m_backups.reset();
    m_sync.reset();
    m_store.reset();
    open();
    m_services->windows = std::move(windows);
    m_services->decorateMainWindow = std::move(decorate);
}

void WindowServices::open()
{
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    if (m_gate)
        m_store->startLoading(m_gate->hold());
    else
        m_store->load();
    m_sync = std::make_unique<SyncService>(*m_store);
    m_backups = std::make_unique<BackupService>(*m_store, m_options);
    m_backups->watchForLosses(*m_sync);
    m_healthMarks = std::make_unique<HealthMarks>(*m_store);
    m_fullText = std::make_unique<FullTextService>(*m_store, fullTextOptions());
    // The prompter, workspace, long works and settings notifier are members of this object, so
    // what they hold outlives a restart().
    m_services = std::make_unique<AppServices>(AppServices { .store = *m_store,
        .sync = *m_sync,
        .backups = *m_backups,
        .prompter = m_prompter,
        .workspace = m_workspace,
        .longWorks = m_longWorks,
        .settings = m_settings,
        .healthMarks = *m_healthMarks,
        .fullText = *m_fullText });
}

} // namespace TestSupport
