/*
 * Drives the settings window through its own controls and checks what comes out on the other side:
 * the stored keys, the change signal, the store's folder and the notes of an open detail pane.
 * Settings travel through one notifier, so a window and a pane follow each other only when they
 * are given the same one. The tests that move the data go through the sync service with a scripted
 * folder choice, then compare the files on disk with the place the store now uses. The last test
 * runs the bookmarklet's script and feeds its result to the link parser.
 */
#include "WidgetTestSupport.h"

#include "commands/VornLink.h"
#include "detail/ui/DetailPane.h"
#include "platform/Settings.h"
#include "records/DataFileCodec.h"
#include "records/LinkStore.h"
#include "shell/ui/BookmarkletLink.h"
#include "shell/ui/PreferencesDialog.h"
#include "sync/SyncService.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>

#include <memory>

using namespace TestSupport;

// Most tests use m_view, built afresh on empty settings by init(). The ones about the window's
// life or real size go through m_window, and the two about notes build their own services, because
// a detail pane needs them.
class TestPreferencesDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyStore_showsDefaults();
    void controls_writeKeysAtOnceWithTheirTypes_data();
    void controls_writeKeysAtOnceWithTheirTypes();
    void trashDays_offersTheFourDurations();
    void slider_wholeSizesTenToThirty_data();
    void slider_wholeSizesTenToThirty();
    void sample_followsFontAndSize();
    void fontChoices_eachInItsOwnFont();
    void followsChangesMadeElsewhere();
    void settingsWindow_isSingle();
    void dataLocation_choiceMovesTheDataAndDefaultBringsItBack();
    void dataLocation_joiningSaysWhatBecameOfTheOldDataFile();
    void dataLocation_failureIsToldAndChangesNothing();
    void sample_largestSizeShownWhole();
    void fontChange_reRendersOpenDetailNotes();
    void previewAndNotes_showTheSameFace_data();
    void previewAndNotes_showTheSameFace();
    void bookmarklet_copiedAndDraggedOpensTheAddLinkOfThePage();

private:
    std::unique_ptr<IsolatedHome> m_home;
    // Stands for the rest of the application: m_view is built on it, so a value set through it
    // reaches the window like a change made elsewhere.
    Settings::Notifier m_settings;
    std::unique_ptr<LinkStore> m_store;
    std::unique_ptr<SyncService> m_sync;
    ScriptedPrompter m_prompter;
    std::unique_ptr<PreferencesDialog> m_view;
    // The settings window's slot, as the application keeps one.
    QPointer<PreferencesDialog> m_window;
};

// The settings are emptied before the window is built, as it reads them to fill its controls.
// Store, sync service and window follow in that order, each built on the one before.
void TestPreferencesDialog::init()
{
    m_home = std::make_unique<IsolatedHome>();
    Settings::store().clear();
    m_store = std::make_unique<LinkStore>(m_home->dataHome());
    m_sync = std::make_unique<SyncService>(*m_store);
    m_view = std::make_unique<PreferencesDialog>(m_settings, *m_sync, m_prompter);
}

// The reverse of init(): both settings windows go before the sync service they were given, and
// that before its store. Deleting is harmless when no test opened m_window, since the pointer is
// then null.
void TestPreferencesDialog::cleanup()
{
    delete m_window.data();
    m_view.reset();
    m_sync.reset();
    m_store.reset();
    Settings::store().clear();
    m_home.reset();
    for (QWidget *w : visibleTopLevels())
        w->close();
}

