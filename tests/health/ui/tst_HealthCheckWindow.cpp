/*
 * Drives the health check window as a user would, on a small collection with one or two problems
 * of each local kind. init() builds the store and the files, openWindow() shows the window and
 * waits for its checks, and the tests then select a finding and trigger an action by its caption.
 * Questions are answered by a scripted prompter whose answers are queued before the action runs.
 * state() and treeOf() capture what is on disk, which is how the tests tell that a declined action
 * changed nothing and a confirmed one changed only its target.
 */
#include "WidgetTestSupport.h"

#include "health/HealthMarks.h"
#include "health/ui/HealthCheckWindow.h"
#include "health/ui/HealthFindingsModel.h"
#include "mainwindow/ui/ItemListModel.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"

#include <QAccessible>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace TestSupport;
using Health::Group;

namespace
{

} // namespace

// The window on a crafted collection: every group found, every action asking before it
// changes anything, and closing midway changing nothing.
class TestHealthCheckWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opens_findsEachGroupAndMarksFiches();
    void actions_askFirstThenChange();
    void deleteCopies_removesOnlyTheOfferedFiles();
    void closeMidway_changesNothing();

private:
    std::unique_ptr<HealthCheckWindow> openWindow();
    // Answers the next question with `answer`, runs the action, and tells whether the store
    // and the attachments folder changed.
    bool run(HealthCheckWindow &window, const QString &action, int answer);
    QByteArray state();

    // Declared before the services so that it outlives them; cleanup() keeps the same order by
    // hand.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    // Ids the window asked to have shown, filled by the callback given in openWindow().
    QList<QUuid> m_shown;
    // Copies of the fiches as init() built them. They don't follow the store, so the tests use
    // their ids to look up the current fiche and their other fields as the earlier values.
    LinkItem m_gone, m_withMissingCopy, m_duplicateA, m_duplicateB, m_web;
    // The names sort in this order, and the tests count on m_orphan being the first unattached
    // copy offered.
    QString m_orphan, m_secondOrphan;
};

void TestHealthCheckWindow::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = std::make_unique<WindowServices>();
    // The test object is shared by all test functions, so ids recorded by an earlier one must go.
    m_shown.clear();
    LinkStore &store = m_app->store();
    const QString folder = store.folder().attachmentsFolder();
    // The first copy makes the attachments folder; these files are put there by hand.
    QVERIFY(QDir().mkpath(folder));
    m_orphan = QDir(folder).filePath(QStringLiteral("orpheline.txt"));
    writeFile(m_orphan, "o");
    m_secondOrphan = QDir(folder).filePath(QStringLiteral("zz-seconde.txt"));
    writeFile(m_secondOrphan, "s");
    m_gone = makeFiche(QStringLiteral("Partie"), LinkKind::file, m_home->root() + QStringLiteral("/absent.pdf"));
    m_withMissingCopy = makeFiche(QStringLiteral("Sans copie"), LinkKind::url, QStringLiteral("https://c.example/"));
    // The copy lies in the attachments folder by its path but is never written, which makes it a
    // missing one.
    m_withMissingCopy.attachments = { { QUuid::createUuid(), QStringLiteral("perdue.txt"),
        QDir(folder).filePath(QStringLiteral("perdue.txt")) } };
    // "Inconnue" is not in the category list given below, so this fiche is both a duplicate and
    // the source of the unknown category.
    m_duplicateA = makeFiche(
        QStringLiteral("Doublon A"), LinkKind::url, QStringLiteral("https://d.example/"), QStringLiteral("Inconnue"));
    m_duplicateA.notes = notesToHTML(QStringLiteral("note A"));
    // Differs from A in case and final slash only, so the two addresses are equal once normalised.
    m_duplicateB = makeFiche(QStringLiteral("Doublon B"), LinkKind::url, QStringLiteral("HTTPS://D.example"));
    m_duplicateB.notes = notesToHTML(QStringLiteral("note B"));
    m_web = makeFiche(QStringLiteral("Site"), LinkKind::url, QStringLiteral("https://e.example/"));
    // The order counts: the tests refer to m_gone as row 0 and m_web as row 4, and expect A before
    // B in the duplicate.
    store.replaceAll(
        { m_gone, m_withMissingCopy, m_duplicateA, m_duplicateB, m_web }, { fallbackCategory() }, std::nullopt);
}

