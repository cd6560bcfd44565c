#include "WidgetTestSupport.h"

#include "backups/ui/BackupConfigWindow.h"
#include "backups/ui/BackupHistoryDelegate.h"
#include "backups/ui/BackupHistoryModel.h"
#include "backups/ui/BackupHistoryView.h"
#include "records/LinkStore.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace TestSupport;

namespace
{

BackupLog entry(const QString &path, qint64 size, double seconds)
{
    return BackupLog { QUuid::createUuid(), Timestamp::fromReferenceSeconds(seconds), path, size };
}

} // namespace

class TestBackupWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void config_oneWindowAtATime();
    void config_showsAndSetsStoreState();
    void config_followsChangesMadeElsewhere();
    void config_intervalWhileOffStartsNoTimer();
    void config_openFolderButton();

    void history_rowsShowDateFullPathAndSize_data();
    void history_rowsShowDateFullPathAndSize();
    void history_newEntryShowsAtTopAtOnce();
    void history_linkRevealsEvenMissingFile();
    void history_closeButton();
    void history_thousandsOfEntriesScroll();

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
};

void TestBackupWindows::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_store = std::make_unique<LinkStore>();
}

void TestBackupWindows::cleanup()
{
    if (BackupConfigWindow *window = backupConfigWindowSlot()) {
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QVERIFY(!backupConfigWindowSlot());
    m_store.reset();
    m_home.reset();
    QVERIFY(visibleTopLevels().isEmpty());
}

void TestBackupWindows::config_oneWindowAtATime()
{
    QVERIFY(!backupConfigWindowSlot());
    BackupConfigWindow *first = openBackupConfigWindow(*m_store);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("Configuration sauvegarde"));
    QCOMPARE(first->size(), QSize(400, 230));
    QCOMPARE(first->minimumSize(), first->maximumSize());
    QVERIFY(!(first->windowFlags() & Qt::WindowMinimizeButtonHint));
    QCOMPARE(openBackupConfigWindow(*m_store), first);
    QCOMPARE(backupConfigWindowSlot(), first);

    // Closing empties the slot; the next command builds a new window with the current settings.
    QPointer<BackupConfigWindow> closed = first;
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!closed);
    QVERIFY(!backupConfigWindowSlot());
    m_store->setAutoBackupIntervalOption(AutoBackupInterval::oneDay);
    BackupConfigWindow *second = openBackupConfigWindow(*m_store);
    QVERIFY(second);
    QCOMPARE(second->intervalChoice()->currentText(), QStringLiteral("1 jour"));
}

void TestBackupWindows::config_showsAndSetsStoreState()
{
    BackupConfigWindow *window = openBackupConfigWindow(*m_store);
    QCheckBox *enabled = window->enabledSwitch();
    QComboBox *interval = window->intervalChoice();
    QCOMPARE(enabled->text(), QStringLiteral("Activer la sauvegarde automatique"));
    QVERIFY(enabled->isChecked());
    QStringList labels;
    for (int i = 0; i < interval->count(); ++i)
        labels << interval->itemText(i);
    QCOMPARE(labels,
        (QStringList { QStringLiteral("5 minutes"), QStringLiteral("15 minutes"), QStringLiteral("1 heure"),
            QStringLiteral("1 jour") }));
    QCOMPARE(interval->currentText(), QStringLiteral("15 minutes"));
    QCOMPARE(interval->width(), 260);

    // Each change acts at once on the store and restarts its timer.
    interval->setCurrentIndex(2);
    QCOMPARE(m_store->autoBackupIntervalOption(), AutoBackupInterval::oneHour);
    QCOMPARE(m_store->autoBackupTimerInterval(), 3600 * 1000);
    enabled->click();
    QVERIFY(!m_store->autoBackupEnabled());
    QCOMPARE(m_store->autoBackupTimerInterval(), -1);
    QVERIFY(interval->isEnabled());
    enabled->click();
    QVERIFY(m_store->autoBackupEnabled());
    QCOMPARE(m_store->autoBackupTimerInterval(), 3600 * 1000);
}

void TestBackupWindows::config_followsChangesMadeElsewhere()
{
    BackupConfigWindow *window = openBackupConfigWindow(*m_store);
    QSignalSpy intervalChanges(m_store.get(), &LinkStore::autoBackupIntervalOptionChanged);
    QSignalSpy enabledChanges(m_store.get(), &LinkStore::autoBackupEnabledChanged);
    m_store->setAutoBackupIntervalOption(AutoBackupInterval::fiveMinutes);
    m_store->setAutoBackupEnabled(false);
    QCOMPARE(window->intervalChoice()->currentText(), QStringLiteral("5 minutes"));
    QVERIFY(!window->enabledSwitch()->isChecked());
    // Following the store must not write the value back.
    QCOMPARE(intervalChanges.count(), 1);
    QCOMPARE(enabledChanges.count(), 1);
}

void TestBackupWindows::config_intervalWhileOffStartsNoTimer()
{
    BackupConfigWindow *window = openBackupConfigWindow(*m_store);
    window->enabledSwitch()->click();
    window->intervalChoice()->setCurrentIndex(0);
    QCOMPARE(m_store->autoBackupIntervalOption(), AutoBackupInterval::fiveMinutes);
    QCOMPARE(m_store->autoBackupTimerInterval(), -1);
    window->enabledSwitch()->click();
    QCOMPARE(m_store->autoBackupTimerInterval(), 300 * 1000);
}

