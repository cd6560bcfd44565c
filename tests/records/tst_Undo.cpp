/*
 * Runs the link store in a home folder of its own and checks undo and redo by what ends up on
 * disk. The usual path is: fill() builds a small collection, stateOf() takes a snapshot, a change
 * is made, and the snapshots after undo() and redo() are compared with the earlier ones. Since
 * stateOf() reads the files and not the store, flush() has to come before it. Home, clock and
 * store are rebuilt for each test function and data row by init() and cleanup(). One test works on
 * plain lists through Collection and UndoHistory and saves nothing.
 */
#include "TestSupport.h"

#include "platform/Paths.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace
{

// The data file as undo must give it back: the stamps (the revisions) and the bare tombstones
// a deletion leaves for sync aside.
QJsonValue withoutRevisions(const QJsonValue &value)
{
    // Arrays are rebuilt in the same order, so a fiche that comes back at another place still
    // makes two snapshots differ.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(withoutRevisions(v));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The recursion drops the key at any depth: { title: A, stamp: 5 } and { title: A, stamp:
        // 9 } both become { title: A } and compare equal.
        if (it.key() == QLatin1String("stamp"))
            continue;
        out.insert(it.key(), withoutRevisions(it.value()));
    }
    return out;
}

// The JSON is held as text, so that two states compare byte by byte and a failed comparison can
// print them.
struct FolderState {
    QByteArray data;
    // Name and bytes of every file of the attachments folder.
    QMap<QString, QByteArray> attachments;

    friend bool operator==(const FolderState &, const FolderState &) = default;
};

// QTest finds this overload by argument-dependent lookup when a comparison of two states fails,
// and frees the result with delete[]. The text is therefore copied with qstrdup(), which allocates
// with new[].
char *toString(const FolderState &state)
{
    QByteArray text = state.data + "\nattachments:";
    for (auto it = state.attachments.cbegin(); it != state.attachments.cend(); ++it)
        text += ' ' + it.key().toUtf8() + '=' + it.value();
    return qstrdup(text.constData());
}

FolderState stateOf(const IsolatedHome &home)
{
    FolderState state;
    QJsonObject root = QJsonDocument::fromJson(readFile(home.dataFile())).object();
    // A missing or broken file decodes to an empty object, and two empty snapshots would compare
    // equal. Stopping the run here keeps such a comparison from passing.
    if (!root.contains(QLatin1String("items")))
        qFatal("the data file does not decode");
    QJsonArray deleted;
    for (const QJsonValue &entry : root.value(QLatin1String("deleted")).toArray()) {
        // An entry that still carries its item is a deleted fiche that can come back, so it stays
        // in the comparison. An entry without one is a bare tombstone, which undoing an addition
        // may leave where there was none before.
        if (entry.toObject().contains(QLatin1String("item")))
            deleted.append(entry);
    }
    root.remove(QLatin1String("deleted"));
    // The key goes back in only when something is left, so that a file without the list and one
    // whose list held nothing but bare tombstones give the same text.
    if (!deleted.isEmpty())
        root.insert(QLatin1String("deleted"), deleted);
    state.data = QJsonDocument(withoutRevisions(root).toObject()).toJson(QJsonDocument::Indented);
    const QDir folder(home.attachmentsFolder());
    // Hidden files are listed too, so a temporary file left under a dotted name shows up as a
    // difference.
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        state.attachments.insert(name, readFile(folder.filePath(name)));
    return state;
}

LinkItem fiche(const QString &title, const QString &category)
{
    LinkItem item = webFiche(title, category);
    item.notes = QStringLiteral("<p>Notes de ") + title + QStringLiteral("</p>");
    return item;
}

// One value for each row of the data function; the switch in the test turns it into a call on the
// store.
enum class Kind {
    add,
    edit,
    remove,
    favourite,
    attach,
    detach,
    addCategory,
    renameCategory,
    deleteCategory,
    import,
    merge,
    attachUnattached,
    restore,
};

} // namespace