void TestPreferencesDialog::emptyStore_showsDefaults()
{
    QVERIFY(m_view->askDeleteSwitch()->isChecked());
    QCOMPARE(
        m_view->askDeleteSwitch()->text(), QStringLiteral("Demander une confirmation avant de supprimer une fiche"));
    QVERIFY(m_view->warnOldBackupSwitch()->isChecked());
    QCOMPARE(m_view->warnOldBackupSwitch()->text(), QStringLiteral("Avertir si la dernière sauvegarde est ancienne"));
    QCOMPARE(m_view->fontChoice()->currentText(), QStringLiteral("Helvetica"));
    QCOMPARE(m_view->sizeSlider()->value(), 16);
    QCOMPARE(m_view->sizeLabel()->text(), QStringLiteral("16 pt"));
    QCOMPARE(m_view->dayChoice()->currentText(), QStringLiteral("Lundi"));
    QCOMPARE(m_view->trashDaysChoice()->currentText(), QStringLiteral("30 jours"));
    QCOMPARE(m_view->sample()->text(), QStringLiteral("Exemple de texte de note."));
    // The width is part of what is checked at the default size; a larger sample may widen the
    // window.
    QCOMPARE(m_view->width(), 540);
    // Showing the defaults writes nothing.
    QVERIFY(Settings::store().allKeys().isEmpty());
    // The getters supply the defaults themselves, as no key exists at this point.
    QCOMPARE(PreferencesDialog::noteFontSize(), 16.0);
    QCOMPARE(PreferencesDialog::noteFontName(), QStringLiteral("Helvetica"));
}

// The expected values differ from the defaults, 22 against 16 or "Vendredi" against "Lundi", so
// that the control really changes and has something to write. Their types count too: bool, text,
// double and int. The choice "toujours" is stored as 0 days.
void TestPreferencesDialog::controls_writeKeysAtOnceWithTheirTypes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("askDeleteConfirmation") << QStringLiteral("askDeleteConfirmation") << QVariant(false);
    QTest::newRow("warnOldBackup") << QStringLiteral("warnOldBackup") << QVariant(false);
    QTest::newRow("noteFontName") << QStringLiteral("noteFontName") << QVariant(QStringLiteral("Georgia"));
    QTest::newRow("noteFontSize") << QStringLiteral("noteFontSize") << QVariant(22.0);
    QTest::newRow("backupReminderDay") << QStringLiteral("backupReminderDay") << QVariant(QStringLiteral("Vendredi"));
    QTest::newRow("trashDays") << QStringLiteral("trashDays") << QVariant(0);
}

void TestPreferencesDialog::controls_writeKeysAtOnceWithTheirTypes()
{
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    // Connected before the control is touched, since a spy records only the signals sent after it
    // was made.
    QSignalSpy notified(&m_settings, &Settings::Notifier::changed);
    if (key == QLatin1String("askDeleteConfirmation"))
        m_view->askDeleteSwitch()->click();
    else if (key == QLatin1String("warnOldBackup"))
        m_view->warnOldBackupSwitch()->click();
    else if (key == QLatin1String("noteFontName"))
        m_view->fontChoice()->setCurrentText(expected.toString());
    else if (key == QLatin1String("noteFontSize"))
        m_view->sizeSlider()->setValue(22);
    else if (key == QLatin1String("trashDays"))
        m_view->trashDaysChoice()->setCurrentText(QStringLiteral("toujours"));
    else
        m_view->dayChoice()->setCurrentText(expected.toString());

    // Exactly one signal: a second would mean that the window, hearing its own change, wrote it
    // again.
    QCOMPARE(notified.count(), 1);
    QCOMPARE(notified.first().first().toString(), key);
    // No other key may appear, so changing one control must not store the defaults of the others.
    QCOMPARE(Settings::store().allKeys(), QStringList { key });
    // Read back through a fresh settings object, as another window or the next run would.
    QVariant stored = Settings::store().value(key);
    // A settings file can give a number or a bool back as text. Converting to the expected type,
    // "22" to 22.0 for instance, lets the values be compared; it fails if the stored value does
    // not fit that type.
    QVERIFY(stored.convert(expected.metaType()));
    QCOMPARE(stored, expected);

    // A fresh window shows what was written.
    PreferencesDialog again(m_settings, *m_sync, m_prompter);
    QCOMPARE(again.askDeleteSwitch()->isChecked(), PreferencesDialog::askDeleteConfirmation());
    QCOMPARE(again.warnOldBackupSwitch()->isChecked(), PreferencesDialog::warnOldBackup());
    QCOMPARE(again.fontChoice()->currentText(), PreferencesDialog::noteFontName());
    // The size is stored as a double while a slider holds whole numbers, hence the rounding.
    QCOMPARE(again.sizeSlider()->value(), qRound(PreferencesDialog::noteFontSize()));
    QCOMPARE(again.dayChoice()->currentText(), PreferencesDialog::backupReminderDay());
    // The store keeps the trash as long as the preference says.
    QCOMPARE(again.trashDaysChoice()->currentData(), QVariant(m_store->trashDays()));
}

