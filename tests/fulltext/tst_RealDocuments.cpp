// Documents written by other programs (tests/data/documents/real, listed with their sources in
// SOURCES.md there): the words another reader finds in each of them must be found through the
// index, as the window searches it. The other reader is `pdftotext` for PDFs and a plain reading
// of the XML for .odt and .docx; words are sampled from it in a fixed way, CJK text as short
// runs of two and three characters.
#include "TestSupport.h"

#include "fulltext/DocumentText.h"
#include "fulltext/ExtractionHelper.h"
#include "fulltext/FullTextIndex.h"
#include "fulltext/FullTextSearcher.h"
#include "fulltext/IsolatedExtractor.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

#include <zip.h>

#include <memory>

namespace
{

const QString kCorpus = QStringLiteral(VORN_TEST_DATA_DIR "/documents/real");
// At most this many words of each kind from one document.
constexpr int kWordsPerDocument = 30;
constexpr int kCjkWordsPerDocument = 20;

bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2EFF) || (c >= 0x3040 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF);
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing
        || c.category() == QChar::Mark_SpacingCombining;
}

struct Words {
    QStringList latin; // and every other script that puts spaces between words
    QStringList cjk;
};

// The words of one piece of text, in order. With `interiorOnly`, a word touching either end of
// the piece is left out: in XML a word may go on in the next element.
void collectWords(const QString &text, bool interiorOnly, Words &into)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (!isWordChar(text.at(i)) && !text.at(i).isSurrogate()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && (isWordChar(text.at(i)) || text.at(i).isSurrogate()))
            ++i;
        if (interiorOnly && (start == 0 || i == n))
            continue;
        // Split the run where it goes from CJK script to another.
        const QList<uint> run = text.mid(start, i - start).toUcs4();
        QList<uint> part;
        bool partCjk = false;
        const auto flush = [&] {
            if (part.isEmpty())
                return;
            if (partCjk) {
                // Words of two and three characters, one every two characters.
                for (qsizetype at = 0; at + 1 < part.size(); at += 2) {
                    const qsizetype length = std::min<qsizetype>(2 + (at / 2) % 2, part.size() - at);
                    into.cjk.append(
                        QString::fromUcs4(reinterpret_cast<const char32_t *>(part.constData() + at), length));
                }
            } else {
                const QString word
                    = QString::fromUcs4(reinterpret_cast<const char32_t *>(part.constData()), part.size());
                if (word.size() >= 2)
                    into.latin.append(word);
            }
            part.clear();
        };
        for (const uint c : run) {
            const bool cjk = isCjk(c);
            if (cjk != partCjk)
                flush();
            partCjk = cjk;
            // Only letters and numbers make words (a lone mark or symbol does not).
            part.append(c);
        }
        flush();
    }
}

QByteArray zipEntry(const QString &path, const char *name)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    const std::unique_ptr<zip_t, int (*)(zip_t *)> closer(archive, zip_close);
    zip_stat_t stat;
    if (zip_stat(archive, name, 0, &stat) != 0)
        return {};
    zip_file_t *entry = zip_fopen(archive, name, 0);
    if (!entry)
        return {};
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(entry, bytes.data(), stat.size);
    zip_fclose(entry);
    return got == zip_int64_t(stat.size) ? bytes : QByteArray();
}

// The words of an .odt or .docx as its XML has them: the characters of each text element (w:t),
// or of each text node of the body of an .odt, without the deleted text of tracked changes and
// the authors and dates of comments and changes.
Words xmlWords(const QString &path)
{
    Words words;
    const bool odt = path.endsWith(u".odt");
    const QList<const char *> parts = odt
        ? QList<const char *> { "content.xml" }
        : QList<const char *> { "word/document.xml", "word/footnotes.xml", "word/endnotes.xml", "word/comments.xml" };
    for (const char *part : parts) {
        QXmlStreamReader xml(zipEntry(path, part));
        QStringList stack;
        int inBody = 0;
        int excluded = 0;
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement: {
                const QString name = xml.qualifiedName().toString();
                stack.append(name);
                if (name == u"office:text")
                    ++inBody;
                if (name == u"text:tracked-changes" || name.startsWith(u"dc:") || name == u"office:change-info")
                    ++excluded;
                break;
            }
            case QXmlStreamReader::EndElement: {
                const QString name = stack.isEmpty() ? QString() : stack.takeLast();
                if (name == u"office:text")
                    --inBody;
                if (name == u"text:tracked-changes" || name.startsWith(u"dc:") || name == u"office:change-info")
                    --excluded;
                break;
            }
            case QXmlStreamReader::Characters:
                if (excluded > 0 || stack.isEmpty())
                    break;
                if (odt ? inBody > 0 : stack.last() == u"w:t")
                    collectWords(xml.text().toString(), true, words);
                break;
            default:
                break;
            }
        }
    }
    return words;
}

