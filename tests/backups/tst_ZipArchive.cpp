#include "TestSupport.h"
#include "ZipFixture.h"

#include "backups/ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace TestSupport;

Q_DECLARE_METATYPE(QList<ZipFixture::Entry>)

namespace
{

// Every file below a folder, by relative path, with its bytes; folders end with "/".
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> out;
    const QDir base(folder);
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = base.relativeFilePath(path);
        if (info.isSymLink())
            out.insert(rel + QStringLiteral(" -> ") + info.symLinkTarget(), {});
        else if (info.isDir())
            out.insert(rel + QLatin1Char('/'), {});
        else
            out.insert(rel, readFile(path));
    }
    return out;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    auto *generator = QRandomGenerator::global();
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator->bounded(256));
    return bytes;
}

} // namespace

class TestZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void compressFolder_storesEveryEntryUnderTopFolder();
    void compressFolder_refuses_data();
    void compressFolder_refuses();
    void extract_readsInfoZipArchives_data();
    void extract_readsInfoZipArchives();
    void extract_refusesBadArchives_data();
    void extract_refusesBadArchives();
    void extract_neverOverwritesOrFollowsLinks();

private:
    // A folder laid out like an export's staging folder, under the test's root.
    QString makeSampleFolder(const QString &name);

    std::unique_ptr<IsolatedHome> m_home;
    QMap<QString, QByteArray> m_sample;
};

void TestZipArchive::init()
{
    m_home = std::make_unique<IsolatedHome>();
}

void TestZipArchive::cleanup()
{
    m_home.reset();
}

QString TestZipArchive::makeSampleFolder(const QString &name)
{
    const QString folder = m_home->root() + QLatin1Char('/') + name;
    m_sample = {
        { QStringLiteral("VornData.json"), QByteArray(R"({"items":[],"categories":["Sans catégorie"]})") },
        { QStringLiteral("attachments/"), {} },
        { QStringLiteral("attachments/été rapport.pdf"), randomBytes(300 * 1024) },
        { QStringLiteral("attachments/empty"), {} },
        { QStringLiteral("attachments/notes-1."), QByteArray("no extension\n").repeated(2000) },
        { QStringLiteral("attachments/sub/"), {} },
        { QStringLiteral("attachments/sub/.hidden"), QByteArray("h") },
    };
    for (auto it = m_sample.cbegin(); it != m_sample.cend(); ++it) {
        const QString path = folder + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/')))
            QDir().mkpath(path);
        else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            writeFile(path, it.value());
        }
    }
    return folder;
}

void TestZipArchive::compressFolder_storesEveryEntryUnderTopFolder()
{
    const QString folder = makeSampleFolder(QStringLiteral("VornExport-TOP"));
    const QString archivePath = m_home->root() + QStringLiteral("/out.vornbackup");
    QString error;
    QVERIFY2(ZipArchive::compressFolder(folder, archivePath, &error), qPrintable(error));

    // Our own reading: one entry per sub-path, under the top folder, none for the top folder.
    ZipArchive archive;
    QVERIFY2(archive.open(archivePath, &error), qPrintable(error));
    QStringList names;
    for (const ZipArchive::Entry &entry : archive.entries()) {
        names.append(entry.name);
        QCOMPARE(entry.method, quint16(0));
        const QString rel = entry.name.mid(QStringLiteral("VornExport-TOP/").size());
        QVERIFY2(m_sample.contains(rel), qPrintable(entry.name));
        QCOMPARE(entry.size, quint64(m_sample.value(rel).size()));
        QCOMPARE(entry.crc, ZipFixture::crc32(m_sample.value(rel)));
    }
    QCOMPARE(names.size(), m_sample.size());
    QVERIFY(!names.contains(QStringLiteral("VornExport-TOP/")));

    // Info-ZIP agrees: the archive tests clean and every entry is stored.
    if (!ZipFixture::haveInfoZip())
        QSKIP("zip/unzip are not installed (scripts/install-deps)");
    const ZipFixture::Run test = ZipFixture::run(QStringLiteral("unzip"), { QStringLiteral("-t"), archivePath });
    QVERIFY2(test.exitCode == 0, qPrintable(test.output));
    const QMap<QString, QString> methods = ZipFixture::zipinfoMethods(archivePath);
    QCOMPARE(methods.size(), m_sample.size());
    for (auto it = methods.cbegin(); it != methods.cend(); ++it)
        QVERIFY2(it.value() == QLatin1String("stor"), qPrintable(it.key() + QLatin1Char(' ') + it.value()));

    // And the content comes back byte for byte.
    const QString target = m_home->root() + QStringLiteral("/back");
    QVERIFY(QDir().mkpath(target));
    QVERIFY2(ZipArchive::extract(archivePath, target, &error), qPrintable(error));
    QCOMPARE(tree(target + QStringLiteral("/VornExport-TOP")), m_sample);
}