void TestPreferencesDialog::trashDays_offersTheFourDurations()
{
    QStringList texts;
    for (int i = 0; i < m_view->trashDaysChoice()->count(); ++i)
        texts.append(m_view->trashDaysChoice()->itemText(i));
    QCOMPARE(texts,
        (QStringList { QStringLiteral("7 jours"), QStringLiteral("30 jours"), QStringLiteral("90 jours"),
            QStringLiteral("toujours") }));
    m_view->trashDaysChoice()->setCurrentIndex(0);
    // The store was made before the choice and is not reloaded: it has to take the new duration
    // from the settings. Index 0 is "7 jours", index 2 "90 jours".
    QCOMPARE(m_store->trashDays(), 7);
    m_view->trashDaysChoice()->setCurrentIndex(2);
    QCOMPARE(m_store->trashDays(), 90);
}

// The slider keeps to its range by itself: a request for 4 ends at 10 and one for 45 at 30, while
// 23 stays as it is.
void TestPreferencesDialog::slider_wholeSizesTenToThirty_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("shown");
    QTest::newRow("below") << 4 << 10;
    QTest::newRow("minimum") << 10 << 10;
    QTest::newRow("middle") << 23 << 23;
    QTest::newRow("maximum") << 30 << 30;
    QTest::newRow("above") << 45 << 30;
}

void TestPreferencesDialog::slider_wholeSizesTenToThirty()
{
    QFETCH(int, requested);
    QFETCH(int, shown);
    m_view->sizeSlider()->setValue(requested);
    QCOMPARE(m_view->sizeSlider()->value(), shown);
    QCOMPARE(m_view->sizeLabel()->text(), QStringLiteral("%1 pt").arg(shown));
    // The stored size follows the value the slider kept, not the one requested. In the "minimum"
    // row, 10 is both.
    QCOMPARE(PreferencesDialog::noteFontSize(), double(shown));
    QCOMPARE(m_view->sizeSlider()->singleStep(), 1);
    QCOMPARE(m_view->sizeLabel()->width(), 50);
    // The alignment is a set of flags that may also hold a vertical one, so the right flag is
    // tested alone.
    QVERIFY(m_view->sizeLabel()->alignment() & Qt::AlignRight);
}

void TestPreferencesDialog::sample_followsFontAndSize()
{
    m_view->fontChoice()->setCurrentText(QStringLiteral("Courier New"));
    m_view->sizeSlider()->setValue(27);
    // The family as this machine's font system resolves it.
    QCOMPARE(m_view->sample()->font().family(), QFontInfo(QFont(QStringLiteral("Courier New"))).family());
    QCOMPARE(m_view->sample()->font().pointSizeF(), 27.0);
}

void TestPreferencesDialog::fontChoices_eachInItsOwnFont()
{
    QComboBox *fonts = m_view->fontChoice();
    QStringList families;
    for (int i = 0; i < fonts->count(); ++i) {
        families << fonts->itemText(i);
        // The font is taken from the item's own data, which is what the open list draws with; the
        // closed box would show just one font.
        const QFont font = fonts->itemData(i, Qt::FontRole).value<QFont>();
        QCOMPARE(font.family(), fonts->itemText(i));
        QCOMPARE(font.pointSizeF(), 13.0);
    }
    // Compared as a whole list, so a missing, extra or reordered family fails as well.
    QCOMPARE(families, Settings::noteFonts());
    QStringList days;
    for (int i = 0; i < m_view->dayChoice()->count(); ++i)
        days << m_view->dayChoice()->itemText(i);
    QCOMPARE(days, Settings::reminderDays());
}