// Every change the store commits can be undone and redone, the data file and the attachments
// folder coming back as they were.
class TestUndo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachChange_undoGivesTheStateBefore_redoTheStateAfter_data();
    void eachChange_undoGivesTheStateBefore_redoTheStateAfter();
    void history_holdsTheSessionsStepsAndANewChangeDropsTheRedoList();
    void changedElsewhereSince_thatFicheStaysAndTheOthersGoBack();
    void removedAttachment_keptCopyGoesWithTheSession();
    void goBack_putsTheFichesAtTheirPlaces();
    void undo_keepsTheCopiesWhereTheyAreRecordedNow();

private:
    void openStore();
    void fill();
    const LinkItem &titledFiche(const QString &title) const;
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<SettableClock> m_clock;
    std::unique_ptr<LinkStore> m_store;
};

void TestUndo::init()
{
    // The home comes first because openStore() asks Paths for the folder to open, and the clock
    // comes before the store that is handed it.
    m_home = std::make_unique<IsolatedHome>();
    m_clock = std::make_unique<SettableClock>(Timestamp::fromReferenceSeconds(800000000));
    openStore();
}

void TestUndo::cleanup()
{
    // Taken down in the opposite order, so the store goes while its clock and its folder still
    // exist.
    m_store.reset();
    m_clock.reset();
    m_home.reset();
}

// Also used within tests to play a restart: the home is kept and a new store reads it. Machine id
// and clock are set before load(), so they are in place for whatever loading does.
void TestUndo::openStore()
{
    m_store = std::make_unique<LinkStore>(Paths::applicationSupportDirectory());
    m_store->setMachineId(QStringLiteral("machinea"));
    m_store->setClock(*m_clock);
    m_store->load();
}

// Stops the whole run when the title is unknown, so callers can use the result without a check.
// Tests that go on to change the store copy the fiche first, to keep its old values at hand.
const LinkItem &TestUndo::titledFiche(const QString &title) const
{
    const LinkItem *found = titled(m_store->items(), title);
    if (!found)
        qFatal("no fiche %s", qPrintable(title));
    return *found;
}

// Four fiches, two with a copy, an unattached copy, three categories.
void TestUndo::fill()
{
    // Maison gets three of the four fiches, Lien goes to the fallback category and Travail stays
    // empty. Renaming or deleting Maison thus touches several fiches and leaves one alone.
    m_store->addCategory(QStringLiteral("Maison"));
    m_store->addCategory(QStringLiteral("Travail"));
    for (const QString &title : { QStringLiteral("Facture mars"), QStringLiteral("Recette"),
             QStringLiteral("Facture mars (copie)"), QStringLiteral("Lien") })
        m_store->addItem(fiche(title, title == QStringLiteral("Lien") ? fallbackCategory() : QStringLiteral("Maison")));
    // attachFile() answers with a text, and an empty one means success.
    QVERIFY(m_store
                ->attachFile(titledFiche(QStringLiteral("Facture mars")).id,
                    m_home->makeFile(QStringLiteral("facture.pdf"), "%PDF facture"))
                .isEmpty());
    QVERIFY(m_store
                ->attachFile(titledFiche(QStringLiteral("Facture mars (copie)")).id,
                    m_home->makeFile(QStringLiteral("reçu.txt"), "reçu"))
                .isEmpty());
    // Written straight into the folder, past the store, so that no fiche records it.
    writeFile(QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("orpheline.txt")), "sans fiche");
    QVERIFY(m_store->flush());
}