// A leftover answer means an action asked fewer questions than the test expected. This is checked
// first, since the prompter goes away with the services. No window may still be visible at the
// end.
void TestHealthCheckWindow::cleanup()
{
    QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
    m_app.reset();
    m_home.reset();
    QVERIFY(visibleTopLevels().isEmpty());
}

std::unique_ptr<HealthCheckWindow> TestHealthCheckWindow::openWindow()
{
    auto window = std::make_unique<HealthCheckWindow>(m_app->store(), m_app->healthMarks(), m_app->prompter(),
        m_app->workspace(), [this](const QUuid &id) { m_shown.append(id); });
    // Set up before show(), so that checks which end early are still counted.
    QSignalSpy finished(window.get(), &HealthCheckWindow::localChecksFinished);
    window->show();
    // The QTRY macros leave the function with a bare return on failure, which does not compile in
    // a function that returns a value; the lambda takes that return. After a timeout the failure
    // is recorded, but the window is still handed back.
    if (finished.isEmpty())
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000); }();
    return window;
}

// Flushes first, since a change still waiting to be written would go unnoticed; the lambda is
// there because QVERIFY returns nothing. Of the folder it takes only the names of visible files at
// the top level: a changed content or a sub-folder does not show here, which is what treeOf() is
// for.
QByteArray TestHealthCheckWindow::state()
{
    // The data file once every change is written, and the copies once it no longer names them.
    [this] { QVERIFY(m_app->store().flush()); }();
    QByteArray out = readFile(m_home->dataFile());
    const QStringList names = QDir(m_app->store().folder().attachmentsFolder()).entryList(QDir::Files);
    return out + names.join(QLatin1Char('|')).toUtf8();
}

bool TestHealthCheckWindow::run(HealthCheckWindow &window, const QString &action, int answer)
{
    // Taking the state also writes out earlier changes, so the comparison covers this action
    // alone.
    const QByteArray before = state();
    // Queued before the trigger, because the question comes up while the action runs. In these
    // tests 0 confirms, 1 declines and -1 picks nothing from a list.
    m_app->prompter().answerButton(answer);
    window.trigger(action);
    return state() != before;
}

void TestHealthCheckWindow::opens_findsEachGroupAndMarksFiches()
{
    auto window = openWindow();
    HealthFindingsModel *model = window->model();
    // One, one, two, one and one: the six problems the status line announces further down.
    QCOMPARE(model->count(Group::missingTarget), 1);
    QCOMPARE(model->count(Group::missingCopy), 1);
    QCOMPARE(model->count(Group::unattachedCopy), 2);
    QCOMPARE(model->count(Group::duplicate), 1);
    QCOMPARE(model->count(Group::unknownCategory), 1);
    QCOMPARE(model->groupIndex(Group::missingTarget).data().toString(), QStringLiteral("Cibles introuvables (1)"));
    // A group that was not checked says so instead of showing a zero, which would read as "none
    // found".
    QCOMPARE(model->groupIndex(Group::deadLink).data().toString(), QStringLiteral("Liens morts (non vérifiés)"));
    QCOMPARE(model->groupIndex(Group::unattachedCopy).data().toString(), QStringLiteral("Copies sans fiche (2)"));
    // A screen reader reads the outcome, not a fixed caption.
    const QString status = window->statusLabel()->text();
    QCOMPARE(status, QStringLiteral("Problèmes trouvés : 6."));
    QCOMPARE(QAccessible::queryAccessibleInterface(window->statusLabel())->text(QAccessible::Name), status);

    HealthMarks &marks = m_app->healthMarks();
    QVERIFY(marks.isMarked(m_gone.id));
    // Fiches of a duplicate are marked too, not just those with a missing file; m_web has no
    // problem and stays unmarked.
    QVERIFY(marks.isMarked(m_duplicateA.id));
    QVERIFY(!marks.isMarked(m_web.id));
    ItemListModel list;
    list.setHealthMarks(&marks);
    // The second argument picks rows of the collection: list row 0 is m_gone and list row 1 is
    // m_web, the fifth fiche.
    list.setRows(m_app->store().items(), { 0, 4 });
    QVERIFY(list.index(0).data(ItemListModel::ProblemRole).toString().startsWith(QStringLiteral("Cible introuvable")));
    QVERIFY(list.index(1).data(ItemListModel::ProblemRole).toString().isEmpty());

    // Each group shows its own actions only.
    window->selectFinding(Group::unattachedCopy, 0);
    // isVisibleTo() asks whether the button would show within its window, so the answer does not
    // depend on the window being on screen.
    QVERIFY(window->actionButton(QStringLiteral("Supprimer"))->isVisibleTo(window.get()));
    QVERIFY(!window->actionButton(QStringLiteral("Fusionner…"))->isVisibleTo(window.get()));
    window->selectFinding(Group::missingTarget, 0);
    window->trigger(QStringLiteral("Afficher la fiche"));
    QCOMPARE(m_shown, QList<QUuid> { m_gone.id });
    window->close();
}

