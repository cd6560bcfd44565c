#include "TestSupport.h"

#include "backups/WorkFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace
{

void makeOld(const QString &folder)
{
    std::error_code error;
    const std::filesystem::path path = QFileInfo(folder).filesystemAbsoluteFilePath();
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1), error);
    QVERIFY(!error);
}

} // namespace

// Staging folders: made private, removed when done, and cleared at the next start when a kill
// left them, but never while a running Vorn works in them, and never a folder of anyone else.
class TestWorkFolder : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void lifetime_privateFolderGoneAfterUse();
    void removeAbandoned_onlyFoldersOfDeadVorns();
    void removeTree_deepLongPathsAndLinks();

private:
    QStringList temp() const
    {
        return QDir(m_home->tempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    std::unique_ptr<IsolatedHome> m_home;
};

void TestWorkFolder::lifetime_privateFolderGoneAfterUse()
{
    QString path;
    {
        const WorkFolder folder(WorkFolder::importPrefix);
        path = folder.path();
        QVERIFY2(!path.isEmpty(), qPrintable(folder.error()));
        QVERIFY(!(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther)));
        writeFile(path + QStringLiteral("/VornData.json"), "{}");
        // A running Vorn's folder is left alone, even by a start of another Vorn.
        QCOMPARE(WorkFolder::removeAbandoned(), 0);
        QVERIFY(QFileInfo(path).isDir());
    }
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(temp(), QStringList());
}

void TestWorkFolder::removeAbandoned_onlyFoldersOfDeadVorns()
{
    const QString tmp = m_home->tempDir() + QLatin1Char('/');
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const QString killed = tmp + QStringLiteral("VornExport-") + id;
    const QString oldWithoutLock = tmp + QStringLiteral("VornImport-") + id;
    const QString fresh = tmp + QStringLiteral("VornImport-1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    QVERIFY(QDir().mkpath(killed + QStringLiteral("/attachments")));
    writeFile(killed + QStringLiteral("/attachments/doc.pdf"), "staged");
    // The lock file of a process that is gone, as a kill leaves it: nobody holds it any more.
    writeFile(killed + QStringLiteral(".lock"), "");
    // And a lock whose folder went before a kill.
    writeFile(tmp + QStringLiteral("VornImport-6FA459EA-EE8A-3CA4-894E-DB77E160355E.lock"), "");
    QVERIFY(QDir().mkpath(oldWithoutLock));
    makeOld(oldWithoutLock);
    QVERIFY(QDir().mkpath(fresh)); // no lock at all, however new: its owner is gone
    const QStringList others { QStringLiteral("VornExport-notes"),
        QStringLiteral("VornImport-0f8fad5b-d9cb-469f-a165-70867728950e"),
        QStringLiteral("VornExport-") + id + QStringLiteral("-copie"), QStringLiteral("autre") };
    for (const QString &name : others) {
        QVERIFY(QDir().mkpath(tmp + name));
        makeOld(tmp + name);
    }

    QCOMPARE(WorkFolder::removeAbandoned(), 3);
    QStringList expected = others;
    expected.sort();
    QCOMPARE(temp(), expected);
}

void TestWorkFolder::removeTree_deepLongPathsAndLinks()
{
#ifndef Q_OS_UNIX
    QSKIP("paths beyond the system's limit are built through descriptors here");
#else
    const QString root = m_home->tempDir() + QStringLiteral("/VornImport-deep");
    QVERIFY(QDir().mkpath(root));
    // 60 levels of 100-character names: 6,000 characters, beyond what one path may hold.
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    const QByteArray name(100, 'n');
    for (int level = 0; level < 60; ++level) {
        QCOMPARE(::mkdirat(fd, name.constData(), 0700), 0);
        const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        QVERIFY(child >= 0);
        fd = child;
    }
    const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0600);
    QVERIFY(file >= 0);
    ::close(file);
    ::close(fd);
    // A link inside points at a folder of the user's; it goes, what it points at stays.
    const QString precious = m_home->makeFile(QStringLiteral("precious/keep.txt"), "keep me");
    QVERIFY(QFile::link(QFileInfo(precious).absolutePath(), root + QStringLiteral("/link")));

    QVERIFY(Paths::removeTree(root));
    QVERIFY(!QFileInfo::exists(root));
    QCOMPARE(readFile(precious), QByteArray("keep me"));
#endif
}

VORN_GUILESS_TEST_MAIN(TestWorkFolder)
#include "tst_WorkFolder.moc"