// Each row pairs a change with the words that describe it. The test puts the verb for undo or redo
// in front, so the same label serves both texts.
void TestUndo::eachChange_undoGivesTheStateBefore_redoTheStateAfter_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("label");
    QTest::newRow("add") << Kind::add << QStringLiteral("l’ajout de « Nouvelle »");
    QTest::newRow("edit") << Kind::edit << QStringLiteral("la modification de « Facture avril »");
    QTest::newRow("delete") << Kind::remove << QStringLiteral("la suppression de « Facture mars »");
    QTest::newRow("favourite") << Kind::favourite << QStringLiteral("l’ajout de « Recette » aux favoris");
    QTest::newRow("attachment added") << Kind::attach << QStringLiteral("l’ajout de la pièce jointe « plan.txt »");
    QTest::newRow("attachment removed") << Kind::detach
                                        << QStringLiteral("la suppression de la pièce jointe « facture.pdf »");
    QTest::newRow("category added") << Kind::addCategory << QStringLiteral("l’ajout de la catégorie « Loisirs »");
    QTest::newRow("category renamed") << Kind::renameCategory
                                      << QStringLiteral("le renommage de la catégorie « Maison »");
    QTest::newRow("category deleted") << Kind::deleteCategory
                                      << QStringLiteral("la suppression de la catégorie « Maison »");
    // The number is that of the bookmarks built in the import case of the test; the two have to
    // change together.
    QTest::newRow("bookmark import") << Kind::import << QStringLiteral("l’importation de 214 fiches");
    QTest::newRow("duplicate merge") << Kind::merge
                                     << QStringLiteral("la fusion de « Facture mars » et « Facture mars (copie) »");
    QTest::newRow("health: unattached copy attached")
        << Kind::attachUnattached << QStringLiteral("l’ajout de la pièce jointe « orpheline.txt »");
    QTest::newRow("restore") << Kind::restore << QStringLiteral("la restauration");
}

void TestUndo::eachChange_undoGivesTheStateBefore_redoTheStateAfter()
{
    QFETCH(Kind, kind);
    QFETCH(QString, label);
    fill();
    const FolderState before = stateOf(*m_home);
    // A copy, because the cases below change or remove this fiche while its id and attachment
    // serve as arguments.
    const LinkItem facture = titledFiche(QStringLiteral("Facture mars"));
    switch (kind) {
    case Kind::add:
        m_store->addItem(fiche(QStringLiteral("Nouvelle"), QStringLiteral("Travail")));
        break;
    case Kind::edit:
        m_store->updateItem(facture.id, QStringLiteral("Facture avril"), QStringLiteral("https://example.org/avril"),
            QStringLiteral("Travail"), QStringLiteral("<p>Payée</p>"), LinkKind::url);
        break;
    case Kind::remove:
        m_store->deleteItem(facture);
        break;
    case Kind::favourite:
        m_store->toggleFavorite(titledFiche(QStringLiteral("Recette")).id);
        break;
    case Kind::attach:
        QVERIFY(m_store->attachFile(facture.id, m_home->makeFile(QStringLiteral("plan.txt"), "plan")).isEmpty());
        break;
    case Kind::detach:
        m_store->removeAttachment(facture.id, facture.attachments.first().id, facture.attachments.first().filePath);
        break;
    case Kind::addCategory:
        m_store->addCategory(QStringLiteral("Loisirs"));
        break;
    case Kind::renameCategory:
        m_store->renameCategory(QStringLiteral("Maison"), QStringLiteral("Foyer"));
        break;
    case Kind::deleteCategory:
        m_store->deleteCategory(QStringLiteral("Maison"));
        break;
    case Kind::import: {
        QList<LinkItem> bookmarks;
        for (int i = 0; i < 214; ++i)
            bookmarks.append(webFiche(QStringLiteral("Signet %1").arg(i), QStringLiteral("Signets")));
        // One call has to make one step: the single undo() below must take out the 214 fiches and
        // their category together.
        QVERIFY(m_store->addItems(bookmarks, { QStringLiteral("Signets") }).ok);
        break;
    }
    case Kind::merge:
        // The order of the two ids is the order in which the expected text names the titles.
        QVERIFY(m_store->mergeItems(facture.id, titledFiche(QStringLiteral("Facture mars (copie)")).id));
        break;
    case Kind::attachUnattached:
        QVERIFY(m_store->attachUnattachedCopy(titledFiche(QStringLiteral("Lien")).id,
            QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("orpheline.txt"))));
        break;
    case Kind::restore: {
        // As a restore leaves it: the archive's copy placed beside the present ones, the
        // fiches in the archive's order, one of them as it was then, one the archive alone has.
        const QString copy = QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("archive.txt"));
        writeFile(copy, "de l’archive");
        QList<LinkItem> restored = withoutStamps(m_store->items());
        // With the order reversed, one fiche dropped, one retitled and one added, a single undo
        // has to bring back places, contents and categories at once.
        std::reverse(restored.begin(), restored.end());
        restored.removeIf([](const LinkItem &i) { return i.title == QStringLiteral("Recette"); });
        restored.first().title = QStringLiteral("Lien d’avant");
        LinkItem old = fiche(QStringLiteral("Ancienne"), QStringLiteral("Archives"));
        // The file was placed after the first snapshot, so undo has to take it out of the folder
        // again and redo has to put it back.
        old.attachments.append({ QUuid::createUuid(), QStringLiteral("archive.txt"), copy });
        restored.append(old);
        m_store->replaceAll(restored, { QStringLiteral("Archives"), fallbackCategory() }, std::nullopt);
        break;
    }
    }
    QVERIFY(m_store->flush());
    const FolderState after = stateOf(*m_home);
    // Guards the comparisons below: had the change done nothing, an undo that does nothing would
    // pass as well.
    QVERIFY(after != before);
    QCOMPARE(m_store->undoText(), QStringLiteral("Annuler ") + label);

    QSignalSpy changed(m_store.get(), &LinkStore::undoStateChanged);
    // The result counts the fiches undo had to leave alone. Nothing else has touched them here, so
    // it is 0.
    QCOMPARE(m_store->undo(), 0);
    QVERIFY(m_store->flush());
    QCOMPARE(stateOf(*m_home), before);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(m_store->redoText(), QStringLiteral("Rétablir ") + label);

    QCOMPARE(m_store->redo(), 0);
    QVERIFY(m_store->flush());
    QCOMPARE(stateOf(*m_home), after);
    QCOMPARE(m_store->undoText(), QStringLiteral("Annuler ") + label);
    QVERIFY(!m_store->canRedo());

    // And once more: the redo is undoable in turn.
    m_store->undo();
    QVERIFY(m_store->flush());
    QCOMPARE(stateOf(*m_home), before);
}