void TestHealthCheckWindow::actions_askFirstThenChange()
{
    auto window = openWindow();
    LinkStore &store = m_app->store();

    // Choose a new location: the file panel is the question.
    const QString moved = m_home->makeFile(QStringLiteral("déplacé.pdf"));
    window->selectFinding(Group::missingTarget, 0);
    // No file chosen stands for a cancelled panel: the fiche must keep its path.
    m_app->prompter().answerFile(std::nullopt);
    window->trigger(QStringLiteral("Choisir le nouvel emplacement…"));
    QCOMPARE(store.item(m_gone.id)->path, m_gone.path);
    m_app->prompter().answerFile(moved);
    window->trigger(QStringLiteral("Choisir le nouvel emplacement…"));
    QCOMPARE(store.item(m_gone.id)->path, moved);
    // The repaired finding leaves the list and the fiche loses its mark, without the test starting
    // another check.
    QCOMPARE(window->model()->count(Group::missingTarget), 0);
    QVERIFY(!m_app->healthMarks().isMarked(m_gone.id));

    window->selectFinding(Group::missingCopy, 0);
    // Each action is tried twice: declined, where nothing on disk may differ, then confirmed.
    QVERIFY(!run(*window, QStringLiteral("Retirer de la fiche"), 1));
    QVERIFY(run(*window, QStringLiteral("Retirer de la fiche"), 0));
    QVERIFY(store.item(m_withMissingCopy.id)->attachments.isEmpty());

    // Unattached copies: attach the first to a fiche chosen in a list, delete the second.
    window->selectFinding(Group::unattachedCopy, 0);
    QVERIFY(!run(*window, QStringLiteral("Rattacher à une fiche…"), -1));
    // 4 is the place of m_web in the list of fiches, which follows the order of the collection.
    QVERIFY(run(*window, QStringLiteral("Rattacher à une fiche…"), 4));
    QCOMPARE(m_app->prompter().shown().last().kind, QStringLiteral("choose"));
    QCOMPARE(store.item(m_web.id)->attachments.size(), 1);
    QCOMPARE(store.item(m_web.id)->attachments[0].filePath, m_orphan);
    // The first copy is attached and no longer offered, so row 0 is now the second one.
    window->selectFinding(Group::unattachedCopy, 0);
    window->trigger(QStringLiteral("Afficher dans le gestionnaire de fichiers"));
    QCOMPARE(m_app->workspace().revealed, QStringList { m_secondOrphan });
    QVERIFY(!run(*window, QStringLiteral("Supprimer"), 1));
    QVERIFY(QFileInfo::exists(m_secondOrphan));
    QVERIFY(run(*window, QStringLiteral("Supprimer"), 0));
    QVERIFY(!QFileInfo::exists(m_secondOrphan));
    // The attached copy must outlive the deletion of its neighbour.
    QVERIFY(QFileInfo::exists(m_orphan));
    QCOMPARE(window->model()->count(Group::unattachedCopy), 0);

    // Merge: the fiche to keep is chosen, then the merge confirmed.
    window->selectFinding(Group::duplicate, 0);
    // A merge asks two questions, and the answers are used in the order they are queued. This one
    // chooses the second fiche, B, as the one to keep; the one queued by run() then declines or
    // confirms.
    m_app->prompter().answerButton(1);
    QVERIFY(!run(*window, QStringLiteral("Fusionner…"), 1));
    QCOMPARE(store.items().size(), 5);
    m_app->prompter().answerButton(1);
    QVERIFY(run(*window, QStringLiteral("Fusionner…"), 0));
    QCOMPARE(store.items().size(), 4);
    // A goes because B was chosen, and B's note comes first for the same reason. Keeping the first
    // fiche regardless of the choice would fail here.
    QVERIFY(!store.item(m_duplicateA.id));
    QCOMPARE(htmlToEditableText(*store.item(m_duplicateB.id)->notes), QStringLiteral("note B\n\nnote A"));

    // The fiche that brought this category in was merged into B just above; what is checked is
    // that the name joins the category list.
    window->selectFinding(Group::unknownCategory, 0);
    QVERIFY(!run(*window, QStringLiteral("Ajouter à la liste"), 1));
    QVERIFY(run(*window, QStringLiteral("Ajouter à la liste"), 0));
    QVERIFY(store.categories().contains(QStringLiteral("Inconnue")));
    window->close();
}

