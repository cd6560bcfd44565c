// An export read by a real peer: Debian's buku imports it into an empty database of its own,
// in an isolated home, and prints back every bookmark.
#include "TestSupport.h"
#include "bookmarks/BookmarkFile.h"
#include "records/NotesConversion.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

using namespace TestSupport;

namespace
{

// Empty notes leave the item's optional unset instead of storing empty HTML, and the test relies
// on that to know which items have a description to look for.
LinkItem fiche(const QString &title, const QString &path, const QString &category, const QString &notes = {})
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = path;
    item.category = category;
    item.createdAt = Timestamp::fromReferenceSeconds(700'000'000.0);
    if (!notes.isEmpty())
        item.notes = notesToHTML(notes);
    return item;
}

} // namespace

class TestBukuPeer : public QObject
{
    Q_OBJECT

private slots:
    void exportImportsIntoBuku();

private:
    // Gives the standard output, or nullopt if the program did not start, ran past two minutes,
    // crashed or returned a code other than 0. An empty output is therefore still a success.
    std::optional<QString> runBuku(const QString &home, const QStringList &arguments);
};

std::optional<QString> TestBukuPeer::runBuku(const QString &home, const QStringList &arguments)
{
    QProcess buku;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables point into the isolated home, so the user's own bookmark database is neither
    // read nor changed. The rest of the environment is kept, PATH included.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("PYTHONWARNINGS"), QStringLiteral("ignore"));
    buku.setProcessEnvironment(environment);
    // A question from the program meets the end of its input at once instead of blocking the test.
    buku.setStandardInputFile(QProcess::nullDevice());
    buku.start(QStringLiteral("buku"), QStringList { QStringLiteral("--nostdin") } + arguments);
    if (!buku.waitForFinished(120000) || buku.exitStatus() != QProcess::NormalExit || buku.exitCode() != 0) {
        qWarning() << buku.readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(buku.readAllStandardOutput());
}

void TestBukuPeer::exportImportsIntoBuku()
{
    if (QStandardPaths::findExecutable(QStringLiteral("buku")).isEmpty())
        QSKIP("buku n’est pas installé (scripts/install-deps l’installe) : l’export n’est pas essayé dans un pair.");
    IsolatedHome home;
    // Between them the items cover characters that HTML must escape in title, address and notes, a
    // folder within a folder, and the fallback category.
    const QList<LinkItem> items {
        fiche(QStringLiteral("Accueil « été » & <co>"), QStringLiteral("https://example.com/?a=1&b=2"),
            QStringLiteral("Travail"), QStringLiteral("Une note <importante> & utile")),
        fiche(QStringLiteral("Profond"), QStringLiteral("https://deep.example/path"),
            QStringLiteral("Travail / Projets")),
        fiche(QStringLiteral("Seul"), QStringLiteral("https://seul.example/"), fallbackCategory()),
    };
    const QString file = home.root() + QStringLiteral("/export.html");
    QVERIFY(BookmarkFile::write(
        file, items, { fallbackCategory(), QStringLiteral("Travail"), QStringLiteral("Travail / Projets") }));

    const QString bukuHome = home.root() + QStringLiteral("/buku");
    QVERIFY(QDir().mkpath(bukuHome));
    // Both runs get the same home, so the second prints the database that the first one filled.
    QVERIFY(runBuku(bukuHome, { QStringLiteral("--tacit"), QStringLiteral("--import"), file }).has_value());
    // Colours are turned off because their escape codes would break the text comparisons below. A
    // failed run becomes an empty string, which the next check rejects.
    const QString printed = runBuku(bukuHome, { QStringLiteral("--nc"), QStringLiteral("-p") }).value_or(QString());
    QVERIFY(!printed.isEmpty());

    // Each bookmark: "N. title", "   > url", "   + description", "   # tags".
    const QStringList blocks = printed.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    QCOMPARE(blocks.size(), items.size());
    for (const LinkItem &item : items) {
        const auto found = std::find_if(blocks.cbegin(), blocks.cend(), [&item](const QString &block) {
            return block.contains(QStringLiteral("> ") + item.path + QLatin1Char('\n'))
                || block.endsWith(QStringLiteral("> ") + item.path);
        });
        QVERIFY2(found != blocks.cend(), qPrintable(item.path + QStringLiteral(" not in:\n") + printed));
        const QStringList lines = found->split(QLatin1Char('\n'));
        QVERIFY2(lines.first().endsWith(QStringLiteral(". ") + item.title), qPrintable(lines.first()));
        if (item.notes)
            QVERIFY2(found->contains(QStringLiteral("+ ") + htmlToEditableText(*item.notes)), qPrintable(*found));
        // buku names the folders as tags, in lower case.
        const QString folder = item.category.split(QStringLiteral(" / ")).last().toLower();
        // Only the innermost folder is looked for: "Travail / Projets" is searched as "projets".
        QVERIFY2(found->contains(QStringLiteral("# ")) && found->contains(folder), qPrintable(*found));
    }
}

VORN_GUILESS_TEST_MAIN(TestBukuPeer)
#include "tst_BukuPeer_slow.moc"