void TestUndo::history_holdsTheSessionsStepsAndANewChangeDropsTheRedoList()
{
    QCOMPARE(m_store->undoText(), QStringLiteral("Annuler"));
    QVERIFY(!m_store->canUndo());
    m_store->addItem(fiche(QStringLiteral("Étoile"), fallbackCategory()));
    QVERIFY(m_store->flush());
    const FolderState first = stateOf(*m_home);
    const QUuid id = m_store->items().first().id;
    constexpr int kSteps = 150;
    for (int i = 0; i < kSteps; ++i)
        m_store->toggleFavorite(id);
    // The addition makes one step and the toggles 150, none merged or dropped, so 151 in all. The
    // 150 undos below leave the addition as the one step still to undo and 150 to redo.
    QCOMPARE(m_store->history().undoCount(), kSteps + 1);
    for (int i = 0; i < kSteps; ++i)
        m_store->undo();
    QVERIFY(m_store->flush());
    QCOMPARE(stateOf(*m_home), first);
    QCOMPARE(m_store->history().redoCount(), kSteps);
    // Each undo saved: the data file on disk is the one undone to.
    QCOMPARE(readSaved(m_home->dataFile()).items.first().isFavorite, false);

    // One redo leaves 149 steps ahead, so there is a list for the new category to drop.
    m_store->redo();
    QVERIFY(m_store->canRedo());
    m_store->addCategory(QStringLiteral("Nouvelle"));
    QVERIFY(!m_store->canRedo());
    QCOMPARE(m_store->redoText(), QStringLiteral("Rétablir"));
    QCOMPARE(m_store->undoText(), QStringLiteral("Annuler l’ajout de la catégorie « Nouvelle »"));

    // Not kept across restarts.
    m_store.reset();
    openStore();
    QVERIFY(!m_store->canUndo());
}

