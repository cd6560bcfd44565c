#include "TestSupport.h"
#include "WidgetTestSupport.h"

#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/MessageBar.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/TrashEntries.h"
#include "sync/CollectionMerge.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace
{

QPushButton *button(MessageBar *bar, const QString &text)
{
    for (QPushButton *b : bar->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

// What the window tells of the versions taken in from another machine: the bar above the list
// sums them until "OK", names the conflicts, lists the fiches, and offers to undo an unusual loss.
class TestReceivedChangesBar : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_app = std::make_unique<WindowServices>();
        m_app->settings().setValue(Settings::kWarnOldBackup, false);
        m_view = std::make_unique<ContentView>(m_app->services());
        m_view->resize(900, 600);
        m_view->show();
    }
    void cleanup()
    {
        QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
        m_view.reset();
        m_app.reset();
        m_home.reset();
    }

    void rounds_areSummedUntilOk_conflictsNamed_fichesListed();
    void restoreElsewhere_isNamedAsSuch();
    void dataFileWrittenAgain_isTold();
    void unusualLoss_snapshotFirst_annulerBringsAllBack_data();
    void unusualLoss_snapshotFirst_annulerBringsAllBack();

private:
    void settle() { m_app->sync().finishPending(); }
    // `there`, grown on another machine from the data file as it stands, comes back as that
    // machine's store writes it.
    void receive(const SavedData &there)
    {
        const QString file = m_app->store().folder().dataFilePath();
        QVERIFY(
            SafeFile::write(file, DataFileCodec::encode(changedOn(QStringLiteral("autre"), readSaved(file), there))));
        m_app->sync().checkNow();
        settle();
    }
    SavedData onDisk() { return readSaved(m_app->store().folder().dataFilePath()); }
    MessageBar *bar() { return m_view->receivedChangesBar(); }
    bool iconNamed(const QString &name)
    {
        const QList<QLabel *> labels = bar()->findChildren<QLabel *>();
        return std::any_of(labels.cbegin(), labels.cend(), [&](QLabel *l) { return l->accessibleName() == name; });
    }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    std::unique_ptr<ContentView> m_view;
};

void TestReceivedChangesBar::rounds_areSummedUntilOk_conflictsNamed_fichesListed()
{
    LinkStore &store = m_app->store();
    QList<LinkItem> fiches;
    for (int i = 0; i < 20; ++i)
        fiches.append(webFiche(QStringLiteral("fiche %1").arg(i)));
    QVERIFY(store.addItems(fiches, {}));
    settle();
    QVERIFY(!bar()->isVisible());

    // Round one: two fiches added there, one changed.
    SavedData there = onDisk();
    there.items.append(webFiche(QStringLiteral("nouvelle 1")));
    there.items.append(webFiche(QStringLiteral("nouvelle 2")));
    there.items[0].title = QStringLiteral("fiche 0 revue");
    receive(there);
    QVERIFY(bar()->isVisible());
    QCOMPARE(bar()->text(),
        QStringLiteral("Modifications reçues d’un autre appareil : 2 fiches ajoutées, 1 fiche modifiée."));
    QVERIFY(!button(bar(), QStringLiteral("Annuler"))->isVisible());
    // News, not a warning.
    QVERIFY(iconNamed(QStringLiteral("Information")));
    QVERIFY(!iconNamed(QStringLiteral("Avertissement")));

    // Round two: one of the new fiches changed again, one fiche deleted, and one changed on both
    // machines at once.
    const SavedData read = onDisk();
    there = read;
    there.items[there.items.size() - 1].notes = QStringLiteral("complétée");
    there.items.removeAt(1);
    there.items[1].title = QStringLiteral("fiche 2 là-bas");
    SafeFile::write(
        store.folder().dataFilePath(), DataFileCodec::encode(changedOn(QStringLiteral("autre"), read, there)));
    const LinkItem mine = *store.item(fiches[2].id);
    store.updateItem(mine.id, QStringLiteral("fiche 2 ici"), mine.path, mine.category, mine.notes, mine.kind);
    settle();
    m_app->sync().checkNow();
    settle();
    // Either version stays under the fiche's id (the later by the stamps' counts, which the other
    // machine's commit of three fiches gives in the order of its own table); the other is the copy
    // the bar names. Theirs kept is one more fiche changed by what was received.
    const QString kept = store.item(mine.id)->title;
    QVERIFY2(kept == QStringLiteral("fiche 2 ici") || kept == QStringLiteral("fiche 2 là-bas"), qPrintable(kept));
    const bool oursKept = kept == QStringLiteral("fiche 2 ici");
    const QString copy
        = CollectionMerge::conflictTitle(oursKept ? QStringLiteral("fiche 2 là-bas") : QStringLiteral("fiche 2 ici"));
    QCOMPARE(bar()->text(),
        QStringLiteral("Modifications reçues d’un autre appareil : 2 fiches ajoutées, %1, 1 fiche "
                       "supprimée, 1 conflit : « %2 ».")
            .arg(oursKept ? QStringLiteral("1 fiche modifiée") : QStringLiteral("2 fiches modifiées"), copy));

    // A conflict asks the user to look.
    QVERIFY(iconNamed(QStringLiteral("Avertissement")));

    // "Voir" lists them, conflicts first; choosing one shows it.
    m_app->prompter().answerButton(0);
    button(bar(), QStringLiteral("Voir"))->click();
    const ScriptedPrompter::Shown &list = m_app->prompter().shown().last();
    QCOMPARE(list.buttons.size(), oursKept ? 5 : 6);
    QCOMPARE(list.buttons[0], QStringLiteral("Conflit — ") + copy);
    QVERIFY(list.buttons.contains(QStringLiteral("Supprimée — fiche 1")));
    QVERIFY(list.buttons.contains(QStringLiteral("Modifiée — fiche 0 revue")));
    const LinkItem *conflict = titled(store.items(), copy);
    QVERIFY(conflict);
    QCOMPARE(m_view->selectedItemID(), std::optional<QUuid>(conflict->id));

    // "OK" starts the sum again.
    button(bar(), QStringLiteral("OK"))->click();
    QVERIFY(!bar()->isVisible());
    there = onDisk();
    there.items.append(webFiche(QStringLiteral("après")));
    receive(there);
    QCOMPARE(bar()->text(), QStringLiteral("Modifications reçues d’un autre appareil : 1 fiche ajoutée."));
}

void TestReceivedChangesBar::restoreElsewhere_isNamedAsSuch()
{
    LinkStore &store = m_app->store();
    QList<LinkItem> fiches;
    for (int i = 0; i < 30; ++i)
        fiches.append(webFiche(QStringLiteral("fiche %1").arg(i)));
    QVERIFY(store.addItems(fiches, {}));
    settle();
    // A restore here is no news here, but its save carries the mark.
    QString error;
    QVERIFY(m_app->backups().restoreSnapshot(
        [&] {
            m_app->backups().performAutoBackup();
            settle();
            return m_app->backups().newestReadableSnapshot()->path;
        }(),
        &error));
    settle();
    QVERIFY(!bar()->isVisible());
    const std::optional<RestoreMark> ours = onDisk().restore;
    QVERIFY(ours);

    // The other machine, on the same folder, restores a backup that changes three fiches.
    {
        LinkStore other(store.folder().root());
        other.load();
        SyncService otherSync(other);
        QList<LinkItem> restored = other.items();
        for (int i = 0; i < 3; ++i)
            restored[i].title += QStringLiteral(" (sauvegarde)");
        other.replaceAll(restored, other.categories(), other.lastBackupDate());
        otherSync.finishPending();
        QVERIFY(other.flush());
    }
    const std::optional<RestoreMark> theirs = onDisk().restore;
    QVERIFY(theirs && theirs->id != ours->id);
    m_app->sync().checkNow();
    settle();
    QCOMPARE(bar()->text(),
        QStringLiteral("Restauration faite sur un autre appareil (toutes ses fiches ont été remplacées par celles "
                       "d’une sauvegarde) : 3 fiches modifiées."));
    // This machine's saves carry it on; the next ordinary change from there is no restore.
    button(bar(), QStringLiteral("OK"))->click();
    SavedData there = onDisk();
    there.items.append(webFiche(QStringLiteral("ensuite")));
    receive(there);
    QCOMPARE(bar()->text(), QStringLiteral("Modifications reçues d’un autre appareil : 1 fiche ajoutée."));
    store.addItem(webFiche(QStringLiteral("ici")));
    settle();
    QCOMPARE(onDisk().restore, theirs);
}

void TestReceivedChangesBar::dataFileWrittenAgain_isTold()
{
    LinkStore &store = m_app->store();
    store.addItem(webFiche(QStringLiteral("a")));
    settle();
    MessageBar *notice = m_view->syncNoticeBar();
    QVERIFY(!notice->isVisible());
    writeFile(store.folder().dataFilePath(), "{\"items\":[");
    for (int i = 0; i < SyncService::kMaxAttempts && m_app->sync().notice().isEmpty(); ++i) {
        m_app->sync().checkNow();
        settle();
    }
    QVERIFY(notice->isVisible());
    QVERIFY(notice->text().startsWith(QStringLiteral("Le fichier de données reçu est resté illisible")));
    QCOMPARE(onDisk().items.size(), 1);
    button(notice, QStringLiteral("OK"))->click();
    QVERIFY(!notice->isVisible());
}

void TestReceivedChangesBar::unusualLoss_snapshotFirst_annulerBringsAllBack_data()
{
    QTest::addColumn<bool>("stamped");
    QTest::newRow("from a machine that stamps its changes") << true;
    QTest::newRow("from an older Vorn") << false;
}

void TestReceivedChangesBar::unusualLoss_snapshotFirst_annulerBringsAllBack()
{
    QFETCH(bool, stamped);
    LinkStore &store = m_app->store();
    QList<LinkItem> fiches;
    for (int i = 0; i < 3000; ++i)
        fiches.append(webFiche(QStringLiteral("fiche %1").arg(i)));
    QVERIFY(store.addItems(fiches, { QStringLiteral("Travail") }));
    QVERIFY(store.attachFile(fiches[7].id, m_home->makeFile(QStringLiteral("annexe.pdf"), "annexe")).isEmpty());
    const QString copy = store.item(fiches[7].id)->attachments[0].filePath;
    settle();

    // Another machine's version with no fiche at all.
    SavedData empty = onDisk();
    empty.items.clear();
    if (!stamped) {
        // A writer that knows no stamps cannot tell a deletion from a file grown from an older
        // state: fiches made here since are never taken as deleted by it, so nothing goes.
        QVERIFY(SafeFile::write(store.folder().dataFilePath(), olderVornText(empty)));
        m_app->sync().checkNow();
        settle();
        QCOMPARE(store.items().size(), 3000);
        QVERIFY(!button(bar(), QStringLiteral("Annuler"))->isVisible());
        return;
    }
    receive(empty);
    QCOMPARE(store.items().size(), 0);
    // The fiches are in this machine's trash, and the engine brings the copies there, as the
    // other machine's deletion moved them.
    QCOMPARE(trashEntries(store.collection().deleted()).size(), 3000);
    const QString trashed
        = QDir(store.folder().trashFolder()).filePath(uuidText(fiches[7].id) + QStringLiteral("/annexe.pdf"));
    QVERIFY(QDir().mkpath(QFileInfo(trashed).absolutePath()));
    QVERIFY(QFile::rename(copy, trashed));

    // A snapshot of every fiche was taken before they went.
    const std::optional<SnapshotInfo> snapshot = m_app->backups().newestReadableSnapshot();
    QVERIFY(snapshot);
    QCOMPARE(snapshot->itemCount, 3000);
    QVERIFY(bar()->isVisible());
    QVERIFY(bar()->text().contains(QStringLiteral("3000 fiches supprimées")));
    QVERIFY(bar()->text().contains(QStringLiteral("instantané")));
    QPushButton *undo = button(bar(), QStringLiteral("Annuler"));
    QVERIFY(undo && undo->isVisible());

    // "Annuler" is a change made here: every fiche back, saved, for the other machines too.
    undo->click();
    settle();
    QCOMPARE(store.items().size(), 3000);
    QVERIFY(store.categories().contains(QStringLiteral("Travail")));
    QCOMPARE(store.item(fiches[1234].id)->title, QStringLiteral("fiche 1234"));
    QCOMPARE(readFile(store.item(fiches[7].id)->attachments[0].filePath), QByteArray("annexe"));
    QVERIFY(!QFileInfo::exists(trashed));
    QVERIFY(trashEntries(store.collection().deleted()).isEmpty());
    QVERIFY(!store.hasUnsavedChanges());
    const SavedData saved = onDisk();
    QCOMPARE(saved.items.size(), 3000);
    QVERIFY(saved.deleted.isEmpty());
    QVERIFY(!bar()->isVisible());
}

VORN_WIDGET_TEST_MAIN(TestReceivedChangesBar)
#include "tst_ReceivedChangesBar.moc"
