#include "WidgetTestSupport.h"

#include "platform/Paths.h"

namespace TestSupport
{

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
    m_backups.reset();
    m_store.reset();
}

void WindowServices::restart()
{
    ContentViewHooks windows = m_services->windows;
    std::function<void(MainWindow &)> decorate = m_services->decorateMainWindow;
    // The old store waits for its decode; the new one then loads without a hold.
    if (m_gate)
        m_gate->open();
    m_services.reset();
    m_backups.reset();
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
    m_backups = std::make_unique<BackupService>(*m_store, m_options);
    m_services = std::make_unique<AppServices>(
        AppServices { *m_store, *m_backups, m_prompter, m_workspace, m_longWorks, m_settings, {}, {} });
}

} // namespace TestSupport