void TestZipArchive::compressFolder_refuses_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("folder missing") << "missing";
    QTest::newRow("archive path taken") << "taken";
    QTest::newRow("symbolic link inside") << "symlink";
}

void TestZipArchive::compressFolder_refuses()
{
    QFETCH(QString, situation);
    QString folder = makeSampleFolder(QStringLiteral("Top"));
    const QString archivePath = m_home->root() + QStringLiteral("/out.zip");
    if (situation == QLatin1String("missing"))
        folder += QStringLiteral("-nothing");
    if (situation == QLatin1String("taken"))
        writeFile(archivePath, "earlier");
    if (situation == QLatin1String("symlink"))
        QVERIFY(QFile::link(m_home->root(), folder + QStringLiteral("/attachments/escape")));

    QString error;
    QVERIFY(!ZipArchive::compressFolder(folder, archivePath, &error));
    QVERIFY(!error.isEmpty());
    if (situation == QLatin1String("taken"))
        QCOMPARE(readFile(archivePath), QByteArray("earlier"));
    else
        QVERIFY(!QFileInfo::exists(archivePath));
    // libzip's own temporary file does not stay behind either.
    QCOMPARE(QDir(m_home->root()).entryList({ QStringLiteral("out.zip*") }, QDir::Files | QDir::Hidden).size(),
        situation == QLatin1String("taken") ? 1 : 0);
}

void TestZipArchive::extract_readsInfoZipArchives_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("method");
    QTest::newRow("zip -r -0 (stored)") << QStringList { QStringLiteral("-0") } << "stor";
    QTest::newRow("zip -r (deflated)") << QStringList { QStringLiteral("-6") } << "defN";
}

void TestZipArchive::extract_readsInfoZipArchives()
{
    QFETCH(QStringList, options);
    QFETCH(QString, method);
    if (!ZipFixture::haveInfoZip())
        QSKIP("zip/unzip are not installed (scripts/install-deps)");
    makeSampleFolder(QStringLiteral("Top"));
    const QString archivePath = m_home->root() + QStringLiteral("/peer.zip");
    const QStringList arguments = QStringList { QStringLiteral("-q"), QStringLiteral("-r") } + options
        + QStringList { archivePath, QStringLiteral("Top") };
    const ZipFixture::Run zipped = ZipFixture::run(QStringLiteral("zip"), arguments, m_home->root());
    QVERIFY2(zipped.exitCode == 0, qPrintable(zipped.output));
    // The compressible entries really use the method this row is about.
    QCOMPARE(ZipFixture::zipinfoMethods(archivePath).value(QStringLiteral("Top/attachments/notes-1.")), method);

    const QString target = m_home->root() + QStringLiteral("/back");
    QVERIFY(QDir().mkpath(target));
    QString error;
    QVERIFY2(ZipArchive::extract(archivePath, target, &error), qPrintable(error));
    QMap<QString, QByteArray> expected = m_sample;
    QCOMPARE(tree(target + QStringLiteral("/Top")), expected);
}

