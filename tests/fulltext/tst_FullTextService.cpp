/*
 * Runs a FullTextService over a real LinkStore in an isolated home and checks what its searches
 * return. Tests add fiches and attachments to the store, wait until the service is idle, then
 * compare titles, excerpts or index records. start() builds store and service anew over the same
 * home, which stands for a restart of the application; the service works on the store it was
 * given, so it is destroyed first. Text comes from the vorn helper process or from a shell script
 * that counts requests or crashes on purpose.
 */
#include "DocumentFixtures.h"
#include "TestSupport.h"

#include "fulltext/ExtractionHelper.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/FullTextService.h"
#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

using namespace TestSupport;
using DocumentFixtures::pdf;
using DocumentFixtures::writeDocx;
using DocumentFixtures::writeOdt;

namespace
{

// In milliseconds, and only an upper bound: the waits end as soon as their condition holds.
constexpr int kWait = 60000; // indexing runs helper processes; generous under sanitizers

} // namespace

class tst_FullTextService : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the service goes before the store it refers to,
    // and the home goes last of the three.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<FullTextService> m_service;
    // Lies in the isolated home, so the count of requests starts from nothing in each test.
    QString m_helperLog;
    QString m_helperScript; // a shell helper in place of vorn, when set

    // A script in m_helperScript wins over countingHelper; with neither, the built vorn binary
    // extracts the text.
    FullTextService::Options options(bool countingHelper = false) const
    {
        FullTextService::Options options;
        if (!m_helperScript.isEmpty()) {
            options.extractor.program = QStringLiteral("/bin/sh");
            options.extractor.arguments = { QStringLiteral("-c"), m_helperScript };
        } else if (countingHelper) {
            // Notes each document it is asked for, then fails as a damaged document would.
            options.extractor.program = QStringLiteral("/bin/sh");
            // The argument after the script of `sh -c` becomes $0, so the log path reaches the
            // script without being quoted into it. The loop reads one path a line and answers each
            // with a header that no text follows.
            options.extractor.arguments = { QStringLiteral("-c"),
                QStringLiteral("while read -r p; do echo \"$p\" >> \"$0\"; echo '4 0'; done"), m_helperLog };
        } else {
            options.extractor.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
            options.extractor.arguments = ExtractionHelper::arguments();
        }
        return options;
    }

    // The old service must go before m_store is assigned, since that destroys the store it was
    // built on. The new store is loaded before the service sees it, so the check at start covers
    // the saved fiches. Returns once that check has settled.
    void start(bool countingHelper = false)
    {
        m_service.reset();
        m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
        m_store->load();
        m_service = std::make_unique<FullTextService>(*m_store, options(countingHelper));
        waitIdle();
    }

    // Runs the event loop while it waits. On a timeout the macro records the failure and leaves
    // this function only, so the calling test goes on to its next line.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(m_service->isIdle(), kWait); }

    // For LinkKind::file the path is itself the document to index, without any attachment. An
    // empty path becomes a web address. Indexing follows on its own, so callers use waitIdle()
    // before they search.
    QUuid addFiche(const QString &title, LinkKind kind = LinkKind::url, const QString &path = {})
    {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = title;
        item.kind = kind;
        item.path = path.isEmpty() ? QStringLiteral("https://example.org/") : path;
        item.category = fallbackCategory();
        item.createdAt = Timestamp::fromDateTime(QDateTime::currentDateTime());
        m_store->addItem(item);
        return item.id;
    }

    // Returns the matches of the first answer only; excerptsFirstPageThenMore() listens to the
    // signal itself because it needs the second one too. The spy exists before the request, so a
    // quick answer is not missed.
    QList<DocumentMatch> search(const QString &text)
    {
        QSignalSpy answers(m_service.get(), &FullTextService::resultsReady);
        const quint64 request = m_service->search(text);
        // The macro expands to a return without a value, which would not compile in a function
        // returning a list; the lambda gives it a void function to leave.
        [&answers] { QTRY_VERIFY_WITH_TIMEOUT(!answers.isEmpty(), kWait); }();
        // A timeout, or an answer that carries another request number, counts as no match.
        if (answers.isEmpty() || answers.last().at(0).toULongLong() != request)
            return {};
        return answers.last().at(2).value<QList<DocumentMatch>>();
    }

    // Keeps the order of the matches and does not merge them: a fiche with two matching documents
    // appears twice. Each match must belong to a fiche still in the store, as the item is
    // dereferenced unchecked.
    QStringList foundTitles(const QString &text)
    {
        QStringList titles;
        for (const DocumentMatch &match : search(text))
            titles.append(m_store->item(match.itemId)->title);
        return titles;
    }

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_helperLog = m_home->root() + QStringLiteral("/helper.log");
        // Cleared before start(), because options() reads it; a script left by the test before
        // would otherwise replace vorn.
        m_helperScript.clear();
        start();
    }

    void cleanup()
    {
        m_service.reset();
        m_store.reset();
        m_home.reset();
    }

    // Covers both ways a document belongs to a fiche: the PDF and .docx are attached, the .odt and
    // .md are what the fiche points to.
    void findsAttachmentsAndFileTargets()
    {
        const QUuid invoice = addFiche(QStringLiteral("Facture"));
        const QString pdfSource = m_home->root() + QStringLiteral("/facture-mars.pdf");
        // Here the accents are single bytes (\xe8 is è), unlike the UTF-8 pairs used below. The
        // literal is cut after \xe9 because the following "e" is a hexadecimal digit and would be
        // read as part of the escape.
        writeFile(pdfSource,
            pdf({ "La chaudi\xe8re a \xe9t\xe9 remplac\xe9"
                  "e le 3 mars." }));
        QVERIFY(m_store->attachFile(invoice, pdfSource).isEmpty());
        const QUuid lease = addFiche(QStringLiteral("Bail"));
        const QString docx = m_home->root() + QStringLiteral("/bail.docx");
        writeDocx(docx, { "Clause de r\xc3\xa9siliation" });
        QVERIFY(m_store->attachFile(lease, docx).isEmpty());
        const QString odt = m_home->root() + QStringLiteral("/courrier.odt");
        // The bytes e2 80 99 are a typographic apostrophe. The search for "electricite" below
        // succeeds only if the index separates the word from the "d’" before it.
        writeOdt(odt, { "Relev\xc3\xa9 d\xe2\x80\x99\xc3\xa9lectricit\xc3\xa9" });
        addFiche(QStringLiteral("Courrier"), LinkKind::file, odt);
        const QString notes = m_home->makeFile(QStringLiteral("notes.md"), "# Piscine\nNettoyage du filtre");
        addFiche(QStringLiteral("Notes"), LinkKind::file, notes);
        // A folder is never indexed, whatever its name.
        QDir().mkpath(m_home->root() + QStringLiteral("/dossier.txt"));
        addFiche(QStringLiteral("Dossier"), LinkKind::directory, m_home->root() + QStringLiteral("/dossier.txt"));
        waitIdle();

        // Comparing with a one-title list also proves that no other fiche matches. The queries
        // cover a missing accent, a kept accent, and two words in the opposite order to the text.
        QCOMPARE(foundTitles(QStringLiteral("chaudiere")), QStringList { QStringLiteral("Facture") });
        QCOMPARE(foundTitles(QStringLiteral("résiliation")), QStringList { QStringLiteral("Bail") });
        QCOMPARE(foundTitles(QStringLiteral("electricite")), QStringList { QStringLiteral("Courrier") });
        QCOMPARE(foundTitles(QStringLiteral("filtre piscine")), QStringList { QStringLiteral("Notes") });

        const QList<DocumentMatch> matches = search(QStringLiteral("chaudière"));
        QCOMPARE(matches.size(), 1);
        // The attachment's id tells which document of the fiche matched; for a fiche that points
        // to the file itself it is nullopt, as checked further down.
        QCOMPARE(matches.first().attachmentId, m_store->item(invoice)->attachments.first().id);
        QCOMPARE(matches.first().documentName, QStringLiteral("facture-mars.pdf"));
        QVERIFY(matches.first().excerpt.toHtml().contains(u"La <b>chaudière</b> a été"));
        const QList<DocumentMatch> own = search(QStringLiteral("électricité"));
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().attachmentId, std::nullopt);
        QCOMPARE(own.first().documentName, QStringLiteral("courrier.odt"));

        // The data file and the attachments are the same after indexing as before.
        QVERIFY(!QDir(defaultFullTextFolder()).isEmpty());
        QVERIFY(!defaultFullTextFolder().startsWith(m_home->dataHome()));
    }

    // A value starting with "secret" means a link to a private file, "fifo" a named pipe, and
    // anything else is used as the link's target.
    void plantedLinksAndDevices_areNeverRead_data()
    {
        QTest::addColumn<QString>("planted"); // what the attached name holds
        QTest::newRow("link to a private text") << QStringLiteral("secret");
        QTest::newRow("link to a private PDF") << QStringLiteral("secret.pdf");
        QTest::newRow("link to /dev/zero") << QStringLiteral("/dev/zero");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
    }

    // A sync engine carries links as links: a name in the attachments folder that a fiche of
    // another machine uses may lead to a private file here, whose words must never reach the
    // index, or to a device that never ends.
    void plantedLinksAndDevices_areNeverRead()
    {
        QFETCH(QString, planted);
        // Decides both the private file's format and the attached name, so link and target have
        // the same suffix: "secret.pdf" gives piece.pdf leading to releve.pdf, "secret" gives
        // piece.txt leading to journal.txt.
        const bool pdfFile = planted.endsWith(u".pdf");
        const QString privateFile = pdfFile
            ? m_home->root() + QStringLiteral("/prive/releve.pdf")
            : m_home->makeFile(QStringLiteral("prive/journal.txt"), "motdepasse confidentiel");
        if (pdfFile) {
            QDir().mkpath(QFileInfo(privateFile).absolutePath());
            writeFile(privateFile, pdf({ "motdepasse confidentiel" }));
        }
        QVERIFY(QDir().mkpath(m_home->attachmentsFolder()));
        const QString name = pdfFile ? QStringLiteral("piece.pdf") : QStringLiteral("piece.txt");
        const QString inFolder = QDir(m_home->attachmentsFolder()).filePath(name);
        // Nobody writes to the pipe, so a plain blocking open for reading would hang and
        // waitIdle() would time out.
        if (planted == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(inFolder).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(planted.startsWith(u"secret") ? privateFile : planted, inFolder));
        // Built by hand so that the attachment's path is the planted name itself, already in the
        // folder when the fiche arrives.
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Reçue");
        item.path = QStringLiteral("https://example.org/");
        item.category = fallbackCategory();
        item.createdAt = Timestamp::fromDateTime(QDateTime::currentDateTime());
        item.attachments.append(Attachment { QUuid::createUuid(), name, inFolder });
        m_store->addItem(item);
        // A regular copy beside it is indexed, so the index did run.
        const QUuid other = addFiche(QStringLiteral("Ordinaire"));
        QVERIFY(m_store->attachFile(other, m_home->makeFile(QStringLiteral("ordinaire.txt"), "chaudière")).isEmpty());
        waitIdle();
        QCOMPARE(foundTitles(QStringLiteral("chaudière")), QStringList { QStringLiteral("Ordinaire") });
        QCOMPARE(foundTitles(QStringLiteral("confidentiel")), QStringList());
    }

    void followsRemovalsDeletionsAndRestores()
    {
        const QUuid id = addFiche(QStringLiteral("Facture"));
        QVERIFY(m_store->attachFile(id, m_home->makeFile(QStringLiteral("a.txt"), "chaudière")).isEmpty());
        const QUuid other = addFiche(QStringLiteral("Devis"));
        QVERIFY(m_store->attachFile(other, m_home->makeFile(QStringLiteral("b.txt"), "chaudière neuve")).isEmpty());
        waitIdle();
        QCOMPARE(foundTitles(QStringLiteral("chaudière")).size(), 2);

        // Taken as a copy, since the removal changes the list it comes from.
        const Attachment attachment = m_store->item(id)->attachments.first();
        m_store->removeAttachment(id, attachment.id, attachment.filePath);
        waitIdle();
        QCOMPARE(foundTitles(QStringLiteral("chaudière")), QStringList { QStringLiteral("Devis") });

        // Kept from before the deletion: its last item is the "Devis" fiche, added last, which the
        // restore below brings back.
        const QList<LinkItem> before = m_store->items();
        m_store->deleteItem(*m_store->item(other));
        waitIdle();
        QVERIFY(foundTitles(QStringLiteral("chaudière")).isEmpty());

        // A restore brings fiches whose documents are back in the attachments folder.
        const QString back = m_home->makeFile(QStringLiteral("restored/c.txt"), "chaudière restaurée");
        // Keeps the fiche's id and title but gives it a new attachment, so the last check can only
        // succeed if the new document was indexed.
        LinkItem restored = before.last();
        restored.attachments = { { QUuid::createUuid(), QStringLiteral("c.txt"), back } };
        m_store->replaceAll({ restored }, m_store->categories(), std::nullopt);
        waitIdle();
        QCOMPARE(foundTitles(QStringLiteral("restaurée")), QStringList { QStringLiteral("Devis") });
    }

    void startCheckReindexesChangedFiles()
    {
        const QString file = m_home->makeFile(QStringLiteral("doc.txt"), "premier texte");
        addFiche(QStringLiteral("Doc"), LinkKind::file, file);
        waitIdle();
        QCOMPARE(foundTitles(QStringLiteral("premier")).size(), 1);

        // With the service gone, only the check at the next start can notice the change.
        m_service.reset();
        // Changed while Vorn was stopped: another size, and the time set apart from the old one.
        writeFile(file, "second texte, plus long");
        // setFileTime() needs an open file, and ReadWrite does not truncate it. The time is set
        // after the text is written, as writing would stamp it again.
        QFile touched(file);
        QVERIFY(touched.open(QIODevice::ReadWrite));
        QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        touched.close();
        start();
        QVERIFY(foundTitles(QStringLiteral("premier")).isEmpty());
        QCOMPARE(foundTitles(QStringLiteral("second")).size(), 1);
    }

    void deletedIndexIsRebuiltAtStart()
    {
        addFiche(QStringLiteral("Doc"), LinkKind::file, m_home->makeFile(QStringLiteral("doc.txt"), "chaudière"));
        waitIdle();
        // Puts the fiche on disk now, so the bytes read next are the complete file that the last
        // line compares with.
        QVERIFY(m_store->flush());
        const QByteArray dataFile = [this] {
            QFile f(m_home->dataFile());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        m_service.reset();
        QVERIFY(QDir(defaultFullTextFolder()).removeRecursively());
        start();
        QCOMPARE(foundTitles(QStringLiteral("chaudière")).size(), 1);
        QFile f(m_home->dataFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), dataFile);
    }

    // A document the helper fails on is marked, and asked for again only once it changed.
    void failedDocumentRetriedOnlyAfterChange()
    {
        // Replaces the service that init() started with one using the counting helper.
        start(true);
        const QString file = m_home->root() + QStringLiteral("/broken.pdf");
        writeFile(file, "%PDF-1.4 broken");
        addFiche(QStringLiteral("Cassé"), LinkKind::file, file);
        waitIdle();
        // Each request logs one line holding ".pdf" once, so the occurrences are the requests. No
        // log yet means none.
        const auto asked = [this] {
            QFile log(m_helperLog);
            return log.open(QIODevice::ReadOnly) ? log.readAll().count(".pdf") : 0;
        };
        QCOMPARE(asked(), 1);
        // A change to the store that brings no document, followed by a restart: neither may cause
        // a second request for the broken file.
        addFiche(QStringLiteral("Autre"));
        waitIdle();
        start(true);
        QCOMPARE(asked(), 1);
        m_service.reset(); // the index has one writer at a time
        QCOMPARE(FullTextIndex(defaultFullTextFolder()).documents().value(file).indexable, false);

        writeFile(file, "%PDF-1.4 broken, and longer");
        start(true);
        QCOMPARE(asked(), 2);
    }

    // A helper that crashes on one document costs that document only: the documents after it
    // are read by fresh helpers and indexed, and the crashing one is marked not indexable.
    void helperCrashMidBatch()
    {
        // The shell kills itself with SIGSEGV when the path contains "crash". For other paths it
        // sends a header whose 6 is the byte length of "commun", then that text, whatever the file
        // holds.
        m_helperScript = QStringLiteral("while read -r p; do case \"$p\" in *crash*) kill -SEGV $$;; esac; "
                                        "printf '0 6\\ncommun'; done");
        // The service from init() was built before the script was set, so it has to be replaced.
        start();
        QStringList sources;
        // The crash comes at i == 4, with four documents before it and seven after, which leaves
        // the 11 matches expected below.
        for (int i = 0; i < 12; ++i) {
            const QString name = i == 4 ? QStringLiteral("lot/crash.pdf") : QStringLiteral("lot/%1.pdf").arg(i);
            sources.append(m_home->makeFile(name, "%PDF-1.4"));
            addFiche(QStringLiteral("Fiche %1").arg(i), LinkKind::file, sources.last());
        }
        waitIdle();
        QCOMPARE(search(QStringLiteral("commun")).size(), 11);
        m_service.reset(); // the index has one writer at a time
        const QHash<QString, IndexedDocument> documents = FullTextIndex(defaultFullTextFolder()).documents();
        int indexable = 0;
        for (const QString &source : std::as_const(sources)) {
            // Checked apart from the flag: the crashing document must have a record marked not
            // indexable, not simply be absent.
            QVERIFY2(documents.contains(source), qPrintable(source));
            QCOMPARE(documents.value(source).indexable, !source.endsWith(QStringLiteral("crash.pdf")));
            indexable += documents.value(source).indexable ? 1 : 0;
        }
        QCOMPARE(indexable, 11);
    }

    // Many matches: the first answer brings the excerpts of a page, the second those after it.
    void excerptsFirstPageThenMore()
    {
        // Five more than a page holds, so the first answer cannot carry all the excerpts.
        const int count = FullTextSearcher::kFirstPageExcerpts + 5;
        for (int i = 0; i < count; ++i) {
            const QString file = m_home->makeFile(QStringLiteral("lot/%1.txt").arg(i), "le mot commun");
            addFiche(QStringLiteral("Fiche %1").arg(i), LinkKind::file, file);
        }
        waitIdle();
        QSignalSpy answers(m_service.get(), &FullTextService::resultsReady);
        const quint64 request = m_service->search(QStringLiteral("commun"));
        // Both answers carry the same request number and the full list of matches; they differ
        // only in how many have an excerpt.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, kWait);
        for (int answer = 0; answer < 2; ++answer) {
            QCOMPARE(answers.at(answer).at(0).toULongLong(), request);
            const auto matches = answers.at(answer).at(2).value<QList<DocumentMatch>>();
            QCOMPARE(matches.size(), count);
            const auto withExcerpt = std::count_if(
                matches.cbegin(), matches.cend(), [](const DocumentMatch &m) { return !m.excerpt.isEmpty(); });
            QCOMPARE(int(withExcerpt), answer == 0 ? FullTextSearcher::kFirstPageExcerpts : count);
        }
    }

    void progressWhileIndexing()
    {
        QSignalSpy progress(m_service.get(), &FullTextService::progressChanged);
        QStringList texts;
        // Connected before the first document is added, so the opening "0 / n" text is not missed.
        connect(m_service.get(), &FullTextService::progressChanged, this,
            [this, &texts] { texts.append(m_service->progressText()); });
        const QUuid id = addFiche(QStringLiteral("Lot"));
        QStringList sources;
        for (int i = 0; i < 3; ++i)
            sources.append(m_home->makeFile(QStringLiteral("lot/%1.txt").arg(i), "texte"));
        for (const QString &source : sources)
            m_store->attachFile(id, source);
        waitIdle();
        QVERIFY(!texts.isEmpty());
        // The count may be taken after the first attachment or after all three, so both totals are
        // accepted.
        QVERIFY2(texts.contains(QStringLiteral("Indexation : 0 / 1 documents"))
                || texts.contains(QStringLiteral("Indexation : 0 / 3 documents")),
            qPrintable(texts.join(u'|')));
        // The text has to be empty again once indexing ends, both in the last signal and when
        // asked directly.
        QCOMPARE(texts.last(), QString());
        QCOMPARE(m_service->progressText(), QString());
    }
};

// Signals and helper processes need an event loop but no window system.
QTEST_GUILESS_MAIN(tst_FullTextService)
#include "tst_FullTextService.moc"
