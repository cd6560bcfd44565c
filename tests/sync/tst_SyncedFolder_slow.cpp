// Two stores on two folders that two real Syncthing instances keep in step on this machine's
// loopback, as two machines would: every change made on either side, also at the same time on
// the same fiche, through partitions (the devices paused) of any number of saves and a restart,
// and while another program writes a data file in place, reaches both, and nothing is lost.
#include "TestSupport.h"

#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "records/TrashEntries.h"
#include "sync/CollectionMerge.h"
#include "sync/SyncService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace TestSupport;

namespace
{

// Generous: two engines scanning, exchanging and writing on a loaded machine.
constexpr int kSyncTimeout = 120000;

// A loopback port free at the moment of asking.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

struct Side {
    QString name;
    QString home; // Syncthing's configuration and database
    QString root; // the shared folder: the store's data root
    QString deviceId;
    int listenPort = 0;
    int guiPort = 0;
    std::unique_ptr<QProcess> engine;
    std::unique_ptr<LinkStore> store;
    std::unique_ptr<SyncService> watcher;
};

QString deviceEntry(const Side &side)
{
    return QStringLiteral(
        R"(    <device id="%1" name="%2" compression="metadata" introducer="false" skipIntroductionRemovals="false" introducedBy="">
        <address>tcp://127.0.0.1:%3</address>
        <paused>false</paused>
        <autoAcceptFolders>false</autoAcceptFolders>
    </device>
)")
        .arg(side.deviceId, side.name)
        .arg(side.listenPort);
}

// Everything that could reach beyond 127.0.0.1 is off: discovery, relays, NAT traversal, STUN,
// usage and crash reports, upgrades.
QByteArray configuration(const Side &self, const Side &peer)
{
    return QStringLiteral(R"(<configuration version="36">
    <folder id="vorn" label="Vorn" path="%1" type="sendreceive" rescanIntervalS="5" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false" autoNormalize="true">
        <filesystemType>basic</filesystemType>
        <device id="%2" introducedBy=""></device>
        <device id="%3" introducedBy=""></device>
        <minDiskFree unit="%">0</minDiskFree>
        <maxConflicts>-1</maxConflicts>
        <markerName>.stfolder</markerName>
    </folder>
%4%5    <gui enabled="true" tls="false" debugging="false">
        <address>127.0.0.1:%6</address>
        <apikey>vorn-test-key</apikey>
        <theme>default</theme>
    </gui>
    <options>
        <listenAddress>tcp://127.0.0.1:%7</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <stunKeepaliveStartS>0</stunKeepaliveStartS>
        <stunKeepaliveMinS>0</stunKeepaliveMinS>
        <urAccepted>-1</urAccepted>
        <urSeen>3</urSeen>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <crashReportingEnabled>false</crashReportingEnabled>
        <startBrowser>false</startBrowser>
        <announceLANAddresses>false</announceLANAddresses>
        <reconnectionIntervalS>1</reconnectionIntervalS>
        <minHomeDiskFree unit="%">0</minHomeDiskFree>
    </options>
</configuration>
)")
        .arg(self.root, self.deviceId, peer.deviceId, deviceEntry(self), deviceEntry(peer))
        .arg(self.guiPort)
        .arg(self.listenPort)
        .toUtf8();
}

std::optional<SavedData> onDisk(const Side &side)
{
    QString error;
    return DataFileCodec::decode(readFile(side.store->folder().dataFilePath()), &error);
}

const LinkItem *titled(const LinkStore &store, const QString &title)
{
    for (const LinkItem &item : store.items()) {
        if (item.title == title)
            return &item;
    }
    return nullptr;
}

// Asks a Syncthing instance's REST interface, on loopback, to do something; whether it said yes.
bool askEngine(int guiPort, const QByteArray &pathAndQuery)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(guiPort));
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray request = "POST " + pathAndQuery
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: vorn-test-key\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n";
        if (::write(fd, request.constData(), size_t(request.size())) == request.size()) {
            char reply[64] = {};
            const ssize_t got = ::read(fd, reply, sizeof reply - 1);
            ok = got > 12 && QByteArray(reply, int(got)).startsWith("HTTP/1.1 200");
        }
    }
    ::close(fd);
    return ok;
}