void TestUndo::changedElsewhereSince_thatFicheStaysAndTheOthersGoBack()
{
    fill();
    // Moves the three fiches of Maison to the fallback category, which gives one step with several
    // fiches in it.
    m_store->deleteCategory(QStringLiteral("Maison"));
    QVERIFY(m_store->flush());
    // Another machine retitles one of the fiches the deletion moved.
    SavedData read = m_store->collection().saved();
    // Two copies are needed, the state the other machine started from and the one it ended with;
    // changedOn() receives both.
    SavedData changed = read;
    for (LinkItem &item : changed.items) {
        if (item.title == QStringLiteral("Recette"))
            item.title = QStringLiteral("Recette de B");
    }
    m_store->takeIn(changedOn(QStringLiteral("machineb"), read, changed, m_clock->time()), true, 1);
    QVERIFY(m_store->flush());

    QSignalSpy left(m_store.get(), &LinkStore::undoLeftItems);
    // The retitled fiche is no longer as the deletion left it. Undo passes over it and says so
    // twice, by its result and by the signal.
    QCOMPARE(m_store->undo(), 1);
    QCOMPARE(left.size(), 1);
    QVERIFY(m_store->flush());
    const SavedData saved = readSaved(m_home->dataFile());
    QVERIFY(saved.categories.contains(QStringLiteral("Maison")));
    QCOMPARE(titled(saved.items, QStringLiteral("Facture mars"))->category, QStringLiteral("Maison"));
    QCOMPARE(titled(saved.items, QStringLiteral("Recette de B"))->category, fallbackCategory());
    // No fiche bears the old title, so undo has not added a second one beside the retitled fiche.
    QVERIFY(!titled(saved.items, QStringLiteral("Recette")));

    // The redo does again what the undo did, and no more.
    m_store->redo();
    QVERIFY(m_store->flush());
    const SavedData redone = readSaved(m_home->dataFile());
    QVERIFY(!redone.categories.contains(QStringLiteral("Maison")));
    QCOMPARE(titled(redone.items, QStringLiteral("Facture mars"))->category, fallbackCategory());
    QCOMPARE(titled(redone.items, QStringLiteral("Recette de B"))->category, fallbackCategory());
}

// Follows a removed file through the trash: kept there while the history may ask for it, put back
// by undo, and cleared when the next run loads.
void TestUndo::removedAttachment_keptCopyGoesWithTheSession()
{
    fill();
    const LinkItem facture = titledFiche(QStringLiteral("Facture mars"));
    const Attachment first = facture.attachments.first();
    m_store->removeAttachment(facture.id, first.id, first.filePath);
    QVERIFY(m_store->flush());
    // A second file of the same name, attached and removed in turn: each undo gives back its own.
    QVERIFY(
        m_store->attachFile(facture.id, m_home->makeFile(QStringLiteral("autre/facture.pdf"), "%PDF avril")).isEmpty());
    QVERIFY(m_store->flush());
    const Attachment second = titledFiche(QStringLiteral("Facture mars")).attachments.first();
    // The name is free again after the first removal, so the second copy gets it unchanged. Both
    // removed files are then called facture.pdf, and the attachment id in the trash path tells
    // them apart.
    QCOMPARE(QFileInfo(second.filePath).fileName(), QStringLiteral("facture.pdf"));
    m_store->removeAttachment(facture.id, second.id, second.filePath);
    QVERIFY(m_store->flush());
    QVERIFY(!QFileInfo::exists(first.filePath));
    const QDir trash(m_store->folder().trashFolder());
    const QString kept = trash.filePath(uuidText(facture.id) + '/' + uuidText(first.id) + "/facture.pdf");
    QCOMPARE(readFile(kept), QByteArray("%PDF facture"));

    // The last three steps are: first file removed, second attached, second removed. This undo
    // brings back the second file's bytes; the next two take that file out and return the first
    // one.
    m_store->undo();
    QCOMPARE(readFile(titledFiche(QStringLiteral("Facture mars")).attachments.first().filePath), "%PDF avril");
    m_store->undo();
    m_store->undo();
    const LinkItem back = titledFiche(QStringLiteral("Facture mars"));
    QCOMPARE(back.attachments.size(), 1);
    QCOMPARE(readFile(back.attachments.first().filePath), QByteArray("%PDF facture"));
    // Done again: the copy waits once more, for this run (under the name it came back with).
    m_store->redo();
    QVERIFY(m_store->flush());
    // The folder is listed instead of reading the path in kept, since the file name may have
    // changed. The folder still goes by the first attachment's id.
    const QDir keptFolder(QFileInfo(kept).path());
    const QStringList waiting = keptFolder.entryList(QDir::Files);
    QCOMPARE(waiting.size(), 1);
    QCOMPARE(readFile(keptFolder.filePath(waiting.first())), QByteArray("%PDF facture"));

    // Copies a deletion keeps there stay for the trash.
    const LinkItem copie = titledFiche(QStringLiteral("Facture mars (copie)"));
    m_store->deleteItem(copie);
    QVERIFY(m_store->flush());
    // A deleted fiche's copy lies directly in the fiche's folder, without the level for the
    // attachment id that a removed attachment has.
    const QString deleted = trash.filePath(uuidText(copie.id) + "/reçu.txt");
    QVERIFY(QFileInfo::exists(deleted));

    // A new run, as after a kill, has no history: the copies kept for it go.
    {
        // The first store is still open, so nothing it does on closing has run, just as after a
        // kill. The clearing must therefore happen while the new store opens and loads.
        LinkStore other(Paths::applicationSupportDirectory());
        other.setClock(*m_clock);
        other.load();
        QVERIFY(!keptFolder.exists());
        QCOMPARE(readFile(deleted), QByteArray("reçu"));
    }
    m_store.reset();
    QCOMPARE(readFile(deleted), QByteArray("reçu"));
    openStore();
    QVERIFY(!m_store->canUndo());
}

