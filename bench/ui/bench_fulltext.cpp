// Full-text search on a generated corpus of 2,000 PDFs and 2,000 text and office files of French
// text: building the index from nothing (beside pdftotext and plain reads of the same files, and
// beside recollindex where installed), ranked queries (beside grep -ril over the extracted
// texts), a keystroke at 100,000 fiches with the content search on (beside the same keystroke
// with it off), indexing Chinese text (n-grams) beside French text of the same length, and the two
// choices behind the design: Poppler beside Qt PDF for the PDFs' text, Xapian beside SQLite FTS5
// for the index.

#include <xapian.h> // before Qt's headers, see src/fulltext/FullTextIndex.cpp

#include "BenchData.h"
#include "BenchReport.h"
#include "SilentPrompter.h"
#include "SilentWorkspace.h"

#include "backups/BackupService.h"
#include "fulltext/DocumentText.h"
#include "fulltext/ExtractionHelper.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/FullTextSearcher.h"
#include "fulltext/FullTextService.h"
#include "fulltext/TextFolding.h"
#include "health/HealthMarks.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemListView.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"
#include "sync/SyncService.h"
#include "wiring/AppServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zip.h>

#include <memory>
#include <random>

namespace
{

// makeCorpus() writes the PDFs first, so entries 0 to 1,999 of g_texts are the PDFs' texts and
// entry kPdfs + i is the text of g_others[i].
constexpr int kPdfs = 2000;
constexpr int kOthers = 2000;
// Must be at least kPdfs + kOthers: window() hangs the 4,000 corpus files on the first fiches, one
// each.
constexpr int kFiches = 100000;

// Set by main() before anything uses it; the corpus, the indexes and the extracted texts lie below
// it and go with the temporary folder.
QString g_root;
QStringList g_pdfs;
QStringList g_others;
QStringList g_texts; // every document's text, in corpus order

QString corpusFolder()
{
    return g_root + QStringLiteral("/corpus");
}

// Realistic French prose: sentences of household-paperwork words, always the same.
QString frenchText(std::mt19937 &random, int words)
{
    static const QStringList vocabulary
        = QStringLiteral("facture chaudière électricité contrat résiliation assurance habitation loyer charges "
                         "copropriété syndic travaux devis entreprise intervention remplacement entretien annuel "
                         "échéance paiement prélèvement relevé compteur consommation abonnement fournisseur gaz "
                         "eau chaude radiateur plomberie fuite dégât sinistre déclaration expertise garantie "
                         "propriétaire locataire bail préavis état des lieux dépôt quittance impôts taxe foncière "
                         "mairie notaire acte vente achat banque prêt crédit mensualité taux remboursement "
                         "mutuelle santé ordonnance médecin pharmacie remboursée sécurité sociale attestation "
                         "employeur salaire bulletin congés retraite caisse allocation famille école cantine "
                         "inscription voiture contrôle technique garage réparation pneus carte grise amende")
              .split(QLatin1Char(' '));
    static const QStringList glue
        = QStringLiteral("le la les de du des un une et à pour par avec sur dans a été est sont")
              .split(QLatin1Char(' '));
    QString text;
    std::uniform_int_distribution<int> pick(0, int(vocabulary.size()) - 1);
    std::uniform_int_distribution<int> pickGlue(0, int(glue.size()) - 1);
    for (int i = 0; i < words; ++i) {
        // Every third word, from the second on, comes from the short list: i = 1, 4, 7.
        text += (i % 3 == 1 ? glue.at(pickGlue(random)) : vocabulary.at(pick(random)));
        // A full stop and a line break follow each fourteenth word, so 350 words make 25
        // sentences.
        text += (i % 14 == 13) ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    return text;
}

void writeZip(const QString &path, const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto &[name, data] : entries) {
        // The last argument of zip_source_buffer() hands the buffer to libzip, which releases it
        // with free(), so it must come from malloc(). libzip may read the data as late as
        // zip_close(), so the buffer has to stay alive until then.
        void *copy = malloc(size_t(data.size()));
        memcpy(copy, data.constData(), size_t(data.size()));
        zip_file_add(archive, name.constData(), zip_source_buffer(archive, copy, zip_uint64_t(data.size()), 1), 0);
    }
    // The archive is written to the disk here; until then the entries are only queued.
    zip_close(archive);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write ends the program, so that no benchmark runs on a truncated file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void makeCorpus()
{
    QDir().mkpath(corpusFolder());
    // One engine feeds the texts in turn, so kPdfs and the length of the texts also decide what
    // the later files contain.
    std::mt19937 random(20261219);
    for (int i = 0; i < kPdfs; ++i) {
        const QString path = corpusFolder() + QStringLiteral("/facture-%1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        const QString text = frenchText(random, 350);
        QPdfWriter writer(path);
        QPainter painter(&writer);
        QTextDocument document;
        document.setPlainText(text);
        // Wraps the lines at the width of the page, in the units the painter draws in; without a
        // width, each sentence would run on one line past the edge.
        document.setTextWidth(writer.width());
        document.drawContents(&painter);
        // Ending the painter completes the PDF; it is done while the writer and the document still
        // exist.
        painter.end();
        g_pdfs.append(path);
        g_texts.append(text);
    }
    // Taken in turn: 2,000 files make 334 txt, 334 md and 333 of each other kind.
    const char *suffixes[] = { "txt", "md", "csv", "html", "odt", "docx" };
    for (int i = 0; i < kOthers; ++i) {
        const QString suffix = QString::fromLatin1(suffixes[i % 6]);
        const QString path = corpusFolder() + QStringLiteral("/document-%1.").arg(i, 4, 10, QLatin1Char('0')) + suffix;
        const QString text = frenchText(random, 350);
        // Used by the three formats with markup; txt, md and csv get the plain text.
        QByteArray escaped = text.toHtmlEscaped().toUtf8();
        if (suffix == u"odt") {
            // A minimal package: mimetype is the first entry, as OpenDocument requires, and
            // content.xml holds the whole text as one paragraph.
            writeZip(path,
                { { "mimetype", "application/vnd.oasis.opendocument.text" },
                    { "content.xml",
                        "<?xml version=\"1.0\"?><office:document-content "
                        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                        "<office:text><text:p>"
                            + escaped + "</text:p></office:text></office:body></office:document-content>" } });
        } else if (suffix == u"docx") {
            // Only the main part of the document, with the whole text in one run.
            writeZip(path,
                { { "word/document.xml",
                    "<?xml version=\"1.0\"?><w:document "
                    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                    "<w:p><w:r><w:t>"
                        + escaped + "</w:t></w:r></w:p></w:body></w:document>" } });
        } else if (suffix == u"html") {
            writeFile(path, "<html><body><p>" + escaped + "</p></body></html>");
        } else {
            writeFile(path, text.toUtf8());
        }
        g_others.append(path);
        g_texts.append(text);
    }
}

FullTextService::Options serviceOptions(const QString &folder)
{
    FullTextService::Options options;
    options.indexFolder = folder;
    // Texts are extracted by the vorn program of the build folder, started with the helper's
    // arguments, so it must be built before this benchmark runs.
    options.extractor.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
    options.extractor.arguments = ExtractionHelper::arguments();
    return options;
}

// Fiches that attach the corpus, one document each.
QList<LinkItem> corpusFiches()
{
    QList<LinkItem> items;
    // The same order as g_texts. The ids are new on each call, but the attached paths stay the
    // same.
    const QStringList all = g_pdfs + g_others;
    for (int i = 0; i < all.size(); ++i) {
        LinkItem item;
        item.id = QUuid::createUuid();
        item.title = QStringLiteral("Fiche %1").arg(i);
        item.path = QStringLiteral("https://example.org/%1").arg(i);
        item.category = fallbackCategory();
        item.attachments.append({ QUuid::createUuid(), QFileInfo(all.at(i)).fileName(), all.at(i) });
        items.append(item);
    }
    return items;
}

void waitUntil(const std::function<bool()> &done)
{
    // Turns this thread's event loop between checks, so that queued signals and timers are
    // delivered. There is no time limit: a condition that never holds keeps the program here.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

QString builtIndexFolder()
{
    // Filled once by prepare() and shared by query() and the keystroke window. buildIndex() works
    // in a folder of its own, because the runs come in random order and it deletes its index
    // before each pass.
    return g_root + QStringLiteral("/built-index");
}

void buildIndex(benchmark::State &state)
{
    LinkStore store(Paths::applicationSupportDirectory());
    store.load();
    store.replaceAll(corpusFiches(), { fallbackCategory() }, std::nullopt);
    const QString folder = g_root + QStringLiteral("/index-build");
    for (auto _ : state) {
        // An index left by an earlier pass must go first, so that each pass builds from nothing;
        // its removal is not part of the time.
        state.PauseTiming();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
        // Both the start and the end of the service count: it is destroyed at the end of the pass,
        // while the clock still runs.
        FullTextService service(store, serviceOptions(folder));
        waitUntil([&service] { return service.isIdle(); });
    }
    // A fast build that read nothing would prove nothing: every document must hold its text.
    const QHash<QString, IndexedDocument> documents = FullTextIndex(folder).documents();
    const auto indexable
        = std::count_if(documents.cbegin(), documents.cend(), [](const IndexedDocument &d) { return d.indexable; });
    state.counters["documents"] = double(g_pdfs.size() + g_others.size());
    state.counters["indexable"] = double(indexable);
    // An error here also makes the whole program end with status 1, since BenchReport counts an
    // error in a run as a failure.
    if (indexable != g_pdfs.size() + g_others.size())
        state.SkipWithError("some documents of the corpus were not indexed");
}

void buildAnchorPdftotext(benchmark::State &state)
{
    // The folder prepare() filled for grep. The PDFs' texts are written again under the same
    // names, so it stays usable in any order of runs.
    const QString out = g_root + QStringLiteral("/texts");
    QDir().mkpath(out);
    for (auto _ : state) {
        for (const QString &pdf : std::as_const(g_pdfs)) {
            // One process per PDF, each waited for before the next starts.
            QProcess::execute(QStringLiteral("pdftotext"),
                { QStringLiteral("-q"), pdf,
                    out + QLatin1Char('/') + QFileInfo(pdf).completeBaseName() + QStringLiteral(".txt") });
        }
        qint64 bytes = 0;
        // The other formats are only read, not parsed, so this side does less work on them than an
        // index build has to.
        for (const QString &other : std::as_const(g_others)) {
            QFile file(other);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

// A recoll configuration over the same documents, its index built by recollindex.
void buildRecollIndex(const QString &config)
{
    // Without the old configuration folder, and with -z, recollindex starts from nothing on each
    // call.
    QDir(config).removeRecursively();
    QDir().mkpath(config);
    writeFile(config + QStringLiteral("/recoll.conf"),
        ("topdirs = " + corpusFolder() + "\nloglevel = 1\nidxflushmb = 50\n").toUtf8());
    QProcess recoll;
    recoll.setStandardOutputFile(QProcess::nullDevice());
    recoll.setStandardErrorFile(QProcess::nullDevice());
    recoll.start(QStringLiteral("recollindex"), { QStringLiteral("-c"), config, QStringLiteral("-z") });
    // -1 waits without limit; the default of 30 seconds could cut a long build short.
    recoll.waitForFinished(-1);
}

void buildAnchorRecoll(benchmark::State &state)
{
    const QString config = g_root + QStringLiteral("/recoll-build");
    for (auto _ : state)
        buildRecollIndex(config);
}

void query(benchmark::State &state, const QString &words)
{
    // Opened once, so only the searches are timed, whereas the grep and recollq anchors start a
    // command for each query.
    FullTextSearcher searcher(builtIndexFolder());
    qsizetype hits = 0;
    for (auto _ : state) {
        hits = searcher.search(words).size();
        benchmark::DoNotOptimize(hits);
    }
    // A count of zero in the report would show a fast query that found nothing.
    state.counters["hits"] = double(hits);
}

// recollq over the index recollindex built of the same documents (the build anchor above runs
// first): the same words, each query a run of the command, as a user or a script asks recoll.
// recollq over an index that recollindex built of the same documents (untimed): the same
// words, each query a run of the command, as a user or a script asks recoll.
void queryAnchorRecollq(benchmark::State &state, const QString &words)
{
    const QString config = g_root + QStringLiteral("/recoll-query");
    // Builds its own index before the loop: buildAnchorRecoll() uses another folder, and may run
    // later or be filtered out.
    buildRecollIndex(config);
    for (auto _ : state) {
        QProcess recoll;
        recoll.setStandardOutputFile(QProcess::nullDevice());
        recoll.setStandardErrorFile(QProcess::nullDevice());
        recoll.start(QStringLiteral("recollq"), { QStringLiteral("-c"), config, QStringLiteral("-b"), words });
        recoll.waitForFinished(-1);
        if (recoll.exitCode() != 0) {
            state.SkipWithError("recollq failed");
            break;
        }
    }
}

void queryAnchorGrep(benchmark::State &state, const QString &word)
{
    const QString texts = g_root + QStringLiteral("/texts");
    for (auto _ : state) {
        QProcess grep;
        grep.setStandardOutputFile(QProcess::nullDevice());
        // -r walks the folder, -i ignores case and -l prints names only, so grep can leave a file
        // at its first match. The folder holds the texts of all 4,000 documents, written by
        // prepare().
        grep.start(QStringLiteral("grep"), { QStringLiteral("-ril"), word, texts });
        grep.waitForFinished(-1);
    }
}

// --- Poppler beside Qt PDF, in this process.

void pdfPoppler(benchmark::State &state)
{
    for (auto _ : state) {
        qsizetype chars = 0;
        // Calls the extractor directly, without the helper program that the service is given, so
        // that the comparison with Qt PDF bears on the reading of the PDFs.
        for (const QString &pdf : std::as_const(g_pdfs))
            chars += DocumentText::extract(pdf).text.size();
        benchmark::DoNotOptimize(chars);
    }
}

void pdfQtPdf(benchmark::State &state)
{
    for (auto _ : state) {
        qsizetype chars = 0;
        for (const QString &pdf : std::as_const(g_pdfs)) {
            QPdfDocument document;
            document.load(pdf);
            // Qt PDF gives the text page by page; a document that did not load has no pages and
            // adds nothing.
            for (int page = 0; page < document.pageCount(); ++page)
                chars += document.getAllText(page).text().size();
        }
        benchmark::DoNotOptimize(chars);
    }
}

// --- Xapian beside SQLite FTS5, on the same texts, in this process.

void xapianBuild(const QString &folder)
{
    // Deletes an earlier index first, as sqliteBuild() does, so that a repetition does not add to
    // a full one.
    QDir(folder).removeRecursively();
    FullTextIndex index(folder);
    for (int i = 0; i < g_texts.size(); ++i)
        index.addText(QString::number(i), { 1, 1, true }, g_texts.at(i));
    // One commit at the end for all the texts, matching the single transaction of sqliteBuild().
    index.commit();
}

void sqliteBuild(const QString &path)
{
    QFile::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    {
        // The closest FTS5 comes: accents and case folded, no French stemmer.
        sqlite3_exec(db,
            "CREATE VIRTUAL TABLE docs USING fts5(path UNINDEXED, body, tokenize='unicode61 remove_diacritics 2');"
            "BEGIN;",
            nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        // Prepared once and reused for each text. The BEGIN above keeps the inserts in one
        // transaction; without it each would be committed alone, and the commits would weigh on
        // the time.
        sqlite3_prepare_v2(db, "INSERT INTO docs(path, body) VALUES (?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < g_texts.size(); ++i) {
            const QByteArray body = g_texts.at(i).toUtf8();
            sqlite3_bind_int(insert, 1, i);
            // SQLITE_TRANSIENT has SQLite copy the bytes, since body dies at the end of the turn
            // while the binding outlives it.
            sqlite3_bind_text(insert, 2, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // A statement that has been stepped must be reset before it can be bound again.
            sqlite3_reset(insert);
        }
        // Finalized before the close, because sqlite3_close() refuses a connection that still has
        // statements.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

// Chinese prose of about `characters` characters: the same household-paperwork words, written as
// Chinese writes them, with no space between words.
QString chineseText(std::mt19937 &random, int characters)
{
    static const QStringList vocabulary = QStringLiteral(
        "发票 锅炉 电费 合同 解约 保险 住房 租金 物业 维修 报价 公司 更换 保养 年度 到期 付款 扣款 抄表 "
        "电表 用量 订阅 供应商 燃气 热水 暖气 管道 漏水 损失 理赔 申报 鉴定 担保 房东 租客 押金 收据 税务 "
        "市政府 公证 买卖 银行 贷款 信用 月供 利率 还款 医保 处方 医生 药房 报销 社会保障 证明 雇主 工资 "
        "假期 退休 补贴 家庭 学校 食堂 报名 汽车 年检 车库 轮胎 行驶证 罚款 中国 有限 报告 交通量")
                                              .split(QLatin1Char(' '));
    static const QStringList glue = QStringLiteral("的 了 和 在 是 由 与 为 对").split(QLatin1Char(' '));
    QString text;
    std::uniform_int_distribution<int> pick(0, int(vocabulary.size()) - 1);
    std::uniform_int_distribution<int> pickGlue(0, int(glue.size()) - 1);
    // Goes by length, not by number of words, as the words here have one to four characters. The
    // result can pass the requested length by up to five: a word of four, a full stop and a line
    // break added at one below it.
    for (int i = 0; text.size() < characters; ++i) {
        text += (i % 3 == 1 ? glue.at(pickGlue(random)) : vocabulary.at(pick(random)));
        // The full stop is tested first: at i = 69 both rules hold (69 % 14 is 13, 69 % 5 is 4)
        // and only the full stop is written.
        if (i % 14 == 13)
            text += QStringLiteral("。\n");
        else if (i % 5 == 4)
            text += QStringLiteral("，");
    }
    return text;
}

// The index alone (no reading of files): `texts` added to a new index, one document each.
void indexTexts(benchmark::State &state, const QStringList &texts)
{
    const QString folder = g_root + QStringLiteral("/index-texts");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(folder).removeRecursively();
        state.ResumeTiming();
        // Opening the index, adding, committing and closing are all timed; only the removal of the
        // old folder is not.
        FullTextIndex index(folder);
        for (qsizetype i = 0; i < texts.size(); ++i)
            index.addText(QStringLiteral("/docs/%1.txt").arg(i), { 1, 1, true }, texts.at(i));
        index.commit();
    }
    // Shown beside the times, so that one can see that both languages were given about as much
    // text.
    qint64 characters = 0;
    for (const QString &text : texts)
        characters += text.size();
    state.counters["characters"] = double(characters);
}

// Chinese text is indexed as its characters and their pairs: some fourteen times as many postings
// as the French words in as many characters, so the target leaves room for that and no more (11.4
// when it was set). The same number of documents of the same length, side by side.
QStringList g_chineseTexts;
// Entry i here and entry i of g_chineseTexts are a pair of about the same length, filled together
// by makeTexts().
QStringList g_frenchTexts;

void indexChinese(benchmark::State &state)
{
    indexTexts(state, g_chineseTexts);
}

void indexFrench(benchmark::State &state)
{
    indexTexts(state, g_frenchTexts);
}

void makeTexts()
{
    std::mt19937 random(20261220);
    // Needs the corpus texts, so makeCorpus() must come first; the 500 taken are all texts of
    // PDFs.
    for (int i = 0; i < 500; ++i) {
        g_frenchTexts.append(g_texts.at(i));
        g_chineseTexts.append(chineseText(random, int(g_texts.at(i).size())));
    }
}

void ftsXapianBuild(benchmark::State &state)
{
    // A folder apart from the one ftsXapianQuery() reads, which a rebuild between two random runs
    // would otherwise delete.
    for (auto _ : state)
        xapianBuild(g_root + QStringLiteral("/xapian-build"));
}

void ftsSqliteBuild(benchmark::State &state)
{
    for (auto _ : state)
        sqliteBuild(g_root + QStringLiteral("/fts5-build.sqlite"));
}

QString sqlitePath()
{
    return g_root + QStringLiteral("/fts5.sqlite");
}

// What the queries and the keystroke read, made once before any measurement (they run in random
// order): the index of the corpus, the texts pdftotext extracts, the two engines' indexes.
void prepare()
{
    {
        // The block ends the service and the store before the rest goes on; buildIndex() and
        // window() later open a store in the same folder.
        LinkStore store(Paths::applicationSupportDirectory());
        store.load();
        store.replaceAll(corpusFiches(), { fallbackCategory() }, std::nullopt);
        FullTextService service(store, serviceOptions(builtIndexFolder()));
        waitUntil([&service] { return service.isIdle(); });
    }
    const QString out = g_root + QStringLiteral("/texts");
    QDir().mkpath(out);
    for (const QString &pdf : std::as_const(g_pdfs)) {
        QProcess::execute(QStringLiteral("pdftotext"),
            { QStringLiteral("-q"), pdf,
                out + QLatin1Char('/') + QFileInfo(pdf).completeBaseName() + QStringLiteral(".txt") });
    }
    // These are the texts as generated, not extracted from the files, so grep has plain text for
    // the office formats too.
    for (int i = 0; i < g_others.size(); ++i)
        writeFile(out + QStringLiteral("/other-%1.txt").arg(i), g_texts.at(kPdfs + i).toUtf8());
    xapianBuild(g_root + QStringLiteral("/xapian-only"));
    sqliteBuild(sqlitePath());
}

void ftsXapianQuery(benchmark::State &state)
{
    FullTextSearcher searcher(g_root + QStringLiteral("/xapian-only"));
    for (auto _ : state)
        benchmark::DoNotOptimize(searcher.search(QStringLiteral("chaudière remplacement"), 200, 0).size());
}

void ftsSqliteQuery(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(sqlitePath()).constData(), &db);
    sqlite3_stmt *select = nullptr;
    // Prepared outside the loop, so that parsing the SQL is not timed. Ordering by rank puts the
    // best BM25 score first, so that SQLite ranks its hits too.
    sqlite3_prepare_v2(db, "SELECT path FROM docs WHERE docs MATCH ? ORDER BY rank LIMIT 200", -1, &select, nullptr);
    for (auto _ : state) {
        // The unicode61 tokenizer strips accents from the query as from the texts, so chaudiere
        // finds chaudière; both words must occur. SQLITE_STATIC avoids a copy, as a literal lives
        // for the whole program.
        sqlite3_bind_text(select, 1, "chaudiere remplacement", -1, SQLITE_STATIC);
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW)
            ++rows;
        sqlite3_reset(select);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// --- A keystroke at 100,000 fiches with the corpus attached.

struct Window {
    SilentPrompter prompter;
    SilentWorkspace workspace;
    LongWorks longWorks;
    Settings::Notifier settings;
    std::unique_ptr<LinkStore> store;
    std::unique_ptr<SyncService> sync;
    std::unique_ptr<BackupService> backups;
    std::unique_ptr<HealthMarks> healthMarks;
    std::unique_ptr<FullTextService> fullText;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ContentView> view;
};

Window &windowState()
{
    // main() uses this rather than window() to take the window down, so that a run without
    // keystrokes does not build one only to destroy it.
    static Window w;
    return w;
}

Window &window()
{
    Window &w = windowState();
    // Built at the first keystroke benchmark, before its timed loop, and kept for the later ones.
    if (!w.view) {
        w.store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
        w.store->load();
        w.sync = std::make_unique<SyncService>(*w.store);
        w.backups = std::make_unique<BackupService>(*w.store);
        w.healthMarks = std::make_unique<HealthMarks>(*w.store);
        SavedData data = BenchData::generate(kFiches);
        const QList<LinkItem> corpus = corpusFiches();
        // The corpus files take the place of the made-up attachments of the first 4,000 fiches;
        // the remaining 96,000 keep theirs.
        for (int i = 0; i < corpus.size(); ++i)
            data.items[i].attachments = corpus.at(i).attachments;
        w.store->replaceAll(data.items, data.categories, data.lastBackupDate);
        w.fullText = std::make_unique<FullTextService>(*w.store, serviceOptions(builtIndexFolder()));
        // Indexing still under way would weigh on the keystrokes, so the window is made only once
        // the service is idle.
        waitUntil([&w] { return w.fullText->isIdle(); });
        w.services = std::make_unique<AppServices>(AppServices { .store = *w.store,
            .sync = *w.sync,
            .backups = *w.backups,
            .prompter = w.prompter,
            .workspace = w.workspace,
            .longWorks = w.longWorks,
            .settings = w.settings,
            .healthMarks = *w.healthMarks,
            .fullText = *w.fullText });
        w.view = std::make_unique<ContentView>(*w.services);
        w.view->resize(1280, 800);
        w.view->show();
        // A window that is not exposed would not paint, and the keystrokes would look faster than
        // they are.
        if (!QTest::qWaitForWindowExposed(w.view.get()))
            qFatal("the main window was never exposed");
        QCoreApplication::processEvents();
    }
    return w;
}

void layOutAndPaint(QListView *list)
{
    // Delivers pending events first, then forces the layout that QListView may put off and paints
    // at once; an update() would only ask for a paint later, possibly outside the time.
    QCoreApplication::processEvents();
    list->doItemsLayout();
    list->viewport()->repaint();
}

void keystroke(benchmark::State &state, bool contentSearch)
{
    Window &w = window();
    // Set on each call, because both variants share the window and their repetitions are
    // interleaved.
    w.view->contentSearchSwitch()->setChecked(contentSearch);
    QLineEdit *field = w.view->searchField();
    field->setFocus();
    for (auto _ : state) {
        // Each pass starts from an empty field and a list already laid out and painted again;
        // getting back to that state is not part of the keystroke.
        state.PauseTiming();
        field->clear();
        layOutAndPaint(w.view->listView());
        state.ResumeTiming();
        QTest::keyClick(field, Qt::Key_E);
        layOutAndPaint(w.view->listView());
    }
}

template <typename F> void add(const std::string &name, F f, int repetitions, bool once = false)
{
    // Real time, because part of the work is done in other processes, whose CPU time the default
    // clock would not count.
    auto *b = benchmark::RegisterBenchmark(name.c_str(), f)
                  ->Unit(benchmark::kMillisecond)
                  ->UseRealTime()
                  ->Repetitions(repetitions);
    // For slow builds: each repetition is then a single pass. Otherwise the library chooses the
    // number of passes by itself.
    if (once)
        b->Iterations(1);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    g_root = home.path();
    QDir().mkpath(home.filePath(QStringLiteral("home")));
    // Set before QApplication and the first store, so that settings, data and caches go to the
    // temporary folder and not to the user's own; the child processes inherit them too.
    qputenv("HOME", QFile::encodeName(home.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("TMPDIR", QFile::encodeName(home.path()));
    // A platform chosen by the user is kept; otherwise the window needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Drawing text into the PDFs needs the application object, and prepare() needs the finished
    // corpus.
    makeCorpus();
    prepare();

    add("fulltext-build", buildIndex, 2, true);
    add("fulltext-build-anchor-pdftotext", buildAnchorPdftotext, 2, true);
    BenchReport::addRatio("fulltext-build", "fulltext-build", "fulltext-build-anchor-pdftotext", 1.5);
    // Recoll is optional: without it, neither this benchmark nor its ratio line is registered.
    if (!QStandardPaths::findExecutable(QStringLiteral("recollindex")).isEmpty()) {
        add("fulltext-build-anchor-recollindex", buildAnchorRecoll, 1, true);
        BenchReport::addRatio(
            "fulltext-build-vs-recollindex", "fulltext-build", "fulltext-build-anchor-recollindex", 1.0);
    }
    add(
        "fulltext-query-1", [](benchmark::State &s) { query(s, QStringLiteral("chaudière")); }, 7);
    add(
        "fulltext-query-3", [](benchmark::State &s) { query(s, QStringLiteral("facture chaudière remplacement")); }, 7);
    add(
        "fulltext-query-anchor-grep", [](benchmark::State &s) { queryAnchorGrep(s, QStringLiteral("chaudière")); }, 7);
    // A target of 0.05 asks for a twentieth of the anchor's time: if grep takes 100 ms, a query
    // may take 5 ms.
    BenchReport::addRatio("fulltext-query-1", "fulltext-query-1", "fulltext-query-anchor-grep", 0.05);
    // Held against the grep for one word, although this query has three.
    BenchReport::addRatio("fulltext-query-3", "fulltext-query-3", "fulltext-query-anchor-grep", 0.05);
    // Both programs are needed, one to build the index and the other to ask it.
    if (!QStandardPaths::findExecutable(QStringLiteral("recollindex")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("recollq")).isEmpty()) {
        add(
            "fulltext-query-3-anchor-recollq",
            [](benchmark::State &s) { queryAnchorRecollq(s, QStringLiteral("facture chaudière remplacement")); }, 7);
        BenchReport::addRatio(
            "fulltext-query-3-vs-recollq", "fulltext-query-3", "fulltext-query-3-anchor-recollq", 1.0);
    }
    add(
        "keystroke-content-on/100000", [](benchmark::State &s) { keystroke(s, true); }, 7);
    add(
        "keystroke-content-off/100000", [](benchmark::State &s) { keystroke(s, false); }, 7);
    // With the content search on, a keystroke may take up to half as long again as with it off.
    BenchReport::addRatio(
        "keystroke-content-search/100000", "keystroke-content-on/100000", "keystroke-content-off/100000", 1.5);
    // The choices: Poppler against Qt PDF, Xapian against FTS5 (ratio < 1: the first is faster).
    add("pdftext-poppler", pdfPoppler, 2, true);
    add("pdftext-qtpdf", pdfQtPdf, 2, true);
    BenchReport::addRatio("pdftext-poppler-vs-qtpdf", "pdftext-poppler", "pdftext-qtpdf", 1.0);
    // Fills the lists that indexChinese() and indexFrench() read, so it must come before run().
    makeTexts();
    add("fulltext-index-chinese", indexChinese, 3, true);
    add("fulltext-index-french", indexFrench, 3, true);
    BenchReport::addRatio("fulltext-index-chinese", "fulltext-index-chinese", "fulltext-index-french", 16.0);
    add("fts-xapian-build", ftsXapianBuild, 3, true);
    add("fts-sqlite-build", ftsSqliteBuild, 3, true);
    BenchReport::addRatio("fts-xapian-vs-fts5-build", "fts-xapian-build", "fts-sqlite-build", 1.0);
    add("fts-xapian-query", ftsXapianQuery, 7);
    add("fts-sqlite-query", ftsSqliteQuery, 7);
    BenchReport::addRatio("fts-xapian-vs-fts5-query", "fts-xapian-query", "fts-sqlite-query", 1.0);

    const int status = BenchReport::run(argc, argv);
    // The window is static and would otherwise be destroyed after app, which widgets must not
    // outlive. The view goes before the services it was built on. In a run that never built the
    // window these pointers are null, and resetting them does nothing.
    windowState().view.reset();
    windowState().services.reset();
    windowState().fullText.reset();
    windowState().healthMarks.reset();
    windowState().backups.reset();
    windowState().store.reset();
    return status;
}