QStringList titlesOf(const LinkStore &store)
{
    QStringList titles;
    for (const LinkItem &item : store.items())
        titles.append(item.title);
    return titles;
}

} // namespace

class TestSyncedFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoMachines_convergeAndLoseNothing();
    void longPartition_keepsDeletionsAndOneSidedEdits_data();
    void longPartition_keepsDeletionsAndOneSidedEdits();
    void deletionAgainstEdit_keepsTheFicheAndItsCopies();
    void olderVornFile_undoesNothingDoneMeanwhile();
    void deletionOnA_reachesBsTrashAndComesBackFromIt();
    void inPlaceWrite_slowOrStopped_losesNothing_data();
    void inPlaceWrite_slowOrStopped_losesNothing();

private:
    // Cuts the link between the two engines, or brings it back.
    void setLinked(bool linked);
    // Vorn quits on that side, and starts again.
    void stopVorn(Side &side);
    void startVorn(Side &side);
    bool startSide(Side &side, const Side &peer);
    // Both stores hold the same collection, both data files hold it, no conflict copy is left
    // to merge, and every attachment of every fiche opens on both sides.
    bool converged() const;
    // What keeps the two sides apart, for a failure's message.
    QString divergence() const;
    void stopEngines();

    std::unique_ptr<IsolatedHome> m_home;
    QString m_syncthing;
    Side m_a, m_b;
};

void TestSyncedFolder::initTestCase()
{
    m_syncthing = QStandardPaths::findExecutable(QStringLiteral("syncthing"));
    if (m_syncthing.isEmpty())
        QSKIP("syncthing is not installed (Debian package syncthing): the test on the real engine is skipped");
    m_home = std::make_unique<IsolatedHome>();
    m_a.name = QStringLiteral("A");
    m_b.name = QStringLiteral("B");
    for (Side *side : { &m_a, &m_b }) {
        side->home = m_home->root() + QStringLiteral("/syncthing-") + side->name;
        side->root = m_home->root() + QStringLiteral("/machine-") + side->name + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(side->root + QStringLiteral("/.stfolder")));
        QProcess generate;
        generate.start(m_syncthing,
            { QStringLiteral("generate"), QStringLiteral("--home=") + side->home, QStringLiteral("--no-default-folder"),
                QStringLiteral("--skip-port-probing") });
        QVERIFY(generate.waitForFinished(60000));
        QCOMPARE(generate.exitCode(), 0);
        QProcess id;
        id.start(m_syncthing,
            { QStringLiteral("serve"), QStringLiteral("--home=") + side->home, QStringLiteral("--device-id") });
        QVERIFY(id.waitForFinished(60000));
        side->deviceId = QString::fromUtf8(id.readAllStandardOutput()).trimmed();
        QVERIFY2(side->deviceId.size() > 50, qPrintable(side->deviceId));
        side->listenPort = freePort();
        side->guiPort = freePort();
        QVERIFY(side->listenPort > 0 && side->guiPort > 0);
    }
    QVERIFY(startSide(m_a, m_b));
    QVERIFY(startSide(m_b, m_a));
}

bool TestSyncedFolder::startSide(Side &side, const Side &peer)
{
    writeFile(side.home + QStringLiteral("/config.xml"), configuration(side, peer));
    side.engine = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), side.home);
    environment.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("STNORESTART"), QStringLiteral("1"));
    environment.insert(QStringLiteral("STNODEFAULTFOLDER"), QStringLiteral("1"));
    side.engine->setProcessEnvironment(environment);
    side.engine->setProcessChannelMode(QProcess::MergedChannels);
    side.engine->setStandardOutputFile(side.home + QStringLiteral("/engine.log"));
    side.engine->start(m_syncthing,
        { QStringLiteral("serve"), QStringLiteral("--home=") + side.home, QStringLiteral("--no-browser"),
            QStringLiteral("--no-restart"), QStringLiteral("--no-upgrade") });
    if (!side.engine->waitForStarted(60000))
        return false;
    startVorn(side);
    return true;
}