void TestZipArchive::extract_refusesBadArchives_data()
{
    using namespace ZipFixture;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("escape"); // a path that a faulty extraction would write, relative to the root
    QTest::addColumn<QString>("reason"); // part of the error text
    const QString unreadable = QStringLiteral("n’est pas une archive ZIP lisible");
    const QString damaged = QStringLiteral("endommagée");
    const QString refused = QStringLiteral("refusée");

    const QByteArray good = build({ folder("Top/"), file("Top/VornData.json", QByteArray("{}").repeated(500)),
        file("Top/b.txt", QByteArray("b").repeated(1000), 8) });
    const QByteArray data = QByteArray("payload ").repeated(100);
    auto lying = [&](std::optional<quint32> crc, std::optional<quint32> size, quint16 method) {
        Entry e = file("Top/x.txt", data, method);
        e.crc = crc;
        e.size = size;
        return build({ e });
    };
    Entry link = file("Top/link", "../../escape");
    link.unixMode = 0120777u;
    Entry fifo = file("Top/fifo", {});
    fifo.unixMode = 0010644u;

    QTest::newRow("not a zip (a snapshot)") << QByteArray(R"({"items":[],"categories":[]})") << "" << unreadable;
    QTest::newRow("empty file") << QByteArray() << "" << unreadable;
    QTest::newRow("truncated") << good.left(good.size() / 2) << "" << unreadable;
    QTest::newRow("end record cut off") << good.left(good.size() - 10) << "" << unreadable;
    QTest::newRow("CRC-32 wrong, stored") << lying(0x12345678u, std::nullopt, 0) << "" << damaged;
    QTest::newRow("CRC-32 wrong, deflated") << lying(0x12345678u, std::nullopt, 8) << "" << damaged;
    QTest::newRow("size larger than data, stored")
        << lying(std::nullopt, quint32(data.size() + 10), 0) << "" << damaged;
    QTest::newRow("size smaller than data, deflated")
        << lying(std::nullopt, quint32(data.size() - 10), 8) << "" << damaged;
    QTest::newRow("duplicate names") << build({ file("Top/a", "1"), file("Top/a", "2") }) << "" << unreadable;
    QTest::newRow("../ entry") << build({ file("../escape", "x") }) << "escape" << refused;
    QTest::newRow("../ inside the path") << build({ file("Top/../../escape", "x") }) << "escape" << refused;
    QTest::newRow("absolute path") << QByteArray() << "escape" << refused; // built in the test, under its root
    QTest::newRow("backslash path") << build({ file("..\\escape", "x") }) << "" << refused;
    QTest::newRow("drive letter") << build({ file("C:/escape", "x") }) << "" << refused;
    QTest::newRow("dot component") << build({ file("./Top/x", "x") }) << "" << refused;
    QTest::newRow("symbolic link entry") << build({ folder("Top/"), link, file("Top/link/escape", "x") }) << "escape"
                                         << refused;
    QTest::newRow("special file entry") << build({ fifo }) << "" << refused;
#if !defined(Q_OS_UNIX) || defined(VORN_FORCE_PORTABLE_FALLBACK)
    // Names that Windows would turn into a stream of another file or a device.
    QTest::newRow("colon in a name") << build({ file("Top/a:b", "x") }) << "" << refused;
    QTest::newRow("device name") << build({ folder("Top/"), file("Top/nul.txt", "x") }) << "" << refused;
#endif
}

void TestZipArchive::extract_refusesBadArchives()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, escape);
    QFETCH(QString, reason);
    if (QByteArray(QTest::currentDataTag()) == "absolute path")
        bytes = ZipFixture::build(
            { ZipFixture::file(QFile::encodeName(m_home->root() + QStringLiteral("/escape")), "x") });
    const QString archivePath = m_home->root() + QStringLiteral("/bad.zip");
    writeFile(archivePath, bytes);
    const QString target = m_home->root() + QStringLiteral("/x/y");
    QVERIFY(QDir().mkpath(target));
    const QStringList before = QDir(m_home->root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    QString error;
    QVERIFY(!ZipArchive::extract(archivePath, target, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(QDir(m_home->root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QCOMPARE(QDir(m_home->root() + QStringLiteral("/x")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("y") });
    if (!escape.isEmpty()) {
        QVERIFY(!QFileInfo::exists(m_home->root() + QLatin1Char('/') + escape));
        QVERIFY(!QFileInfo::exists(m_home->root() + QStringLiteral("/x/") + escape));
    }
}

void TestZipArchive::extract_neverOverwritesOrFollowsLinks()
{
    using namespace ZipFixture;
    const QString target = m_home->root() + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(target + QStringLiteral("/Top")));
    writeFile(target + QStringLiteral("/Top/kept.txt"), "earlier");
    QVERIFY(QFile::link(m_home->root(), target + QStringLiteral("/outside")));
    const QString archivePath = m_home->root() + QStringLiteral("/a.zip");
    QString error;

    write(archivePath, { file("Top/kept.txt", "replacement") });
    QVERIFY(!ZipArchive::extract(archivePath, target, &error));
    QCOMPARE(readFile(target + QStringLiteral("/Top/kept.txt")), QByteArray("earlier"));

    write(archivePath, { file("outside/escape", "x") });
    QVERIFY(!ZipArchive::extract(archivePath, target, &error));
    QVERIFY(!QFileInfo::exists(m_home->root() + QStringLiteral("/escape")));

    write(archivePath, { file("outside", "x") });
    QVERIFY(!ZipArchive::extract(archivePath, target, &error));
    QVERIFY(QFileInfo(target + QStringLiteral("/outside")).isSymLink());
}

VORN_GUILESS_TEST_MAIN(TestZipArchive)
#include "tst_ZipArchive.moc"