void TestPreferencesDialog::followsChangesMadeElsewhere()
{
    // None of these goes through the window's controls, which must still end up showing the new
    // values.
    m_settings.setValue(Settings::kNoteFontSize, 12.0);
    m_settings.setValue(Settings::kWarnOldBackup, false);
    m_settings.setValue(Settings::kNoteFontName, QStringLiteral("Arial"));
    QCOMPARE(m_view->sizeSlider()->value(), 12);
    QCOMPARE(m_view->sizeLabel()->text(), QStringLiteral("12 pt"));
    QVERIFY(!m_view->warnOldBackupSwitch()->isChecked());
    QCOMPARE(m_view->sample()->font().family(), QFontInfo(QFont(QStringLiteral("Arial"))).family());
    // Following must not write back a rounded or changed value.
    m_settings.setValue(Settings::kNoteFontSize, 12.5);
    // The slider can show 12 or 13 but not 12.5. If it wrote its own value back while following,
    // the half point would be lost here.
    QCOMPARE(Settings::store().value(QStringLiteral("noteFontSize")).toDouble(), 12.5);
}

void TestPreferencesDialog::sample_largestSizeShownWhole()
{
    // Opened at the default size, then set to the largest: the window makes room for the sample.
    PreferencesDialog *window = showPreferencesWindow(m_window, m_settings, *m_sync, m_prompter);
    QVERIFY(window);
    // The sizes compared below mean something only once the window is really on screen and laid
    // out.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->fontChoice()->setCurrentText(QStringLiteral("Courier New"));
    window->sizeSlider()->setValue(30);
    QLabel *sample = window->sample();
    // Taken after the font and size were changed, so it is the room the text needs at 30 pt, not
    // at the default 16.
    const QSize needed = sample->sizeHint();
    // The layouts settle over a few posted layout requests.
    QTRY_VERIFY2(sample->width() >= needed.width() && sample->height() >= needed.height(),
        qPrintable(QStringLiteral("%1x%2 for %3x%4")
                       .arg(sample->width())
                       .arg(sample->height())
                       .arg(needed.width())
                       .arg(needed.height())));
    // A label can be large enough and still stick out of the window. Its rectangle is therefore
    // moved into the window's coordinates and has to lie wholly inside.
    const QRect inWindow(sample->mapTo(window, QPoint(0, 0)), sample->size());
    QVERIFY(window->rect().contains(inWindow));
    window->close();
}

void TestPreferencesDialog::dataLocation_choiceMovesTheDataAndDefaultBringsItBack()
{
    m_store->load();
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("à garder");
    item.category = fallbackCategory();
    m_store->addItem(item);
    QCOMPARE(m_view->dataLocationLabel()->text(), m_home->dataHome() + QStringLiteral(" (par défaut)"));
    QVERIFY(!m_view->defaultLocationButton()->isEnabled());

    // The folder is not created here; the move has to make it along with its Vorn subfolder.
    const QString synced = m_home->root() + QStringLiteral("/Synchronisé");
    // Queued before the click, because the folder question is asked and answered while the click
    // is handled.
    m_prompter.answerFile(synced);
    QTest::mouseClick(m_view->chooseLocationButton(), Qt::LeftButton);
    QCOMPARE(m_prompter.shown().last().kind, QStringLiteral("open"));
    QVERIFY(m_prompter.shown().last().panel.directories);
    // The same place seen three ways: the stored key, the root worked out from it, and the folder
    // the open store uses. They must agree, or the next start would look elsewhere for the data.
    QCOMPARE(Settings::store().value(QString::fromLatin1(Settings::kDataLocation)).toString(), synced);
    QCOMPARE(Settings::dataRoot(), synced);
    QCOMPARE(m_store->folder().root(), synced);
    QVERIFY(QFileInfo::exists(synced + QStringLiteral("/Vorn/VornData.json")));
    // The data is moved, not copied: a file left behind would be a second, ageing set of data.
    QVERIFY(!QFileInfo::exists(m_home->dataFile()));
    QCOMPARE(m_view->dataLocationLabel()->text(), synced);
    QVERIFY(m_view->defaultLocationButton()->isEnabled());

    // Going back asks for no folder; the single scripted answer was used by the first move.
    QTest::mouseClick(m_view->defaultLocationButton(), Qt::LeftButton);
    QVERIFY(!Settings::hasChosenDataRoot());
    QCOMPARE(m_store->folder().root(), m_home->dataHome());
    QVERIFY(QFileInfo::exists(m_home->dataFile()));
    QVERIFY(!QFileInfo::exists(synced + QStringLiteral("/Vorn/VornData.json")));
    // The fiche is looked up by its id after two moves, so neither has lost it or made a new one
    // in its place.
    QVERIFY(m_store->item(item.id));
    QVERIFY(!m_view->defaultLocationButton()->isEnabled());
    QVERIFY(m_prompter.allAnswered());
}