void TestSyncedFolder::startVorn(Side &side)
{
    side.store = std::make_unique<LinkStore>(side.root);
    // Two machines: two installations, each with its own id.
    side.store->setMachineId(QStringLiteral("machine") + side.name.toLower());
    side.store->load();
    side.watcher = std::make_unique<SyncService>(*side.store);
    side.watcher->setDelay(200);
}

void TestSyncedFolder::stopVorn(Side &side)
{
    side.watcher->finishPending();
    QVERIFY(side.store->flush());
    side.watcher.reset();
    side.store.reset();
}

void TestSyncedFolder::setLinked(bool linked)
{
    const QByteArray verb = linked ? "resume" : "pause";
    QVERIFY(askEngine(m_a.guiPort, "/rest/system/" + verb + "?device=" + m_b.deviceId.toLatin1()));
    QVERIFY(askEngine(m_b.guiPort, "/rest/system/" + verb + "?device=" + m_a.deviceId.toLatin1()));
}

void TestSyncedFolder::stopEngines()
{
    for (Side *side : { &m_a, &m_b }) {
        side->watcher.reset();
        side->store.reset();
        if (side->engine && side->engine->state() != QProcess::NotRunning) {
            side->engine->terminate();
            if (!side->engine->waitForFinished(30000))
                side->engine->kill();
            side->engine->waitForFinished(30000);
        }
        side->engine.reset();
    }
}

void TestSyncedFolder::cleanupTestCase()
{
    stopEngines();
    m_home.reset();
}