// Everything below a folder, links as links (with their target), files with their content.
QMap<QString, QByteArray> treeOf(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    // Hidden brings in names such as .versions, and System brings in broken links and the FIFO.
    // Links to folders are listed but not entered, since FollowSymlinks is not set.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(folder).relativeFilePath(path);
        // Links are tested first: isDir() and isFile() follow a link and would describe its target
        // instead.
        if (info.isSymLink())
            tree.insert(name, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            tree.insert(name + QLatin1Char('/'), {});
        else
            tree.insert(name, info.isFile() ? readFile(path) : QByteArray("(special)"));
    }
    return tree;
}

// The sub-folders a user keeps in the attachments folder (one holds a copy an attachment names),
// links and a FIFO are never offered under "Copies sans fiche"; deleting every copy offered,
// each question answered, removes those files and nothing else.
void TestHealthCheckWindow::deleteCopies_removesOnlyTheOfferedFiles()
{
    LinkStore &store = m_app->store();
    const QString folder = store.folder().attachmentsFolder();
    const QString outside = m_home->makeFile(QStringLiteral("ailleurs/précieux.pdf"), "précieux");
    // Hides the helper of the same name to create the parent folders first; the files below lie in
    // sub-folders that don't exist yet.
    const auto writeFile = [](const QString &path, const QByteArray &content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        TestSupport::writeFile(path, content);
    };
    writeFile(QDir(folder).filePath(QStringLiteral("archives 2023/relevé janvier.pdf")), "relevé");
    writeFile(QDir(folder).filePath(QStringLiteral("archives 2023/trimestre 1/bilan.txt")), "bilan");
    writeFile(QDir(folder).filePath(QStringLiteral(".versions/facture-été.pdf.1")), "version 1");
    const QString filed = QDir(folder).filePath(QStringLiteral("classées/facture-été.pdf"));
    writeFile(filed, "facture classée");
    // Links of four kinds: to a file outside, to a folder outside, to a sub-folder inside, and to
    // nothing. Following one of the first two while deleting would reach files beyond the
    // attachments folder.
    QVERIFY(QFile::link(outside, QDir(folder).filePath(QStringLiteral("lien.pdf"))));
    QVERIFY(QFile::link(QFileInfo(outside).absolutePath(), QDir(folder).filePath(QStringLiteral("lien-dossier"))));
    QVERIFY(QFile::link(
        QDir(folder).filePath(QStringLiteral("classées")), QDir(folder).filePath(QStringLiteral("raccourci"))));
    QVERIFY(QFile::link(
        m_home->root() + QStringLiteral("/nulle-part"), QDir(folder).filePath(QStringLiteral("brisé.pdf"))));
    // mkfifo() returns 0 on success. It needs the path as the file system stores it, hence
    // encodeName().
    QCOMPARE(::mkfifo(QFile::encodeName(QDir(folder).filePath(QStringLiteral("tube"))).constData(), 0600), 0);
    LinkItem web = *store.item(m_web.id);
    // Gives m_web a copy that lies in a sub-folder; it must not be reported as missing, offered
    // for deletion or touched.
    web.attachments = { { QUuid::createUuid(), QStringLiteral("facture-été.pdf"), filed } };
    store.replaceAll(
        { m_gone, m_withMissingCopy, m_duplicateA, m_duplicateB, web }, { fallbackCategory() }, std::nullopt);
    // Written before the tree is recorded, so that nothing pending alters the folder between the
    // two readings.
    QVERIFY(store.flush());
    QMap<QString, QByteArray> kept = treeOf(folder);
    // The expected end state is the present tree without the two copies to be offered. remove()
    // returns how many entries it took out, so this also proves that both files were there at the
    // start.
    QVERIFY(kept.remove(QStringLiteral("orpheline.txt")) == 1 && kept.remove(QStringLiteral("zz-seconde.txt")) == 1);

    auto window = openWindow();
    QCOMPARE(window->model()->count(Group::unattachedCopy), 2);
    // Row 0 both times: after the first deletion the second copy has moved up.
    for (int round = 0; round < 2; ++round) {
        window->selectFinding(Group::unattachedCopy, 0);
        QVERIFY(run(*window, QStringLiteral("Supprimer"), 0));
        const ScriptedPrompter::Shown &asked = m_app->prompter().shown().last();
        QCOMPARE(asked.text,
            QStringLiteral("Aucune fiche ne nomme ce fichier du dossier des pièces jointes. Il sera "
                           "supprimé définitivement."));
    }
    QCOMPARE(window->model()->count(Group::unattachedCopy), 0);
    // Compares names, link targets and contents of the whole folder, hidden entries included, so a
    // file lost, added or altered would show.
    QCOMPARE(treeOf(folder), kept);
    QCOMPARE(readFile(outside), QByteArray("précieux"));
    QCOMPARE(readFile(store.item(m_web.id)->attachments.first().filePath), QByteArray("facture classée"));
    // A second check offers nothing more.
    window->close();
    // The new window is built before the assignment deletes the old one, which is why the old one
    // is closed first.
    window = openWindow();
    QCOMPARE(window->model()->count(Group::unattachedCopy), 0);
    window->close();
}