void TestBackupWindows::config_openFolderButton()
{
    RecordingWorkspace workspace;
    m_store->setWorkspace(&workspace);
    BackupConfigWindow *window = openBackupConfigWindow(*m_store);
    QCOMPARE(window->openFolderButton()->text(), QStringLiteral("Ouvrir le dossier des sauvegardes"));
    window->openFolderButton()->click();
    QCOMPARE(workspace.opened.size() + workspace.revealed.size(), 1);
    const QString target
        = workspace.opened.isEmpty() ? workspace.revealed.first() : workspace.opened.first().toLocalFile();
    QCOMPARE(QDir(target).absolutePath(), QDir(LinkStore::autoBackupsFolderURL()).absolutePath());
    m_store->setWorkspace(nullptr);
}

void TestBackupWindows::history_rowsShowDateFullPathAndSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("zero bytes") << qint64(0);
    QTest::newRow("bytes") << qint64(999);
    QTest::newRow("decimal kilobytes") << qint64(1500);
    QTest::newRow("megabytes") << qint64(12'345'678);
}

void TestBackupWindows::history_rowsShowDateFullPathAndSize()
{
    QFETCH(qint64, size);
    const QString path = m_home->root() + QStringLiteral("/Sauvegardes/Vorn 18-12-2026.vornbackup");
    m_store->setBackupHistory({ entry(path, size, 819'000'000.0) });
    BackupHistoryModel model(*m_store);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1);
    const QModelIndex row = model.index(0);
    const QDateTime when = Timestamp::fromReferenceSeconds(819'000'000.0).toDateTime().toLocalTime();
    QCOMPARE(
        row.data(BackupHistoryModel::DateTextRole).toString(), QLocale::system().toString(when, QLocale::ShortFormat));
    QCOMPARE(row.data(BackupHistoryModel::PathRole).toString(), path);
    const QString sizeText = row.data(BackupHistoryModel::SizeTextRole).toString();
    QCOMPARE(sizeText,
        QStringLiteral("Taille : ") + QLocale::system().formattedDataSize(size, 1, QLocale::DataSizeSIFormat));
    // Decimal multiples: 1500 bytes are 1.5 kB, never 1.46 KiB.
    if (size == 1500)
        QVERIFY2(
            sizeText.contains(QStringLiteral("1,5")) || sizeText.contains(QStringLiteral("1.5")), qPrintable(sizeText));
    if (size == 0)
        QVERIFY2(sizeText.startsWith(QStringLiteral("Taille : 0")), qPrintable(sizeText));
}

void TestBackupWindows::history_newEntryShowsAtTopAtOnce()
{
    m_store->setBackupHistory({ entry(QStringLiteral("/a.vornbackup"), 10, 1.0) });
    BackupHistoryView view(*m_store);
    QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    view.show();
    QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(view.model(), &QAbstractItemModel::modelReset);

    const QString snapshot = m_home->makeFile(QStringLiteral("snap.vornbackup"), QByteArray(2048, 'x'));
    m_store->addBackupLog(snapshot);
    QCOMPARE(view.model()->rowCount(), 2);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(view.model()->index(0).data(BackupHistoryModel::PathRole).toString(), snapshot);
    QCOMPARE(view.model()->index(1).data(BackupHistoryModel::PathRole).toString(), QStringLiteral("/a.vornbackup"));

    // Any other change (a restore, a reload) shows the new list whole.
    m_store->setBackupHistory({});
    QCOMPARE(view.model()->rowCount(), 0);
    QCOMPARE(reset.count(), 1);
}

void TestBackupWindows::history_linkRevealsEvenMissingFile()
{
    const QString gone = m_home->root() + QStringLiteral("/deleted.vornbackup");
    m_store->setBackupHistory({ entry(gone, 0, 5.0), entry(QStringLiteral("/other.vornbackup"), 5, 1.0) });
    RecordingWorkspace workspace;
    BackupHistoryView view(*m_store);
    view.setWorkspace(&workspace);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QListView *list = view.list();
    const QRect firstRow = list->visualRect(view.model()->index(0));
    const QRect link = view.delegate()->linkRect(firstRow);
    QVERIFY(firstRow.contains(link));
    // A click beside the link reveals nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(firstRow.right() - 2, link.center().y()));
    QVERIFY(workspace.revealed.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, link.center());
    QCOMPARE(workspace.revealed, QStringList { gone });
}

void TestBackupWindows::history_closeButton()
{
    BackupHistoryView view(*m_store);
    view.open();
    QCOMPARE(view.windowModality(), Qt::WindowModal);
    QCOMPARE(view.closeButton()->toolTip(), QStringLiteral("Fermer"));
    QVERIFY(!view.closeButton()->icon().isNull());
    view.closeButton()->click();
    QVERIFY(!view.isVisible());
}

void TestBackupWindows::history_thousandsOfEntriesScroll()
{
    QList<BackupLog> history;
    for (int i = 0; i < 5000; ++i)
        history.append(entry(QStringLiteral("/backups/AutoBackup-%1.vornbackup").arg(i), i * 1000, 5000.0 - i));
    m_store->setBackupHistory(history);
    BackupHistoryView view(*m_store);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.model()->rowCount(), 5000);
    QVERIFY(view.list()->uniformItemSizes());
    QScrollBar *bar = view.list()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const QModelIndex last = view.model()->index(4999);
    QVERIFY(view.list()->viewport()->rect().intersects(view.list()->visualRect(last)));
}

VORN_WIDGET_TEST_MAIN(TestBackupWindows)
#include "tst_BackupWindows.moc"