QString TestSyncedFolder::divergence() const
{
    QStringList report;
    const std::optional<SavedData> fileA = onDisk(m_a), fileB = onDisk(m_b);
    const SavedData stateA = m_a.store->collection().saved(), stateB = m_b.store->collection().saved();
    report << QStringLiteral("A: ") + titlesOf(*m_a.store).join(QStringLiteral(" | "))
           << QStringLiteral("B: ") + titlesOf(*m_b.store).join(QStringLiteral(" | "));
    if (!CollectionMerge::sameState(stateA, stateB))
        report << QStringLiteral("the stores differ");
    if (!fileA || !CollectionMerge::sameState(*fileA, stateA))
        report << QStringLiteral("A's file differs from A's store");
    if (!fileB || !CollectionMerge::sameState(*fileB, stateB))
        report << QStringLiteral("B's file differs from B's store");
    for (const Side *side : { &m_a, &m_b }) {
        const QStringList left = QDir(side->store->folder().vornFolder()).entryList(QDir::Files);
        report << side->store->folder().vornFolder() + QStringLiteral(": ") + left.join(QStringLiteral(", "));
        report << QStringLiteral("save pending: ")
                + (side->store->hasUnsavedChanges() ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    return report.join(QLatin1Char('\n'));
}

bool TestSyncedFolder::converged() const
{
    const std::optional<SavedData> fileA = onDisk(m_a), fileB = onDisk(m_b);
    if (!fileA || !fileB)
        return false;
    const SavedData stateA = m_a.store->collection().saved(), stateB = m_b.store->collection().saved();
    if (!CollectionMerge::sameState(stateA, stateB) || !CollectionMerge::sameState(*fileA, stateA)
        || !CollectionMerge::sameState(*fileB, stateB))
        return false;
    for (const Side *side : { &m_a, &m_b }) {
        const QStringList left
            = QDir(side->store->folder().vornFolder()).entryList({ QStringLiteral("*sync-conflict*") }, QDir::Files);
        if (!left.isEmpty())
            return false;
        // Each attachment's copy is in the side's own attachments folder, with the content the
        // record opens. (On one machine both sides' paths exist; on two, the record is pointed
        // at the local copy: see LinkStore::adoptLocalCopies.)
        for (const LinkItem &item : side->store->items()) {
            for (const Attachment &attachment : item.attachments) {
                const QString local = QDir(side->store->folder().attachmentsFolder())
                                          .filePath(Paths::lastPathComponent(attachment.filePath));
                if (!QFileInfo(attachment.filePath).isFile() || !QFileInfo(local).isFile()
                    || readFile(local) != readFile(attachment.filePath))
                    return false;
            }
        }
    }
    return true;
}

void TestSyncedFolder::twoMachines_convergeAndLoseNothing()
{
    LinkStore &a = *m_a.store;
    LinkStore &b = *m_b.store;

    // A starts the collection, with an attachment.
    a.addCategory(QStringLiteral("Travail"));
    const LinkItem first = webFiche(QStringLiteral("première"));
    const LinkItem shared = webFiche(QStringLiteral("partagée"));
    a.addItem(first);
    a.addItem(shared);
    QVERIFY(a.attachFile(first.id, m_home->makeFile(QStringLiteral("rapport.pdf"), "rapport de A")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(converged() && b.items().size() == 2, kSyncTimeout);
    QCOMPARE(readFile(b.item(first.id)->attachments[0].filePath), QByteArray("rapport de A"));

    // B edits, adds with an attachment; A deletes and adds meanwhile.
    b.updateItem(first.id, QStringLiteral("première, revue par B"), first.path, QStringLiteral("Travail"),
        QStringLiteral("notes de B"), first.kind);
    const LinkItem fromB = webFiche(QStringLiteral("de B"));
    b.addItem(fromB);
    QVERIFY(b.attachFile(fromB.id, m_home->makeFile(QStringLiteral("photo.jpg"), "photo de B")).isEmpty());
    const LinkItem doomed = webFiche(QStringLiteral("à supprimer"));
    a.addItem(doomed);
    QTRY_VERIFY2_WITH_TIMEOUT(
        converged() && b.item(doomed.id) && a.item(fromB.id), qPrintable(divergence()), kSyncTimeout);
    a.deleteItem(*a.item(doomed.id));
    a.addItem(webFiche(QStringLiteral("encore de A")));
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && !b.item(doomed.id) && titled(b, QStringLiteral("encore de A")),
        qPrintable(divergence()), kSyncTimeout);
    QVERIFY2(a.item(first.id) && a.item(fromB.id), qPrintable(titlesOf(a).join(QStringLiteral(" | "))));
    QCOMPARE(a.item(first.id)->title, QStringLiteral("première, revue par B"));
    QCOMPARE(readFile(a.item(fromB.id)->attachments[0].filePath), QByteArray("photo de B"));

    // The same fiche changed on both sides at once, and one more change each.
    a.updateItem(
        shared.id, QStringLiteral("partagée selon A"), shared.path, shared.category, std::nullopt, shared.kind);
    b.updateItem(
        shared.id, QStringLiteral("partagée selon B"), shared.path, shared.category, std::nullopt, shared.kind);
    a.addItem(webFiche(QStringLiteral("simultanée de A")));
    b.addItem(webFiche(QStringLiteral("simultanée de B")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        converged() && titled(a, QStringLiteral("simultanée de B")) && titled(b, QStringLiteral("simultanée de A")),
        qPrintable(divergence()), kSyncTimeout);
    // Both versions are there: one under the fiche, the other as its conflict copy.
    const QString kept = a.item(shared.id)->title;
    const QString other = kept == QStringLiteral("partagée selon A") ? QStringLiteral("partagée selon B")
                                                                     : QStringLiteral("partagée selon A");
    QVERIFY(kept == QStringLiteral("partagée selon A") || kept == QStringLiteral("partagée selon B"));
    QVERIFY2(titled(a, other + QStringLiteral(" (conflit)")), qPrintable(kept));
    QVERIFY(titled(b, other + QStringLiteral(" (conflit)")));

    // Nothing is lost: every fiche made or changed last on either side is on both.
    for (const QString &title : { QStringLiteral("première, revue par B"), QStringLiteral("de B"),
             QStringLiteral("encore de A"), QStringLiteral("simultanée de A"), QStringLiteral("simultanée de B") }) {
        QVERIFY2(titled(a, title), qPrintable(title));
        QVERIFY2(titled(b, title), qPrintable(title));
    }
    QVERIFY(a.categories().contains(QStringLiteral("Travail")));
    QVERIFY(b.categories().contains(QStringLiteral("Travail")));
    for (const Side *side : { &m_a, &m_b }) {
        QCOMPARE(readFile(side->store->item(first.id)->attachments[0].filePath), QByteArray("rapport de A"));
        QCOMPARE(readFile(side->store->item(fromB.id)->attachments[0].filePath), QByteArray("photo de B"));
    }
}

void TestSyncedFolder::longPartition_keepsDeletionsAndOneSidedEdits_data()
{
    QTest::addColumn<int>("saves");
    QTest::newRow("1 save") << 1;
    QTest::newRow("20 saves") << 20;
    QTest::newRow("200 saves") << 200;
}

void TestSyncedFolder::longPartition_keepsDeletionsAndOneSidedEdits()
{
    QFETCH(int, saves);
    const QString run = QString::number(saves);
    const LinkItem renamed = webFiche(QStringLiteral("à renommer ") + run);
    const LinkItem deletedOnA = webFiche(QStringLiteral("supprimée sur A ") + run);
    const LinkItem deletedOnB = webFiche(QStringLiteral("supprimée sur B ") + run);
    for (const LinkItem &item : { renamed, deletedOnA, deletedOnB })
        m_a.store->addItem(item);
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_b.store->item(deletedOnB.id), qPrintable(divergence()), kSyncTimeout);

    const auto conflicts
        = [](const LinkStore &store) { return titlesOf(store).filter(QStringLiteral("(conflit)")).size(); };
    const qsizetype conflictsBefore = conflicts(*m_a.store);

    // The link goes. A saves many times, quits and starts again half way; B saves twice.
    setLinked(false);
    QStringList added;
    for (int i = 0; i < saves; ++i) {
        if (i == saves / 2) {
            stopVorn(m_a);
            startVorn(m_a);
        }
        added.append(QStringLiteral("ajoutée sur A %1/%2").arg(i).arg(run));
        m_a.store->addItem(webFiche(added.last()));
        QVERIFY(m_a.store->flush());
    }
    m_a.store->updateItem(renamed.id, QStringLiteral("renommée sur A ") + run, renamed.path, renamed.category,
        renamed.notes, renamed.kind);
    m_a.store->deleteItem(*m_a.store->item(deletedOnA.id));
    QVERIFY(m_a.store->flush());
    const LinkItem fromB = webFiche(QStringLiteral("ajoutée sur B ") + run);
    m_b.store->addItem(fromB);
    m_b.store->deleteItem(*m_b.store->item(deletedOnB.id));
    QVERIFY(m_b.store->flush());

    // The link comes back: each deletion and the rename come through as such, on both sides.
    setLinked(true);
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_a.store->item(fromB.id) && titled(*m_b.store, added.last()),
        qPrintable(divergence()), kSyncTimeout);
    for (const Side *side : { &m_a, &m_b }) {
        const LinkStore &store = *side->store;
        QVERIFY2(!store.item(deletedOnA.id) && !store.item(deletedOnB.id), qPrintable(side->name));
        QCOMPARE(store.item(renamed.id)->title, QStringLiteral("renommée sur A ") + run);
        for (const QString &title : std::as_const(added))
            QVERIFY2(titled(store, title), qPrintable(title));
        // No change of one side only is taken for a conflict.
        QCOMPARE(conflicts(store), conflictsBefore);
    }
}

void TestSyncedFolder::deletionAgainstEdit_keepsTheFicheAndItsCopies()
{
    const LinkItem item = webFiche(QStringLiteral("supprimée d’un côté, revue de l’autre"));
    m_a.store->addItem(item);
    QVERIFY(m_a.store->attachFile(item.id, m_home->makeFile(QStringLiteral("annexe.pdf"), "annexe de A")).isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_b.store->item(item.id), qPrintable(divergence()), kSyncTimeout);

    setLinked(false);
    m_a.store->deleteItem(*m_a.store->item(item.id));
    QVERIFY(m_a.store->flush());
    m_b.store->updateItem(
        item.id, QStringLiteral("revue sur B"), item.path, item.category, QStringLiteral("notes de B"), item.kind);
    QVERIFY(m_b.store->attachFile(item.id, m_home->makeFile(QStringLiteral("ajout.pdf"), "ajout de B")).isEmpty());
    QVERIFY(m_b.store->flush());
    setLinked(true);

    // Kept, changed, on both sides, and every copy it names opens ("Aperçu", "Ouvrir").
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_a.store->item(item.id), qPrintable(divergence()), kSyncTimeout);
    for (const Side *side : { &m_a, &m_b }) {
        const LinkItem *kept = side->store->item(item.id);
        QVERIFY(kept);
        QCOMPARE(kept->title, QStringLiteral("revue sur B"));
        QCOMPARE(kept->attachments.size(), 2);
        QCOMPARE(readFile(kept->attachments[0].filePath), QByteArray("annexe de A"));
        QCOMPARE(readFile(kept->attachments[1].filePath), QByteArray("ajout de B"));
    }
}

void TestSyncedFolder::olderVornFile_undoesNothingDoneMeanwhile()
{
    const LinkItem renamed = webFiche(QStringLiteral("renommée par A plus tard"));
    const LinkItem editedThere = webFiche(QStringLiteral("éditée par l’ancien Vorn"));
    const LinkItem deletedThere = webFiche(QStringLiteral("supprimée par l’ancien Vorn"));
    for (const LinkItem &item : { renamed, editedThere, deletedThere })
        m_b.store->addItem(item);
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_a.store->item(deletedThere.id), qPrintable(divergence()), kSyncTimeout);

    // During a partition A adds and renames; an older Vorn on B, from the state before, edits,
    // deletes and adds, and rewrites the file without stamps.
    setLinked(false);
    stopVorn(m_b);
    const LinkItem addedOnA = webFiche(QStringLiteral("ajoutée par A pendant la coupure"));
    m_a.store->addItem(addedOnA);
    m_a.store->updateItem(
        renamed.id, QStringLiteral("renommée par A"), renamed.path, renamed.category, renamed.notes, renamed.kind);
    QVERIFY(m_a.store->flush());
    const QString fileB = m_b.root + QStringLiteral("/Vorn/VornData.json");
    SavedData older = readSaved(fileB);
    for (LinkItem &item : older.items) {
        if (item.id == editedThere.id)
            item.notes = QStringLiteral("notes de l’ancien Vorn");
    }
    older.items.removeIf([&](const LinkItem &item) { return item.id == deletedThere.id; });
    const LinkItem addedThere = webFiche(QStringLiteral("ajoutée par l’ancien Vorn"));
    older.items.append(addedThere);
    QVERIFY(SafeFile::write(fileB, olderVornText(older)));
    setLinked(true);
    // The newer Vorn on B starts again once the engine has brought A's merged file.
    QTRY_VERIFY2_WITH_TIMEOUT(m_a.store->item(addedThere.id) && !m_a.store->hasUnsavedChanges()
            && readSaved(fileB).stamped && !m_a.store->isSaving(),
        qPrintable(titlesOf(*m_a.store).join(QStringLiteral(" | "))), kSyncTimeout);
    startVorn(m_b);

    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_b.store->item(addedOnA.id), qPrintable(divergence()), kSyncTimeout);
    for (const Side *side : { &m_a, &m_b }) {
        const LinkStore &store = *side->store;
        QVERIFY2(store.item(addedOnA.id), qPrintable(side->name));
        QCOMPARE(store.item(renamed.id)->title, QStringLiteral("renommée par A"));
        QCOMPARE(store.item(editedThere.id)->notes, QStringLiteral("notes de l’ancien Vorn"));
        QVERIFY(store.item(addedThere.id));
        QVERIFY(!store.item(deletedThere.id));
    }
}