void TestHealthCheckWindow::closeMidway_changesNothing()
{
    // Enough fiches that the check is still under way when the window closes.
    QList<LinkItem> items = m_app->store().items();
    for (int i = 0; i < 20000; ++i)
        items.append(makeFiche(QString::number(i), LinkKind::file, m_home->root() + QStringLiteral("/f%1").arg(i)));
    m_app->store().replaceAll(items, m_app->store().categories(), std::nullopt);
    // Taken after the replacement has been flushed, so the 20000 fiches are part of the starting
    // state.
    const QByteArray before = state();
    // Built here and not through openWindow(), which would wait for the checks to finish.
    auto window = std::make_unique<HealthCheckWindow>(
        m_app->store(), m_app->healthMarks(), m_app->prompter(), m_app->workspace(), [](const QUuid &) {});
    QSignalSpy finished(window.get(), &HealthCheckWindow::localChecksFinished);
    window->show();
    window->close();
    window.reset();
    // Lets signals or deferred work left in the queue run, so that a late result would show up in
    // the checks below.
    QCoreApplication::processEvents();
    QCOMPARE(state(), before);
    // Marks are set from the results of a check, so an interrupted one must leave none.
    QCOMPARE(m_app->healthMarks().count(), 0);
}

// As the class is declared in this .cpp file, its moc output is included after it.
VORN_WIDGET_TEST_MAIN(TestHealthCheckWindow)
#include "tst_HealthCheckWindow.moc"
