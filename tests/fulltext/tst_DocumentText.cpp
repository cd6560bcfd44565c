#include "DocumentFixtures.h"
#include "TestSupport.h"

#include "fulltext/DocumentText.h"
#include "fulltext/ExtractionHelper.h"
#include "fulltext/IsolatedExtractor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace DocumentFixtures;
using DocumentText::Result;

class tst_DocumentText : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    static IsolatedExtractor helper(int timeoutMs = 10000)
    {
        IsolatedExtractor::Options options;
        options.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
        options.arguments = ExtractionHelper::arguments();
        options.timeoutMs = timeoutMs;
        return IsolatedExtractor(options);
    }

    static IsolatedExtractor shellHelper(const QString &script, int timeoutMs, qint64 outputLimit = 1024 * 1024)
    {
        IsolatedExtractor::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = { QStringLiteral("-c"), script };
        options.timeoutMs = timeoutMs;
        options.outputLimit = outputLimit;
        return IsolatedExtractor(options);
    }

private slots:
    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // empty: written by the row's own writer
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("absent");

        QTest::newRow("utf-8 text") << "note.txt" << QByteArray("La chaudière a été remplacée.\n")
                                    << "La chaudière a été remplacée."
                                    << "";
        QTest::newRow("latin-1 text") << "ancien.TXT" << QByteArray("Facture d'\xe9lectricit\xe9 \xe0 payer")
                                      << "Facture d'électricité à payer"
                                      << "";
        QTest::newRow("utf-8 with byte-order mark")
            << "bom.md" << QByteArray("\xef\xbb\xbf# Relevé") << "# Relevé" << QString(QChar(0xFEFF));
        QTest::newRow("csv") << "compteur.csv" << QByteArray("date;index\n2024-01-02;électricité\n")
                             << "2024-01-02;électricité"
                             << "";
        QTest::newRow("html without tags")
            << "page.html"
            << QByteArray("<html><head><title>Titre caché</title><style>p{}</style></head>"
                          "<body><p>Devis <b>chaudi&egrave;re</b> &amp; pose</p></body></html>")
            << "Devis chaudière & pose"
            << "Titre caché";
        QTest::newRow("odt") << "lettre.odt" << QByteArray() << "la chaudière a été remplacée"
                             << "mimetype";
        QTest::newRow("docx") << "contrat.docx" << QByteArray() << "résiliation du contrat"
                              << "Types";
        QTest::newRow("pdf") << "facture.pdf" << QByteArray() << "la chaudière a été remplacée le"
                             << "";
    }

    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QFETCH(QString, absent);
        const QString file = path(name);
        if (name.endsWith(u".odt"))
            writeOdt(file,
                { "Bonjour,",
                    "la chaudi\xc3\xa8re a \xc3\xa9t\xc3\xa9 remplac\xc3\xa9"
                    "e" });
        else if (name.endsWith(u".docx"))
            writeDocx(file, { "Objet : r\xc3\xa9siliation du contrat" });
        else if (name.endsWith(u".pdf"))
            writeFile(file,
                pdf({ "Facture de mars",
                    "la chaudi\xe8re a \xe9t\xe9 remplac\xe9"
                    "e le 3 mars" }));
        else
            writeFile(file, bytes);

        // In this process, and through the helper process as the index reads it.
        for (const bool isolated : { false, true }) {
            const Result result = isolated ? helper().extract(file) : DocumentText::extract(file);
            QCOMPARE(int(result.outcome), int(Result::Outcome::text));
            const QString simplified = result.text.simplified();
            QVERIFY2(simplified.contains(expected), qPrintable(simplified));
            if (!absent.isEmpty())
                QVERIFY2(!result.text.contains(absent), qPrintable(result.text));
        }
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("outcome");

        QTest::newRow("unknown format") << "photo.jpg" << int(Result::Outcome::skipped);
        QTest::newRow("over 200 MB") << "enorme.txt" << int(Result::Outcome::skipped);
        QTest::newRow("damaged pdf") << "abime.pdf" << int(Result::Outcome::failed);
        QTest::newRow("encrypted pdf") << "chiffre.pdf" << int(Result::Outcome::failed);
        QTest::newRow("docx that is no zip") << "faux.docx" << int(Result::Outcome::failed);
        QTest::newRow("odt without content") << "vide.odt" << int(Result::Outcome::failed);
        QTest::newRow("docx with broken xml") << "casse.docx" << int(Result::Outcome::failed);
        QTest::newRow("decompression bomb") << "bombe.docx" << int(Result::Outcome::failed);
    }

    void refusedDocuments()
    {
        QFETCH(QString, name);
        QFETCH(int, outcome);
        const QString file = path(name);
        if (name == u"photo.jpg") {
            writeFile(file, "\xff\xd8\xff chaudiere");
        } else if (name == u"enorme.txt") {
            QFile big(file);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(DocumentText::kMaxFileSize + 1)); // sparse: no disk used
        } else if (name == u"abime.pdf") {
            writeFile(file, pdf({ "chaudiere" }).left(60) + QByteArray(200, '\x07'));
        } else if (name == u"chiffre.pdf") {
            writeFile(file, encryptedPdf());
        } else if (name == u"faux.docx") {
            writeFile(file, "PK\x03\x04 ceci n'est pas une archive");
        } else if (name == u"vide.odt") {
            writeZip(file, { { "mimetype", "application/vnd.oasis.opendocument.text" } });
        } else if (name == u"casse.docx") {
            writeZip(file, { { "word/document.xml", "<w:document><w:body><w:p><w:t>chaudiere</w:x></w:body>" } });
        } else if (name == u"bombe.docx") {
            writeDocxBomb(file, DocumentText::kMaxXmlSize + 1024 * 1024);
            QVERIFY(QFileInfo(file).size() < 2 * 1024 * 1024);
        }
        for (const bool isolated : { false, true }) {
            const Result result = isolated ? helper().extract(file) : DocumentText::extract(file);
            QCOMPARE(int(result.outcome), outcome);
            QVERIFY(result.text.isEmpty());
            QVERIFY(!result.error.isEmpty());
        }
    }

    void textBeyondTheLimitIsDropped()
    {
        const QString file = path(QStringLiteral("long.txt"));
        QByteArray bytes = "début ";
        bytes += QByteArray(DocumentText::kMaxTextLength, 'a');
        bytes += " fin";
        writeFile(file, bytes);
        const Result result = DocumentText::extract(file);
        QCOMPARE(int(result.outcome), int(Result::Outcome::text));
        QCOMPARE(result.text.size(), DocumentText::kMaxTextLength);
        QVERIFY(result.text.startsWith(u"début a"));
        QVERIFY(!result.text.endsWith(u"fin"));
    }

    // The helper that dies, hangs or writes without end costs only that document.
    void hostileHelpers_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("timeoutMs");

        QTest::newRow("crash") << "kill -SEGV $$" << 10000;
        QTest::newRow("abort after some text") << "printf chaudiere; kill -ABRT $$" << 10000;
        QTest::newRow("hang") << "exec sleep 600" << 300;
        QTest::newRow("endless output") << "exec yes chaudiere" << 10000;
        QTest::newRow("no such program") << "exec /nonexistent/vorn" << 10000;
    }

    void hostileHelpers()
    {
        QFETCH(QString, script);
        QFETCH(int, timeoutMs);
        const QString file = path(QStringLiteral("hostile.pdf"));
        writeFile(file, pdf({ "chaudiere" }));
        const Result result = shellHelper(script, timeoutMs).extract(file);
        QCOMPARE(int(result.outcome), int(Result::Outcome::failed));
        QVERIFY(result.text.isEmpty());
    }

    // One helper reads document after document; one that fails on a document is replaced,
    // and the next document is read by a fresh helper.
    void helperFailsMidBatch_data()
    {
        QTest::addColumn<QString>("onBadDocument");
        QTest::addColumn<int>("timeoutMs");

        QTest::newRow("crash") << "kill -SEGV $$" << 10000;
        QTest::newRow("crash after half an answer") << "printf '0 50\\nchaud'; kill -ABRT $$" << 10000;
        QTest::newRow("hang") << "exec sleep 600" << 300;
        QTest::newRow("endless output") << "exec yes chaudiere" << 10000;
        QTest::newRow("announced flood") << "echo '0 999999999999'" << 10000;
        QTest::newRow("garbled answer") << "echo 'pas une reponse'" << 10000;
        QTest::newRow("exit") << "exit 0" << 10000;
    }

    void helperFailsMidBatch()
    {
        QFETCH(QString, onBadDocument);
        QFETCH(int, timeoutMs);
        // Answers each path with "texte <file name>", except the bad document.
        const QString script
            = QStringLiteral("while read -r p; do case \"$p\" in *bad*) %1;; esac; "
                             "t=\"texte $(basename \"$p\")\"; printf '0 %s\\n%s' \"${#t}\" \"$t\"; done")
                  .arg(onBadDocument);
        IsolatedExtractor extractor(IsolatedExtractor::Options {
            QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, timeoutMs, 1024 * 1024, 200 });
        QStringList files;
        for (const char *name : { "first.pdf", "second.odt", "bad.pdf", "third.docx" }) {
            files.append(path(QString::fromLatin1(name)));
            writeFile(files.last(), pdf({ "chaudiere" }));
        }
        const auto expectText = [&](const QString &file) {
            const Result result = extractor.extract(file);
            QCOMPARE(int(result.outcome), int(Result::Outcome::text));
            QCOMPARE(result.text, QStringLiteral("texte ") + QFileInfo(file).fileName());
        };
        expectText(files.at(0));
        expectText(files.at(1));
        QCOMPARE(extractor.helpersStarted(), 1);
        const Result bad = extractor.extract(files.at(2));
        QCOMPARE(int(bad.outcome), int(Result::Outcome::failed));
        QVERIFY(bad.text.isEmpty());
        expectText(files.at(3));
        QCOMPARE(extractor.helpersStarted(), 2);
    }

    // The real helper answers many documents, of every outcome, in one process; it is
    // replaced after its quota of documents.
    void realHelperReadsManyDocuments()
    {
        IsolatedExtractor::Options options;
        options.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
        options.arguments = ExtractionHelper::arguments();
        options.documentsPerHelper = 4;
        IsolatedExtractor extractor(options);
        const QString good = path(QStringLiteral("good.pdf"));
        writeFile(good, pdf({ "chaudiere" }));
        const QString damaged = path(QStringLiteral("damaged.pdf"));
        writeFile(damaged, "%PDF-1.4 broken");
        for (int round = 0; round < 3; ++round) {
            const Result text = extractor.extract(good);
            QCOMPARE(int(text.outcome), int(Result::Outcome::text));
            QVERIFY2(text.text.contains(u"chaudiere"), qPrintable(text.text));
            QCOMPARE(int(extractor.extract(damaged).outcome), int(Result::Outcome::failed));
        }
        QCOMPARE(extractor.helpersStarted(), 2);
    }

    void helperLimitsItsAddressSpace()
    {
        if (!ExtractionHelper::canLimitAddressSpace())
            QSKIP("no address-space limit in this build or on this system");
#if defined(Q_OS_LINUX)
        // The helper's own limit, read from the kernel while it waits for its document's path.
        QProcess helper;
        helper.start(QStringLiteral(VORN_BINARY_DIR "/vorn"), ExtractionHelper::arguments());
        QVERIFY(helper.waitForStarted(30000));
        const QString limitsFile = QStringLiteral("/proc/%1/limits").arg(helper.processId());
        const auto addressLimit = [&limitsFile] {
            QFile limits(limitsFile);
            if (!limits.open(QIODevice::ReadOnly))
                return QByteArray();
            for (const QByteArray &line : limits.readAll().split('\n')) {
                if (line.startsWith("Max address space"))
                    return line.simplified();
            }
            return QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            addressLimit().contains(QByteArray::number(ExtractionHelper::kAddressSpaceLimit)), 30000);
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 0); // the end of its input, no document
#endif
    }
};

QTEST_GUILESS_MAIN(tst_DocumentText)
#include "tst_DocumentText.moc"