void TestSyncedFolder::deletionOnA_reachesBsTrashAndComesBackFromIt()
{
    LinkStore &a = *m_a.store;
    LinkStore &b = *m_b.store;
    const LinkItem item = webFiche(QStringLiteral("mise à la corbeille sur A"));
    a.addItem(item);
    QVERIFY(a.attachFile(item.id, m_home->makeFile(QStringLiteral("corbeille.pdf"), "pièce de A")).isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && b.item(item.id), qPrintable(divergence()), kSyncTimeout);

    a.deleteItem(*a.item(item.id));
    QVERIFY(a.flush());
    // On B: in the trash, with its copy in B's trash folder.
    const QString copyInB
        = QDir(b.folder().trashFolder()).filePath(uuidText(item.id) + QStringLiteral("/corbeille.pdf"));
    const auto inTrash = [&](const LinkStore &store) {
        // The earlier cases' deletions are there too.
        const QList<TrashEntry> entries = trashEntries(store.collection().deleted());
        return std::any_of(entries.cbegin(), entries.cend(), [&](const TrashEntry &entry) {
            return entry.ids == QList<QUuid> { item.id } && entry.title == item.title;
        });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && !b.item(item.id) && inTrash(b) && QFileInfo(copyInB).isFile(),
        qPrintable(divergence()), kSyncTimeout);
    QCOMPARE(readFile(copyInB), QByteArray("pièce de A"));

    // Restored on B: back on both sides, with the copy's bytes, and out of both trashes.
    QCOMPARE(b.restoreFromTrash({ item.id }), 1);
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && a.item(item.id), qPrintable(divergence()), kSyncTimeout);
    for (const Side *side : { &m_a, &m_b }) {
        const LinkItem *back = side->store->item(item.id);
        QVERIFY2(back, qPrintable(side->name));
        QCOMPARE(back->attachments.size(), 1);
        QCOMPARE(readFile(back->attachments[0].filePath), QByteArray("pièce de A"));
        QVERIFY(!inTrash(*side->store));
    }
}