Words pdfWords(const QString &path)
{
    Words words;
    QProcess pdftotext;
    pdftotext.start(
        QStringLiteral("pdftotext"), { QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-") });
    if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0)
        return words;
    collectWords(QString::fromUtf8(pdftotext.readAllStandardOutput()), false, words);
    return words;
}

// Up to `count` of the distinct words, spread evenly over the document.
QStringList sample(const QStringList &all, int count)
{
    QStringList distinct;
    QSet<QString> seen;
    for (const QString &word : all) {
        const QString key = word.toLower();
        if (!seen.contains(key)) {
            seen.insert(key);
            distinct.append(word);
        }
    }
    if (distinct.size() <= count)
        return distinct;
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked.append(distinct.at(qsizetype(i) * distinct.size() / count));
    return picked;
}

struct Source {
    QString file;
    QString producer;
};

QList<Source> sources()
{
    QList<Source> out;
    QFile file(kCorpus + QStringLiteral("/SOURCES.md"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() < 8)
            continue;
        const QString name = cells.at(1).trimmed();
        if (name == u"file" || name.startsWith(u"---"))
            continue;
        out.append({ name, cells.at(2).trimmed() });
    }
    return out;
}

} // namespace

class tst_RealDocuments : public QObject
{
    Q_OBJECT

private slots:
    void wordsOfOtherReadersAreFound()
    {
        TestSupport::IsolatedHome home;
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.root()));
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });

        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QFAIL("pdftotext is missing (poppler-utils; scripts/install-deps installs it)");
        const QList<Source> documents = sources();
        QVERIFY2(documents.size() >= 40, "the corpus lists fewer than 40 documents");

        // Read as the index reads them: through the helper process, into the index.
        IsolatedExtractor::Options options;
        options.program = QStringLiteral(VORN_BINARY_DIR "/vorn");
        options.arguments = ExtractionHelper::arguments();
        IsolatedExtractor helper(options);
        const QString folder = home.root() + QStringLiteral("/fulltext");
        {
            FullTextIndex index(folder);
            QVERIFY2(index.isOpen(), qPrintable(index.error()));
            for (const Source &source : documents) {
                const QString path = kCorpus + QLatin1Char('/') + source.file;
                QVERIFY2(QFile::exists(path), qPrintable(path));
                const DocumentText::Result result = helper.extract(path);
                QVERIFY2(result.outcome == DocumentText::Result::Outcome::text,
                    qPrintable(source.file + QStringLiteral(": ") + result.error));
                index.addText(path, { 1, 1, true }, result.text);
            }
            index.commit();
        }

        struct Tally {
            int documents = 0;
            int words = 0;
            int found = 0;
            int cjkWords = 0;
            int cjkFound = 0;
        };
        QMap<QString, Tally> byProducer;
        Tally total;
        QStringList missed;
        FullTextSearcher searcher(folder);
        for (const Source &source : documents) {
            const QString path = kCorpus + QLatin1Char('/') + source.file;
            const Words words = path.endsWith(u".pdf") ? pdfWords(path) : xmlWords(path);
            Tally &tally = byProducer[source.producer];
            ++tally.documents;
            ++total.documents;
            const auto check = [&](const QStringList &picked, bool cjk) {
                for (const QString &word : picked) {
                    bool found = false;
                    for (const DocumentHit &hit : searcher.search(word, 1000, 0))
                        found = found || hit.path == path;
                    for (Tally *t : { &tally, &total }) {
                        ++t->words;
                        t->found += found;
                        if (cjk) {
                            ++t->cjkWords;
                            t->cjkFound += found;
                        }
                    }
                    if (!found)
                        missed.append(source.file + QStringLiteral(": ") + word);
                }
            };
            check(sample(words.latin, kWordsPerDocument), false);
            check(sample(words.cjk, kCjkWordsPerDocument), true);
        }

        const auto percent = [](int found, int words) {
            return words == 0 ? QStringLiteral("-") : QString::number(100.0 * found / words, 'f', 1) + u'%';
        };
        qInfo("%-20s %5s %6s %6s %8s %10s", "producer", "docs", "words", "found", "recall", "CJK");
        for (auto it = byProducer.cbegin(); it != byProducer.cend(); ++it) {
            qInfo("%-20s %5d %6d %6d %8s %10s", qPrintable(it.key()), it->documents, it->words, it->found,
                qPrintable(percent(it->found, it->words)),
                qPrintable(QStringLiteral("%1/%2").arg(it->cjkFound).arg(it->cjkWords)));
        }
        qInfo("%-20s %5d %6d %6d %8s %10s", "all", total.documents, total.words, total.found,
            qPrintable(percent(total.found, total.words)),
            qPrintable(QStringLiteral("%1/%2").arg(total.cjkFound).arg(total.cjkWords)));
        for (const QString &miss : missed)
            qInfo("not found: %s", qPrintable(miss));

        QVERIFY(byProducer.size() >= 10);
        QVERIFY(total.cjkWords >= 100);
        QVERIFY2(total.found * 100 >= total.words * 99, qPrintable(percent(total.found, total.words)));
        for (auto it = byProducer.cbegin(); it != byProducer.cend(); ++it)
            QVERIFY2(it->found * 100 >= it->words * 99, qPrintable(it.key()));
    }
};

VORN_GUILESS_TEST_MAIN(tst_RealDocuments)
#include "tst_RealDocuments.moc"
