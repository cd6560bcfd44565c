#include "CrashCampaign.h"

#include <QTest>

using namespace TestSupport;

// The store killed with SIGKILL at random moments while it saves fiches, attachments and
// history entries: no kill may lose or tear what was saved before it.
class TestCrashConsistency : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }
    void randomKills_leaveWholeFiles();

private:
    std::unique_ptr<IsolatedHome> m_home;
};

void TestCrashConsistency::randomKills_leaveWholeFiles()
{
    CrashScenario::runCampaignTest(*m_home, 500, true);
}

VORN_GUILESS_TEST_MAIN(TestCrashConsistency)
#include "tst_CrashConsistency.moc"