void TestSyncedFolder::inPlaceWrite_slowOrStopped_losesNothing_data()
{
    QTest::addColumn<int>("piecesWritten");
    QTest::newRow("in 10 pieces over 30 s") << 10;
    QTest::newRow("stopped half way") << 5;
}

void TestSyncedFolder::inPlaceWrite_slowOrStopped_losesNothing()
{
    // Another engine on A's machine writes A's data file in place: it truncates it, then writes
    // it in ten pieces, 3 s apart, through the one open file; or stops half way. Real Syncthing
    // carries each state of the file to B meanwhile. Both Vorns check the file as the
    // application does (at its delay): each piece is a change, so the tries count from the last.
    QFETCH(int, piecesWritten);
    constexpr int kPieces = 10;
    constexpr int kPieceInterval = 3000;
    const QString run = QString::number(piecesWritten);
    const LinkItem before = webFiche(QStringLiteral("d’avant l’écriture ") + run);
    m_a.store->addItem(before);
    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_b.store->item(before.id), qPrintable(divergence()), kSyncTimeout);
    const QStringList titlesBefore = titlesOf(*m_a.store);
    for (Side *side : { &m_a, &m_b })
        side->watcher->setDelay(2000);

    const QString fileA = m_a.store->folder().dataFilePath();
    const QString fileB = m_b.store->folder().dataFilePath();
    const SavedData read = readSaved(fileA);
    SavedData there = read;
    const LinkItem written = webFiche(QStringLiteral("écrite en place ") + run);
    there.items.append(written);
    const QByteArray whole = DataFileCodec::encode(changedOn(QStringLiteral("ecrivain"), read, there));

    // The folder is never left without a data file, on either side. The engine itself leaves a
    // moment without one when it sets a version aside as a conflict copy (it renames the file,
    // then renames the other version into its place): only a gap longer than Vorn's own delay to
    // write the file again counts.
    constexpr qint64 kLongestGap = 5000;
    QStringList missing;
    QHash<QString, QElapsedTimer> goneSince;
    QTimer sample;
    sample.setInterval(20);
    connect(&sample, &QTimer::timeout, this, [&] {
        for (const QString &path : { fileA, fileB }) {
            if (QFileInfo::exists(path)) {
                goneSince.remove(path);
            } else if (!goneSince.contains(path)) {
                goneSince[path].start();
            } else if (goneSince[path].elapsed() > kLongestGap && !missing.contains(path)) {
                missing.append(path);
            }
        }
    });
    sample.start();

    QFile engine(fileA);
    QVERIFY(engine.open(QIODevice::WriteOnly | QIODevice::Truncate));
    engine.flush();
    int pieces = 0;
    QTimer pace;
    pace.setInterval(kPieceInterval);
    connect(&pace, &QTimer::timeout, this, [&] {
        const qsizetype from = whole.size() * pieces / kPieces;
        const qsizetype to = whole.size() * (pieces + 1) / kPieces;
        engine.write(whole.mid(from, to - from));
        engine.flush();
        if (++pieces == piecesWritten) {
            pace.stop();
            engine.close();
        }
    });
    pace.start();
    // Changes made on both sides meanwhile, once the partial file has reached B: they wait for
    // the file and are not lost.
    QString partial;
    QTRY_VERIFY_WITH_TIMEOUT(!DataFileCodec::decode(readFile(fileB), &partial).has_value(), kSyncTimeout);
    const LinkItem duringA = webFiche(QStringLiteral("de A pendant l’écriture ") + run);
    const LinkItem duringB = webFiche(QStringLiteral("de B pendant l’écriture ") + run);
    m_a.store->addItem(duringA);
    m_b.store->addItem(duringB);
    QTRY_VERIFY_WITH_TIMEOUT(!pace.isActive(), kSyncTimeout);

    QTRY_VERIFY2_WITH_TIMEOUT(converged() && m_a.store->item(duringB.id) && m_b.store->item(duringA.id)
            && (piecesWritten < kPieces || (m_a.store->item(written.id) && m_b.store->item(written.id))),
        qPrintable(divergence()), kSyncTimeout);
    sample.stop();
    QVERIFY(QFileInfo::exists(fileA) && QFileInfo::exists(fileB));
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no data file at ") + missing.join(QStringLiteral(", "))));
    for (const Side *side : { &m_a, &m_b }) {
        const LinkStore &store = *side->store;
        for (const QString &title : titlesBefore)
            QVERIFY2(titled(store, title), qPrintable(side->name + QStringLiteral(": ") + title));
        QVERIFY(store.item(duringA.id) && store.item(duringB.id));
    }
    if (piecesWritten < kPieces) {
        // Half a file is never taken for a collection: what A held of it is kept aside, and the
        // window says so.
        QVERIFY(!m_a.store->item(written.id));
        const QStringList kept = QDir(m_a.store->folder().vornFolder() + QStringLiteral("/AutoBackups"))
                                     .entryList({ QStringLiteral("VornData.illisible-*.json") }, QDir::Files);
        QVERIFY(!kept.isEmpty());
        QVERIFY(!m_a.watcher->notice().isEmpty());
    }
    for (Side *side : { &m_a, &m_b }) {
        side->watcher->dismissNotice();
        side->watcher->setDelay(200);
    }
}

// As VORN_GUILESS_TEST_MAIN, with room for the engines: Qt Test's watchdog would end a test
// function after five minutes.
int main(int argc, char *argv[])
{
    TestSupport::isolateProcess();
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "580000");
    QCoreApplication app(argc, argv);
    TestSyncedFolder tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_SyncedFolder_slow.moc"