void TestPreferencesDialog::dataLocation_joiningSaysWhatBecameOfTheOldDataFile()
{
    m_store->load();
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("d’ici");
    item.category = fallbackCategory();
    m_store->addItem(item);
    // Puts this machine's data on disk before the move, so that there is a real old file to
    // account for.
    QVERIFY(m_store->flush());
    // Another machine's data, synchronised there already.
    const QString synced = m_home->root() + QStringLiteral("/Synchronisé");
    SavedData there;
    there.categories = { fallbackCategory() };
    // Starts as a copy of the local fiche, then gets its own id and title. With two different ids
    // the merge has to keep both, hence the two items expected below.
    LinkItem theirs = item;
    theirs.id = QUuid::createUuid();
    theirs.title = QStringLiteral("de là-bas");
    there.items = { theirs };
    QDir().mkpath(synced + QStringLiteral("/Vorn"));
    // Written by the application's own codec at the path the store uses under a chosen root, so
    // the move finds valid data there.
    writeFile(synced + QStringLiteral("/Vorn/VornData.json"), DataFileCodec::encode(there));

    m_prompter.answerFile(synced);
    m_prompter.expectAlerts();
    QTest::mouseClick(m_view->chooseLocationButton(), Qt::LeftButton);
    QCOMPARE(m_store->folder().root(), synced);
    QCOMPARE(m_store->items().size(), 2);
    const ScriptedPrompter::Shown &told = m_prompter.shown().last();
    QCOMPARE(told.kind, QStringLiteral("alert"));
    QCOMPARE(told.title, QStringLiteral("Données déplacées"));
    QVERIFY(told.text.contains(QStringLiteral("contenait déjà des données de Vorn")));
    // The kept copy has a variable part in its name, so it is found by pattern. Exactly one is
    // expected, and the message must give its file name, or the user could not find it.
    const QStringList kept = QDir(synced + QStringLiteral("/Vorn/AutoBackups"))
                                 .entryList({ QStringLiteral("VornData.avant-fusion-*.json") }, QDir::Files);
    QCOMPARE(kept.size(), 1);
    QVERIFY(told.text.contains(kept[0]));
    QVERIFY(!QFileInfo::exists(m_home->dataFile()));
}

void TestPreferencesDialog::dataLocation_failureIsToldAndChangesNothing()
{
    m_store->load();
    m_store->addCategory(QStringLiteral("Travail"));
    // A file where the chosen place's Vorn folder would go.
    const QString blocked = m_home->root() + QStringLiteral("/bloqué");
    QDir().mkpath(blocked);
    // A plain file cannot hold other files, so the data folder cannot be made under this name and
    // the move has to fail.
    writeFile(blocked + QStringLiteral("/Vorn"), "fichier");
    m_prompter.answerFile(blocked);
    m_prompter.expectAlerts();
    QTest::mouseClick(m_view->chooseLocationButton(), Qt::LeftButton);
    QCOMPARE(m_prompter.shown().last().kind, QStringLiteral("alert"));
    QCOMPARE(m_prompter.shown().last().title, QStringLiteral("Les données n’ont pas été déplacées"));
    // The choice must not be stored when the move fails; otherwise the next start would open a
    // place without the data. The store keeps its folder and its file for the same reason.
    QVERIFY(!Settings::hasChosenDataRoot());
    QCOMPARE(m_store->folder().root(), m_home->dataHome());
    QVERIFY(QFileInfo::exists(m_home->dataFile()));
}

