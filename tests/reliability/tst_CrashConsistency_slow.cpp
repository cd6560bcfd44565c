#include "CrashCampaign.h"

#include <QTest>

using namespace TestSupport;

// The long run of the crash campaign: the store killed with SIGKILL at random moments while it saves fiches,
// attachments and history entries: no kill may lose or tear what was saved before it.
class TestCrashConsistencySlow : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void randomKills_leaveWholeFiles();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestCrashConsistencySlow::randomKills_leaveWholeFiles()
{
    CrashScenario::runCampaignTest(*m_home, 5000, false);
}

VORN_GUILESS_TEST_MAIN(TestCrashConsistencySlow)
#include "tst_CrashConsistency_slow.moc"
