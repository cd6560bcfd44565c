// Installs the build into a temporary prefix and checks what a desktop needs to find Vorn there:
// the program, its launcher, icons, metadata, the backup file type and the licence.
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace
{

// Width and height from a PNG's IHDR chunk, or (0, 0).
QSize pngSize(const QString &path)
{
    // The first 24 bytes are enough: an 8-byte signature, the chunk's length at 8, its type at 12,
    // then the width at 16 and the height at 20.
    const QByteArray header = TestSupport::readFile(path).left(24);
    // The length test comes first, so the reads below stay inside the header. A missing, short or
    // foreign file gives a default QSize, whose sides are -1 and so match no expected icon size.
    if (header.size() < 24 || !header.startsWith("\x89PNG\r\n\x1a\n") || header.mid(12, 4) != "IHDR")
        return {};
    // PNG stores its numbers with the highest byte first. The uchar casts matter where char is
    // signed: the bytes 00 00 00 80 give 128, while a plain char 0x80 would be extended to a
    // negative number.
    auto be32 = [&](int at) {
        return int((uchar(header[at]) << 24) | (uchar(header[at + 1]) << 16) | (uchar(header[at + 2]) << 8)
            | uchar(header[at + 3]));
    };
    return { be32(16), be32(20) };
}

// Runs a program to its end and returns its exit code, or -1 when it could not start, crashed or
// took over two minutes. In the cases where the wait fails, output is left untouched.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    // Error output joins standard output, so a caller that wants silence from a tool sees its
    // warnings too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return -1;
    const QByteArray out = process.readAll();
    if (output)
        *output = out;
    // Callers mostly compare the code alone, so what the tool said is logged here for whoever
    // reads the failed test.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning("%s %s:\n%s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))), out.constData());
    // After a crash the exit code means nothing, hence -1 instead.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

// One installation serves all the tests: initTestCase makes it and works out the application id,
// and the tests then look files up by that id. Only the last test adds to the tree, when it builds
// the MIME database there.
class tst_InstallTree : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other tests, and skips them if a check fails here, so they
    // can rely on the prefix and the id being set.
    void initTestCase()
    {
        m_home = std::make_unique<TestSupport::IsolatedHome>();
        m_prefix = m_home->root() + QStringLiteral("/prefix");
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        QVERIFY(!cmake.isEmpty());
        // Copies what is already built and does not build anything itself; --prefix replaces the
        // prefix chosen when the build was configured.
        QCOMPARE(
            run(cmake,
                { QStringLiteral("--install"), QStringLiteral(VORN_BINARY_DIR), QStringLiteral("--prefix"), m_prefix }),
            0);
        // The id is read from the launcher's file name, so there must be exactly one launcher. For
        // example, a.b.Vorn.desktop gives a.b.Vorn, whose two dots are the fewest accepted below.
        const QStringList entries
            = QDir(m_prefix + QStringLiteral("/share/applications")).entryList({ QStringLiteral("*.desktop") });
        QCOMPARE(entries.size(), 1);
        m_appId = entries.first().chopped(int(qstrlen(".desktop")));
        QVERIFY2(m_appId.count(QLatin1Char('.')) >= 2, qPrintable(m_appId)); // reverse-DNS
    }

    void installedFiles_data()
    {
        // In the rows, %1 stands for the application id, which the test itself fills in.
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << QStringLiteral("bin/vorn");
        QTest::newRow("metainfo") << QStringLiteral("share/metainfo/%1.metainfo.xml");
        QTest::newRow("mime type") << QStringLiteral("share/mime/packages/%1.xml");
        QTest::newRow("scalable icon") << QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg");
        QTest::newRow("GNOME search provider")
            << QStringLiteral("share/gnome-shell/search-providers/%1.search-provider.ini");
        QTest::newRow("KRunner runner") << QStringLiteral("share/krunner/dbusplugins/%1.desktop");
        QTest::newRow("D-Bus service") << QStringLiteral("share/dbus-1/services/%1.SearchProvider.service");
        // The licence rows exist only when the source tree has a LICENSE two folders above the
        // test data; otherwise nothing is asked of the installed documents.
        if (QFileInfo::exists(QStringLiteral(VORN_TEST_DATA_DIR "/../../LICENSE"))) {
            QTest::newRow("licence") << QStringLiteral("share/doc/vorn/LICENSE");
            QTest::newRow("copyright") << QStringLiteral("share/doc/vorn/copyright");
        }
    }
    void installedFiles()
    {
        QFETCH(QString, path);
        // Paths without %1 skip arg(), which would log a warning about the missing marker.
        const QFileInfo info(
            m_prefix + QLatin1Char('/') + (path.contains(QLatin1String("%1")) ? path.arg(m_appId) : path));
        QVERIFY2(info.isFile() && info.size() > 0, qPrintable(info.filePath()));
        if (path.startsWith(QLatin1String("bin/")))
            QVERIFY(info.isExecutable());
    }

    void pngIcons_haveTheirSize_data()
    {
        QTest::addColumn<int>("size");
        for (int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 })
            QTest::addRow("%d", size) << size;
    }
    void pngIcons_haveTheirSize()
    {
        QFETCH(int, size);
        // One arg(size) fills both %2 markers, so 48 gives the folder 48x48.
        const QString path
            = QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/%3.png").arg(m_prefix).arg(size).arg(m_appId);
        // Compares the picture's real size with its folder's, which catches an icon installed
        // under the wrong size.
        QCOMPARE(pngSize(path), QSize(size, size));
    }

    void desktopEntry_launchesVornWithAFileOrALinkAndHandlesBackupsAndVornLinks()
    {
        const QString entry = QString::fromUtf8(
            TestSupport::readFile(QStringLiteral("%1/share/applications/%2.desktop").arg(m_prefix, m_appId)));
        // Finds the first line that starts with exactly "key=", so Name does not pick up
        // GenericName= or Name[fr]=. A missing key gives an empty string, which fails the checks
        // below.
        auto value = [&](const QString &key) {
            const QRegularExpression re(QStringLiteral("^%1=(.*)$").arg(key), QRegularExpression::MultilineOption);
            return re.match(entry).captured(1);
        };
        QCOMPARE(value(QStringLiteral("Name")), QStringLiteral("Vorn"));
        // One URL: a backup (a path or a file: URL) or a vorn: link.
        QCOMPARE(value(QStringLiteral("Exec")), QStringLiteral("vorn %u"));
        QCOMPARE(value(QStringLiteral("Icon")), m_appId);
        // Splitting first compares whole types, so a longer type that merely contains this one
        // does not count.
        QVERIFY(value(QStringLiteral("MimeType"))
                    .split(QLatin1Char(';'))
                    .contains(QStringLiteral("application/x-vornbackup")));
        QVERIFY(value(QStringLiteral("MimeType"))
                    .split(QLatin1Char(';'))
                    .contains(QStringLiteral("x-scheme-handler/vorn")));
        QVERIFY(!value(QStringLiteral("Comment")).isEmpty());
    }

    // The desktop's search: each file names the same bus name and object, and D-Bus starts the
    // installed program's answering part.
    void searchProviderFiles_agreeAndStartTheInstalledProgram()
    {
        const auto read = [this](const QString &path) {
            return QString::fromUtf8(TestSupport::readFile(m_prefix + QStringLiteral("/share/") + path.arg(m_appId)));
        };
        const QString service = m_appId + QStringLiteral(".SearchProvider");
        // The object path is the bus name with slashes: a.b.Vorn gives /a/b/Vorn/SearchProvider.
        // The id is copied first because replace() changes the string it is called on.
        const QString path = QLatin1Char('/') + QString(m_appId).replace(QLatin1Char('.'), QLatin1Char('/'))
            + QStringLiteral("/SearchProvider");
        const QString gnome = read(QStringLiteral("gnome-shell/search-providers/%1.search-provider.ini"));
        // The newline added to each expected line stops a longer value from passing: Version=20 is
        // not taken for Version=2.
        for (const QString &line :
            { QStringLiteral("DesktopId=%1.desktop").arg(m_appId), QStringLiteral("BusName=") + service,
                QStringLiteral("ObjectPath=") + path, QStringLiteral("Version=2") })
            QVERIFY2(gnome.contains(line + QLatin1Char('\n')), qPrintable(gnome));
        const QString runner = read(QStringLiteral("krunner/dbusplugins/%1.desktop"));
        for (const QString &line :
            { QStringLiteral("X-Plasma-API=DBus"), QStringLiteral("X-Plasma-DBusRunner-Service=") + service,
                QStringLiteral("X-Plasma-DBusRunner-Path=") + path })
            QVERIFY2(runner.contains(line + QLatin1Char('\n')), qPrintable(runner));
        const QString activation = read(QStringLiteral("dbus-1/services/%1.SearchProvider.service"));
        // The Exec line checked next must hold the full path under the prefix given at
        // installation, so that D-Bus starts this copy of the program.
        QVERIFY2(activation.contains(QStringLiteral("Name=") + service + QLatin1Char('\n')), qPrintable(activation));
        QVERIFY2(activation.contains(QStringLiteral("Exec=%1/bin/vorn --search-provider\n").arg(m_prefix)),
            qPrintable(activation));
    }

    // Every desktop entry installed, as desktops read them.
    void desktopEntries_passDesktopFileValidate()
    {
        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validate.isEmpty())
            QSKIP("desktop-file-validate is not installed (Debian's desktop-file-utils)");
        // Searches subfolders as well, since the KRunner entry lies outside share/applications.
        QDirIterator it(m_prefix + QStringLiteral("/share"), { QStringLiteral("*.desktop") }, QDir::Files,
            QDirIterator::Subdirectories);
        int entries = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QByteArray output;
            // Any output fails the test even with exit code 0, so mere warnings count.
            QVERIFY2(run(validate, { path }, &output) == 0 && output.trimmed().isEmpty(),
                qPrintable(path + QLatin1Char('\n') + QString::fromUtf8(output)));
            ++entries;
        }
        // Without this, a tree with no entries would pass unchecked.
        QVERIFY(entries >= 1);
    }

    // The launcher, metadata and icons agree with each other, as software centres check them.
    void installTree_passesAppStreamValidation()
    {
        const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        if (appstream.isEmpty())
            QSKIP("appstreamcli is not installed");
        // With --no-net the result does not depend on links in the metadata being reachable.
        QCOMPARE(run(appstream, { QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_prefix }), 0);
    }

    void backupFiles_areRecognisedAsTheirOwnType()
    {
        const QString updater = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
        if (updater.isEmpty())
            QSKIP("update-mime-database is not installed");
        // Compiles the installed package file into the database that lookups use.
        QCOMPARE(run(updater, { m_prefix + QStringLiteral("/share/mime") }), 0);
        // First use of the MIME database in this process, so it reads the installed tree.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_prefix + QStringLiteral("/share:/usr/share")));
        QMimeDatabase db;
        // MatchExtension goes by the name alone, so the file need not exist. The capitals check
        // that the suffix is recognised whatever its case.
        const QMimeType type
            = db.mimeTypeForFile(QStringLiteral("Sauvegarde 2024.VornBackup"), QMimeDatabase::MatchExtension);
        QCOMPARE(type.name(), QStringLiteral("application/x-vornbackup"));
        QVERIFY(type.inherits(QStringLiteral("application/octet-stream")));
        QCOMPARE(db.mimeTypeForName(QStringLiteral("application/x-vornbackup")).suffixes(),
            QStringList { QStringLiteral("vornbackup") });
    }

private:
    // Owns the folder that holds the prefix, so it has to last as long as the tests do.
    std::unique_ptr<TestSupport::IsolatedHome> m_home;
    QString m_prefix;
    QString m_appId;
};

VORN_GUILESS_TEST_MAIN(tst_InstallTree)
#include "tst_InstallTree.moc"