void TestPreferencesDialog::settingsWindow_isSingle()
{
    PreferencesDialog *first = showPreferencesWindow(m_window, m_settings, *m_sync, m_prompter);
    QVERIFY(first->isVisible());
    QCOMPARE(m_window.data(), first);
    first->close();
    // If closing deleted the window, this would carry out the deletion and empty m_window, and the
    // next call would build another. Getting the same pointer back shows that closing only hides
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PreferencesDialog *second = showPreferencesWindow(m_window, m_settings, *m_sync, m_prompter);
    QCOMPARE(second, first);
    QVERIFY(second->isVisible());
    second->close();
}

void TestPreferencesDialog::fontChange_reRendersOpenDetailNotes()
{
    // Separate from the members of this class: the window and the pane below share this notifier,
    // while m_view listens to m_settings and takes no part.
    WindowServices services;
    // The settings window of the same application as the detail pane.
    PreferencesDialog view(services.settings(), services.sync(), services.prompter());
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Notes");
    item.path = QStringLiteral("https://example.org/");
    item.category = QStringLiteral("Sans catégorie");
    item.notes = QStringLiteral("<html><body><p>Bonjour</p></body></html>");
    item.createdAt = Timestamp::now();
    services.store().addItem(item);
    DetailPane detail(item, services.services());
    QTextBrowser *notes = detail.findChild<QTextBrowser *>();
    QVERIFY(notes);
    // Reads the format anew at each call, as a new rendering may replace it. A cursor reports the
    // format of the character before it, so it is moved one step to stand after the "B" of
    // "Bonjour".
    const auto shownFormat = [notes] {
        QTextCursor cursor(notes->document());
        cursor.movePosition(QTextCursor::NextCharacter);
        return cursor.charFormat();
    };

    view.fontChoice()->setCurrentText(QStringLiteral("Georgia"));
    view.sizeSlider()->setValue(24);
    QCOMPARE(shownFormat().fontPointSize(), 24.0);
    // A family the machine lacks is shown in the face the font system gives it, as in the preview.
    const QString expected = QFontInfo(QFont(QStringLiteral("Georgia"))).family();
    // The first family in the list is the one asked for first, and it has to be the resolved face
    // rather than the name "Georgia" when the two differ.
    QCOMPARE(shownFormat().fontFamilies().toStringList().value(0), expected);
    QCOMPARE(QFontInfo(view.sample()->font()).family(), expected);
    // A second change, downwards this time, shows that the pane keeps following and that the size
    // is replaced, not merely raised.
    view.sizeSlider()->setValue(11);
    QCOMPARE(shownFormat().fontPointSize(), 11.0);
    QVERIFY(notes->toPlainText().contains(QStringLiteral("Bonjour")));
}

// One row for each family the settings offer, so a family added there is tested without a change
// here.
void TestPreferencesDialog::previewAndNotes_showTheSameFace_data()
{
    QTest::addColumn<QString>("family");
    for (const QString &family : Settings::noteFonts())
        QTest::newRow(family.toUtf8().constData()) << family;
}