// The step made by updateItem() was recorded while the file was at its old path. Undo and redo
// must bring the titles back yet follow the file, or the record would name a copy that is no
// longer there.
void TestUndo::undo_keepsTheCopiesWhereTheyAreRecordedNow()
{
    fill();
    const LinkItem facture = titledFiche(QStringLiteral("Facture mars"));
    m_store->updateItem(
        facture.id, QStringLiteral("Facture avril"), facture.path, facture.category, facture.notes, facture.kind);
    // The copy recorded elsewhere since (the data folder moved, say).
    const QString old = facture.attachments.first().filePath;
    const QString moved = m_home->root() + QStringLiteral("/ailleurs/facture.pdf");
    QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
    QVERIFY(QFile::rename(old, moved));
    m_store->relocateAttachments({ { old, moved } });
    QVERIFY(!m_store->canRedo());

    // This first undo reaches the retitling, so the relocation has not become a step of its own.
    m_store->undo();
    QCOMPARE(titledFiche(QStringLiteral("Facture mars")).attachments.first().filePath, moved);
    m_store->redo();
    QCOMPARE(titledFiche(QStringLiteral("Facture avril")).attachments.first().filePath, moved);
}

void TestUndo::goBack_putsTheFichesAtTheirPlaces()
{
    // Several fiches taken out and brought in by one change, at places across the list.
    QList<LinkItem> items;
    for (int i = 0; i < 10; ++i)
        items.append(fiche(QStringLiteral("F%1").arg(i), fallbackCategory()));
    Collection collection;
    collection.setItems(items);
    // Forgets that the ten fiches were just put in, so the step below holds what the second
    // setItems() changes and nothing else.
    collection.forgetChanges();
    QList<LinkItem> changed = items;
    // Taken out from the back, so that each index still means the fiche of that number: F7, F2 and
    // F0 go. F1, F3, F4, F5, F6, F8 and F9 stay, which makes index 3 F5.
    changed.removeAt(7);
    changed.removeAt(2);
    changed.removeAt(0);
    changed[3].title = QStringLiteral("F5 revue");
    changed.insert(1, fiche(QStringLiteral("G"), fallbackCategory()));
    changed.append(fiche(QStringLiteral("H"), fallbackCategory()));
    collection.setItems(changed);
    const UndoStep step = UndoHistory::stepOf(QStringLiteral("x"), collection);
    // Three fiches taken out, one retitled and two brought in make six.
    QCOMPARE(step.fiches.size(), 6);
    const UndoHistory::Back back = UndoHistory::goBack(step, changed, collection.categories());
    QVERIFY(back.changed);
    // The whole list is compared, so F0, F2 and F7 have to return to indices 0, 2 and 7, not
    // merely be present.
    QCOMPARE(back.items, items);
    QCOMPARE(back.forGood.size(), 2);
}

VORN_GUILESS_TEST_MAIN(TestUndo)
#include "tst_Undo.moc"