void TestPreferencesDialog::previewAndNotes_showTheSameFace()
{
    QFETCH(QString, family);
    WindowServices services;
    // The settings window of the same application as the detail pane.
    PreferencesDialog view(services.settings(), services.sync(), services.prompter());
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Notes");
    item.path = QStringLiteral("https://example.org/");
    // Plain and bold words are separate runs, each with a format of its own; both have to get the
    // chosen face.
    item.notes = QStringLiteral("<p>normal <b>gras</b></p>");
    services.store().addItem(item);
    DetailPane detail(item, services.services());
    QTextBrowser *notes = detail.findChild<QTextBrowser *>();
    QVERIFY(notes);

    view.fontChoice()->setCurrentText(family);
    const QString previewFace = QFontInfo(view.sample()->font()).family();
    for (const QString &word : { QStringLiteral("normal"), QStringLiteral("gras") }) {
        QTextCursor at(notes->document());
        // One past the start, because a cursor reports the character before it. "gras" starts at
        // 7, so position 8 reads its "g", while 7 would read the plain space in front of it.
        at.setPosition(notes->document()->find(word).selectionStart() + 1);
        const QFont shown = at.charFormat().font();
        // Both sides are compared as the font system resolves them, so the test also holds on a
        // machine without the family.
        QCOMPARE(QFontInfo(shown).family(), previewFace);
        // Courier New, installed or not, is a monospace face: never the desktop's proportional one.
        if (family == QLatin1String("Courier New"))
            QVERIFY(QFontInfo(shown).fixedPitch());
    }
}

// The bookmarklet, run as a browser runs it (Node stands in for the page), opens the vorn:add
// link that Vorn takes, with the page's address and title.
void TestPreferencesDialog::bookmarklet_copiedAndDraggedOpensTheAddLinkOfThePage()
{
    QCOMPARE(m_view->bookmarkletLink()->accessibleName(), QStringLiteral("Ajouter à Vorn"));
    // Emptied first, so that the text read below can only come from the button.
    QGuiApplication::clipboard()->clear();
    m_view->copyBookmarkletButton()->click();
    const QString script = QGuiApplication::clipboard()->text();
    QVERIFY(script.startsWith(QStringLiteral("javascript:")));
    // The caller owns the returned data; outside a real drag nothing else would delete it.
    const std::unique_ptr<QMimeData> dragged(BookmarkletLink::dragData());
    QCOMPARE(dragged->urls().size(), 1);
    // The script is percent-encoded inside the address, so it is decoded before the comparison
    // with the copied text.
    QCOMPARE(QUrl::fromPercentEncoding(dragged->urls().first().toEncoded()), script);
    // This format is UTF-16 text, the address and the title on two lines. The data counts bytes,
    // so half its size is the number of characters to read.
    const QByteArray moz = dragged->data(QStringLiteral("text/x-moz-url"));
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(moz.constData()), moz.size() / 2),
        script + QStringLiteral("\nAjouter à Vorn"));

    // Node is optional. The checks on the copied and dragged forms have already run by now, so
    // skipping gives up only the run of the script.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        QSKIP("node is not installed: the bookmarklet's script is not run");
    QProcess run;
    // The script gets a plain object as its location, so the address it opens just stays in href
    // and is printed. The "javascript:" prefix is cut off because it is not part of the code. The
    // title holds "&", "=" and "%", which would break the link if they were not escaped.
    run.start(node,
        { QStringLiteral("-e"),
            QStringLiteral("globalThis.location = { href: 'https://example.org/a?b=1&c=2#x' };"
                           "globalThis.document = { title: 'Café & thé = 100 %' };")
                + script.mid(QStringLiteral("javascript:").size()) + QStringLiteral("; console.log(location.href);") });
    QVERIFY(run.waitForFinished(20000));
    QCOMPARE(run.exitCode(), 0);
    // Drops the line end that console.log adds, which is not part of the link.
    const QString opened = QString::fromUtf8(run.readAllStandardOutput()).trimmed();
    const VornLink::Parsed parsed = VornLink::parse(opened);
    // The request is there only when the link was accepted, so it is checked before use. On
    // failure the message gives the link and the parser's reason.
    QVERIFY2(parsed.request, qPrintable(opened + QLatin1Char(' ') + parsed.refusal));
    // The page's own "&c=2" and "#x" must come back inside the address; unescaped, the "&" would
    // have ended it after "b=1".
    QCOMPARE(parsed.request->address, QStringLiteral("https://example.org/a?b=1&c=2#x"));
    QCOMPARE(parsed.request->title, QStringLiteral("Café & thé = 100 %"));
}

VORN_WIDGET_TEST_MAIN(TestPreferencesDialog)
#include "tst_PreferencesDialog.moc"
