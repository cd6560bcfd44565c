/*
 * Drives the detail pane through its child widgets and compares what they show with the link
 * store, the settings and the recorded effects of each click. A test adds a fiche to the store,
 * builds a pane on it, then clicks or changes the store or a setting underneath the pane. Opened
 * addresses and questions land in test doubles held by the services, so nothing leaves the
 * process. The note tests also cover the cut applied to long notes and the refusal to read files
 * that a note names. Each pane must be gone before cleanup destroys the services it refers to.
 */
#include "WidgetTestSupport.h"

#include "detail/ui/DetailPane.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"

#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimeZone>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace
{

// The open button of a directory fiche names the platform's file manager, so the expected caption
// depends on the build target.
QString folderButton()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("Ouvrir dans le Finder");
#else
    return QStringLiteral("Ouvrir dans le gestionnaire de fichiers");
#endif
}

} // namespace

// The detail pane driven through its widgets, with the store changing underneath it.
class TestDetailPane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fieldRows_showEachKind_data();
    void fieldRows_showEachKind();
    void favoriteStar_followsToggleMadeElsewhere();
    void changesInStore_showAtOnce();
    void notes_absentShowPlaceholder_emptyFormShowsEmptyBox();
    void notes_fourWordsInChosenFontAndFollowPreference();
    void notesLinks_openOnlyWebAddresses();
    void notes_showingFicheOpensNoFileTheyName_data();
    void notes_showingFicheOpensNoFileTheyName();
    void longNote_rendersItsFirstMillionCharactersUntilAsked();
    void notesUpToTheLimit_renderWholeWithoutButton_data();
    void notesUpToTheLimit_renderWholeWithoutButton();
    void openTarget_data();
    void openTarget();
    void delete_confirmedDeletesAndCloses();
    void delete_cancelledChangesNothing();
    void editAndClose_emitWithCurrentFiche();
    void ficheGoneFromStore_paneKeepsGivenFiche();
    void longOneWordTitleAndPath_wrapWithinTheColumn();
    void wrappedPath_selectsAndCopiesThePathAsStored();
    void notesBox_readableThroughAccessibility();

private:
    LinkItem addFiche(LinkKind kind = LinkKind::url, const QString &path = QStringLiteral("https://example.org"),
        std::optional<QString> notes = std::nullopt);
    std::unique_ptr<DetailPane> makeView(const LinkItem &item);
    // T defaults to QLabel, the commonest lookup here; other widget types are named at the call. A
    // missing child ends the run through qFatal instead of returning null.
    template <typename T = QLabel> T *child(DetailPane *view, const char *name)
    {
        T *widget = view->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
};

void TestDetailPane::init()
{
    m_home = std::make_unique<IsolatedHome>();
    QSettings settings = Settings::store();
    // Both font settings are cleared before the services are built, so that every test starts from
    // the default note font.
    settings.remove(QLatin1String(Settings::kNoteFontName));
    settings.remove(QLatin1String(Settings::kNoteFontSize));
    m_app = std::make_unique<WindowServices>();
}

void TestDetailPane::cleanup()
{
    // Must come before the reset below, which destroys the prompter; an answer left over means
    // that an expected question was never asked.
    QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
    m_app.reset();
    m_home.reset();
    QVERIFY(visibleTopLevels().isEmpty());
}

// Stores a fiche with a fixed title, category and date, and returns the local copy, not the one
// read back from the store. Tests that need later changes, such as a toggled favorite, have to ask
// the store again.
LinkItem TestDetailPane::addFiche(LinkKind kind, const QString &path, std::optional<QString> notes)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Ma fiche");
    item.path = path;
    item.category = QStringLiteral("Travail / Projets");
    item.notes = std::move(notes);
    // A fixed UTC instant; the local time shown may differ by zone, so the expected text is
    // computed, not written out.
    item.createdAt = Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 14), QTime(9, 26), Qt::UTC));
    item.kind = kind;
    m_app->store().addItem(item);
    return item;
}

// The pane has no parent, so the returned pointer is its sole owner and destroys it when the test
// returns, before cleanup.
std::unique_ptr<DetailPane> TestDetailPane::makeView(const LinkItem &item)
{
    return std::make_unique<DetailPane>(item, m_app->services());
}

void TestDetailPane::fieldRows_showEachKind_data()
{
    QTest::addColumn<LinkKind>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kindLabel");
    QTest::addColumn<QString>("openLabel");
    QTest::newRow("url") << LinkKind::url << "https://example.org"
                         << "Lien Internet"
                         << "Ouvrir";
    QTest::newRow("file") << LinkKind::file << "/home/u/rapport.pdf"
                          << "Fichier local"
                          << "Ouvrir";
    QTest::newRow("directory") << LinkKind::directory << "/home/u/Documents"
                               << "Dossier" << folderButton();
}

void TestDetailPane::fieldRows_showEachKind()
{
    QFETCH(LinkKind, kind);
    QFETCH(QString, path);
    QFETCH(QString, kindLabel);
    QFETCH(QString, openLabel);
    const LinkItem item = addFiche(kind, path);
    auto view = makeView(item);
    QCOMPARE(child(view.get(), "titleLabel")->text(), QStringLiteral("Ma fiche"));
    QCOMPARE(child(view.get(), "linkValue")->text(), path);
    QCOMPARE(child(view.get(), "kindValue")->text(), kindLabel);
    QCOMPARE(child(view.get(), "categoryValue")->text(), QStringLiteral("Travail / Projets"));
    QCOMPARE(child<QPushButton>(view.get(), "openButton")->text(), openLabel);
    QCOMPARE(child<QPushButton>(view.get(), "editButton")->text(), QStringLiteral("Modifier"));
    QCOMPARE(child<QPushButton>(view.get(), "deleteButton")->text(), QStringLiteral("Supprimer"));
    QCOMPARE(child<QPushButton>(view.get(), "closeButton")->text(), QStringLiteral("Fermer"));
    const QString created = child(view.get(), "createdValue")->text();
    // Both sides go through the same kind of conversion to local time, which makes the comparison
    // independent of the machine's time zone.
    QCOMPARE(created, DateText::shortDateTime(item.createdAt.toDateTime()));
    // Keeps the comparison above from passing on two empty strings: "26" occurs in the year 2026
    // and, in whole-hour zones, in the minutes of 09:26.
    QVERIFY(created.contains(QLatin1String("26")));
    // The labels of the rows, in order.
    QStringList labels;
    // Row labels are told apart from values by their " :" ending, so a label without it would be
    // missing from the list compared below.
    for (QLabel *label : view->findChildren<QLabel *>()) {
        if (label->text().endsWith(QLatin1String(" :")))
            labels << label->text();
    }
    QCOMPARE(labels, (QStringList { "Lien :", "Type :", "Catégorie :", "Favori :", "Créé le :" }));

    // As a screen reader reads the pane: each label, then its value.
    QStringList read;
    QAccessibleInterface *pane = QAccessible::queryAccessibleInterface(view.get());
    for (int i = 0; i < pane->childCount(); ++i) {
        const QString text = pane->child(i)->text(QAccessible::Name);
        // Children without an accessible name are skipped, so that a label and its value end up
        // next to each other in the list.
        if (!text.isEmpty())
            read << text;
    }
    const QList<std::pair<QString, QString>> pairs { { QStringLiteral("Lien :"), path },
        { QStringLiteral("Type :"), kindLabel }, { QStringLiteral("Catégorie :"), QStringLiteral("Travail / Projets") },
        { QStringLiteral("Créé le :"), created } };
    // If "Lien :" is found at index 0, the path must be at index 1. QStringList::value gives an
    // empty string past the end, so a label that comes last fails the check instead of reading out
    // of range.
    for (const auto &[label, value] : pairs) {
        const qsizetype at = read.indexOf(label);
        QVERIFY2(at >= 0 && read.value(at + 1) == value, qPrintable(read.join(QStringLiteral(" | "))));
    }
}

void TestDetailPane::favoriteStar_followsToggleMadeElsewhere()
{
    const LinkItem item = addFiche();
    auto view = makeView(item);
    // The pointer is kept across both toggles, so the pane has to update this very label; its
    // current icon is read from the dynamic property "symbol".
    QLabel *star = child(view.get(), "favoriteIcon");
    QCOMPARE(star->property("symbol").toString(), QStringLiteral("star"));
    m_app->store().toggleFavorite(item.id);
    QCOMPARE(star->property("symbol").toString(), QStringLiteral("star.fill"));
    m_app->store().toggleFavorite(item.id);
    QCOMPARE(star->property("symbol").toString(), QStringLiteral("star"));
}

void TestDetailPane::changesInStore_showAtOnce()
{
    const LinkItem item = addFiche();
    auto view = makeView(item);
    // Changes each editable field in one call, including the kind from url to directory, so the
    // type label and the open button's caption have to change as well.
    m_app->store().updateItem(item.id, QStringLiteral("Nouveau titre"), QStringLiteral("/srv/dossier"),
        QStringLiteral("Perso"), notesToHTML(QStringLiteral("mise à jour")), LinkKind::directory);
    QCOMPARE(child(view.get(), "titleLabel")->text(), QStringLiteral("Nouveau titre"));
    QCOMPARE(child(view.get(), "linkValue")->text(), QStringLiteral("/srv/dossier"));
    QCOMPARE(child(view.get(), "kindValue")->text(), QStringLiteral("Dossier"));
    QCOMPARE(child(view.get(), "categoryValue")->text(), QStringLiteral("Perso"));
    QCOMPARE(child<QPushButton>(view.get(), "openButton")->text(), folderButton());
    QCOMPARE(child<QTextBrowser>(view.get(), "notesBox")->toPlainText().trimmed(), QStringLiteral("mise à jour"));
}

void TestDetailPane::notes_absentShowPlaceholder_emptyFormShowsEmptyBox()
{
    // Absent notes (nullopt) and notes holding the empty form are two different states: the first
    // shows the placeholder text, the second an empty box.
    auto absent = makeView(addFiche());
    QTextBrowser *box = child<QTextBrowser>(absent.get(), "notesBox");
    QCOMPARE(box->toPlainText(), QStringLiteral("Aucune note"));
    QTextCursor cursor(box->document());
    // A cursor reports the format of the character before it, so position 1 reads the first letter
    // of the placeholder.
    cursor.setPosition(1);
    QCOMPARE(cursor.charFormat().foreground().color(), TextStyle::secondary(absent->palette()));

    auto empty = makeView(addFiche(LinkKind::url, QStringLiteral("https://x.org"), notesToHTML(QString())));
    QCOMPARE(child<QTextBrowser>(empty.get(), "notesBox")->toPlainText().trimmed(), QString());
}

void TestDetailPane::notes_fourWordsInChosenFontAndFollowPreference()
{
    const QString family = QStringLiteral("DejaVu Serif");
    // Without this font installed Qt would substitute another, and the family checks below would
    // fail for a reason that has nothing to do with the pane.
    QVERIFY(QFontDatabase::hasFamily(family));
    m_app->settings().setValue(Settings::kNoteFontName, family);
    m_app->settings().setValue(Settings::kNoteFontSize, 0.0); // not greater than zero: 16 points
    const LinkItem item = addFiche(LinkKind::url, QStringLiteral("https://x.org"),
        notesToHTML(QStringLiteral("normal <b>gras</b> <i>italique</i> <b><i>tout</i></b>")));
    auto view = makeView(item);
    QTextBrowser *box = child<QTextBrowser>(view.get(), "notesBox");
    // Finds the first occurrence of the word and reads the font of its first letter. The + 1 is
    // needed because a cursor describes the character to its left; at selectionStart itself it
    // could report the format of the preceding word.
    auto fontOf = [box](const QString &word) {
        const QTextCursor found = box->document()->find(word);
        QTextCursor at(box->document());
        at.setPosition(found.selectionStart() + 1);
        return at.charFormat().font();
    };
    struct Row {
        const char *word;
        bool bold, italic;
    };
    // The four words cover each combination of bold and italic, which shows that applying the
    // chosen family and size does not flatten the styles stored in the note.
    for (const Row &row : { Row { "normal", false, false }, Row { "gras", true, false },
             Row { "italique", false, true }, Row { "tout", true, true } }) {
        const QFont font = fontOf(QString::fromLatin1(row.word));
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pointSizeF(), 16.0);
        QCOMPARE(font.bold(), row.bold);
        QCOMPARE(font.italic(), row.italic);
    }
    // A preference changed while the pane is open shows at once.
    m_app->settings().setValue(Settings::kNoteFontSize, 24.0);
    QCOMPARE(fontOf(QStringLiteral("gras")).pointSizeF(), 24.0);
    // Rendering again for the new size must not lose the bold.
    QVERIFY(fontOf(QStringLiteral("gras")).bold());
}

void TestDetailPane::notesLinks_openOnlyWebAddresses()
{
    auto view = makeView(addFiche(LinkKind::url, QStringLiteral("https://x.org"),
        notesToHTML(QStringLiteral("<a href=\"https://example.org/doc\">doc</a>"))));
    QTextBrowser *box = child<QTextBrowser>(view.get(), "notesBox");
    // With openLinks on, QTextBrowser would follow a clicked link itself; off, it just emits
    // anchorClicked and leaves the decision to the pane.
    QVERIFY(!box->openLinks());
    // Emitting the signal by hand stands for a click. Comparing the whole list afterwards proves
    // both that the https address was opened once and that the javascript and file addresses were
    // dropped.
    emit box->anchorClicked(QUrl(QStringLiteral("https://example.org/doc")));
    emit box->anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    emit box->anchorClicked(QUrl(QStringLiteral("file:///usr/bin/xterm")));
    QCOMPARE(m_app->workspace().opened, (QList<QUrl> { QUrl(QStringLiteral("https://example.org/doc")) }));
}

void TestDetailPane::notes_showingFicheOpensNoFileTheyName_data()
{
    // IMAGE is a red picture on disk; FIFO a named pipe, which blocks whoever opens it to read
    // until a writer comes, so a pane that opened it would never come back.
    QTest::addColumn<QString>("notes");
    QTest::newRow("image by path") << "a<img src='IMAGE'>b";
    QTest::newRow("image by file url") << "a<img src='file://IMAGE' width='40' height='40'>b";
    QTest::newRow("fifo as image") << "a<img src='FIFO'>b";
    QTest::newRow("fifo as image by file url") << "a<img src='file://FIFO'>b";
    QTest::newRow("fifo as background") << "<table background='FIFO'><tr><td background='FIFO'>a</td></tr></table>";
    QTest::newRow("fifo as css url") << "<span style=\"background-image: url('FIFO')\">a</span>";
    QTest::newRow("fifo as style sheet") << "<link rel='stylesheet' type='text/css' href='FIFO'/>a";
}

void TestDetailPane::notes_showingFicheOpensNoFileTheyName()
{
#ifndef Q_OS_UNIX
    QSKIP("named pipes are a Unix matter");
#else
    QFETCH(QString, notes);
    const QString fifo = m_home->root() + QStringLiteral("/pipe");
    // A mode of 0600 lets this user open both ends, so a failed open further down cannot be put
    // down to permissions.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QImage picture(40, 40, QImage::Format_RGB32);
    // Pure red is the marker looked for in the painted box, and each pixel of the picture has it.
    picture.fill(qRgb(255, 0, 0));
    const QString image = m_home->root() + QStringLiteral("/pic.png");
    QVERIFY(picture.save(image));
    // The fetched row is a local copy, so the placeholders can be filled in here with paths that
    // exist only once the home is set up.
    notes.replace(QLatin1String("IMAGE"), image);
    notes.replace(QLatin1String("FIFO"), fifo);

    auto view = makeView(addFiche(LinkKind::url, QStringLiteral("https://x.org"), notesToHTML(notes)));
    view->resize(600, 600);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QTextBrowser *box = child<QTextBrowser>(view.get(), "notesBox");
    // Painting asks for every image the notes hold.
    const QImage shown = box->grab().toImage();
    QVERIFY(box->toPlainText().contains(QLatin1Char('a')));
    // One pure red pixel is enough to show that the picture was loaded, whatever its position or
    // scaled size.
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            QVERIFY2(shown.pixel(x, y) != qRgb(255, 0, 0), "the picture was read and drawn");
    }
    // Asks the document by plain path, by file URL and by pipe name, as the notes may spell a
    // resource either way; an invalid variant means that nothing was loaded or cached under it.
    for (const QUrl &name : { QUrl(image), QUrl::fromLocalFile(image), QUrl(fifo) })
        QVERIFY(!box->document()->resource(QTextDocument::ImageResource, name).isValid());
    // Calls the loader directly as well, so the refusal does not depend on which resources the
    // layout happened to request, and holds for style sheets as for images.
    QVERIFY(!box->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(image)).isValid());
    QVERIFY(!box->loadResource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(image)).isValid());
    // Nobody holds the pipe open for reading: a writer that will not wait finds no reader.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    // errno is saved at once, since the close below could overwrite it.
    const int openError = errno;
    if (writer >= 0)
        ::close(writer);
    QCOMPARE(writer, -1);
    QCOMPARE(openError, ENXIO);
#endif
}

void TestDetailPane::longNote_rendersItsFirstMillionCharactersUntilAsked()
{
    // 200 000 numbered paragraphs of 19 stored characters each ("ligne 000000</p><p>"): 3.8
    // million. Paragraphs rather than one block of line breaks keep the whole note quick to lay out.
    constexpr int kLines = 200'000;
    // Zero-padding gives each line the same 12 characters, 6 for "ligne " and 6 digits. Adding the
    // 7 of "</p><p>" makes the 19 per paragraph, and no line's text can be found inside another's.
    auto lineOf = [](int i) { return QStringLiteral("ligne %1").arg(i, 6, 10, QLatin1Char('0')); };
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines << lineOf(i);
    // Built by hand from the stored prefix and suffix, so the offset of each line in the stored
    // string is known exactly.
    const QString stored = storedNotesPrefix() + lines.join(QLatin1String("</p><p>")) + storedNotesSuffix();
    const QString text = lines.join(QLatin1Char('\n'));
    lines.clear();
    // Line i takes stored characters [83 + 19 i, 83 + 19 i + 12): 52626 is the last whole line
    // within the first 1 000 000, and 52627 runs past them.
    QCOMPARE(stored.indexOf(lineOf(52626)) + 12, 999'989);
    QCOMPARE(stored.indexOf(lineOf(52627)) + 12, 1'000'008);

    auto view = makeView(addFiche(LinkKind::url, QStringLiteral("https://x.org"), stored));
    QTextBrowser *box = child<QTextBrowser>(view.get(), "notesBox");
    QPushButton *whole = child<QPushButton>(view.get(), "wholeNoteButton");
    QString shown = box->document()->toPlainText();
    QVERIFY(shown.size() <= 1'000'000);
    // What is shown must be an unaltered beginning of the note: the cut may shorten it but not
    // leave markup or foreign text behind.
    QVERIFY(text.startsWith(shown));
    QVERIFY(shown.contains(lineOf(52626)));
    QVERIFY(!shown.contains(lineOf(52627)));
    // isHidden is used because this pane is never shown on screen: isVisible would be false for
    // the button in both states.
    QVERIFY(!whole->isHidden());
    QCOMPARE(whole->text(), QStringLiteral("Afficher toute la note"));

    // A store change that leaves the notes alone keeps the cut.
    m_app->store().toggleFavorite(view->currentItem().id);
    QVERIFY(!box->document()->toPlainText().contains(lineOf(52627)));

    whole->click();
    QCOMPARE(box->document()->toPlainText().trimmed(), text);
    QVERIFY(whole->isHidden());
    // A preference change renders again, still the whole note.
    m_app->settings().setValue(Settings::kNoteFontSize, 20.0);
    // The request for the whole note outlives a new rendering; checking the last line, number 199
    // 999, is enough to see that no cut came back.
    QVERIFY(box->document()->toPlainText().trimmed().endsWith(lineOf(kLines - 1)));
    QVERIFY(whole->isHidden());
    // Other notes start cut again.
    m_app->store().updateItem(view->currentItem().id, QStringLiteral("Ma fiche"), QStringLiteral("https://x.org"),
        QStringLiteral("Travail / Projets"), stored + QStringLiteral(" "), LinkKind::url);
    QVERIFY(!box->document()->toPlainText().contains(lineOf(52627)));
    QVERIFY(!whole->isHidden());
}

void TestDetailPane::notesUpToTheLimit_renderWholeWithoutButton_data()
{
    QTest::addColumn<int>("length"); // of the stored notes
    QTest::newRow("short") << 200;
    // The limit is inclusive: 1 000 000 stored characters are still shown whole.
    QTest::newRow("exactly the limit") << 1'000'000;
}

void TestDetailPane::notesUpToTheLimit_renderWholeWithoutButton()
{
    QFETCH(int, length);
    // The limit counts stored characters, markup included, so the empty form is measured first and
    // the text fills just the remainder.
    const qsizetype frame = notesToHTML(QString()).size();
    QString text(length - frame, QLatin1Char('x'));
    // Puts a space at 60, 121, 182 and so on, which leaves words of 60 letters and gives the
    // layout places to break the line.
    for (qsizetype i = 60; i < text.size(); i += 61)
        text[i] = QLatin1Char(' ');
    // The comparison below trims the shown text, so a space that happened to fall on the last
    // position would be lost; a letter there prevents it.
    text.back() = QLatin1Char('z');
    const QString stored = notesToHTML(text);
    // Confirms that the conversion added nothing beyond the measured frame, so the row really sits
    // at the length it claims.
    QCOMPARE(stored.size(), length);
    auto view = makeView(addFiche(LinkKind::url, QStringLiteral("https://x.org"), stored));
    QCOMPARE(child<QTextBrowser>(view.get(), "notesBox")->toPlainText().trimmed(), text);
    QVERIFY(child<QPushButton>(view.get(), "wholeNoteButton")->isHidden());
}

void TestDetailPane::openTarget_data()
{
    QTest::addColumn<LinkKind>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("opened"); // empty: nothing handed to the system
    QTest::newRow("web address as stored") << LinkKind::url << "https://example.org/a?b=1#c"
                                           << "https://example.org/a?b=1#c";
    QTest::newRow("no scheme added") << LinkKind::url << "www.example.org"
                                     << "www.example.org";
    // The trailing space is neither removed nor passed on: the address counts as invalid and the
    // click does nothing.
    QTest::newRow("not trimmed") << LinkKind::url << "https://example.org/x "
                                 << "";
    QTest::newRow("not a url") << LinkKind::url << "http://exa mple.org"
                               << "";
    QTest::newRow("empty") << LinkKind::url << ""
                           << "";
    QTest::newRow("file") << LinkKind::file << "/home/u/Rapport été.pdf"
                          << QUrl::fromLocalFile(QStringLiteral("/home/u/Rapport été.pdf")).toString();
    // The pane does not look on disk first; a path that leads nowhere is still handed to the
    // system as a file URL.
    QTest::newRow("missing file still handed over") << LinkKind::file << "/nowhere/x.txt"
                                                    << "file:///nowhere/x.txt";
    QTest::newRow("folder") << LinkKind::directory << "/home/u/Documents"
                            << "file:///home/u/Documents";
}

void TestDetailPane::openTarget()
{
    QFETCH(LinkKind, kind);
    QFETCH(QString, path);
    QFETCH(QString, opened);
    auto view = makeView(addFiche(kind, path));
    child<QPushButton>(view.get(), "openButton")->click();
    if (opened.isEmpty()) {
        QVERIFY(m_app->workspace().opened.isEmpty());
    } else {
        QCOMPARE(m_app->workspace().opened.size(), 1);
        QCOMPARE(m_app->workspace().opened.first().toString(), opened);
    }
    // Folders too go through opening, not revealing, and an address that cannot be opened is
    // dropped without a message.
    QVERIFY(m_app->workspace().revealed.isEmpty());
    QVERIFY(m_app->prompter().shown().isEmpty());
}

void TestDetailPane::delete_confirmedDeletesAndCloses()
{
    const LinkItem item = addFiche();
    // A second fiche shows that the deletion removes just the one in the pane; it is also the
    // single item expected after the reload.
    const LinkItem other = addFiche();
    auto view = makeView(item);
    QSignalSpy closed(view.get(), &DetailPane::closeRequested);
    // Queued before the click, because the question is asked and answered while the click is
    // handled. Index 0 refers to "Supprimer" in the button list checked below.
    m_app->prompter().answerButton(0);
    child<QPushButton>(view.get(), "deleteButton")->click();
    QCOMPARE(m_app->prompter().shown().size(), 1);
    const ScriptedPrompter::Shown &shown = m_app->prompter().shown().first();
    QCOMPARE(shown.kind, QStringLiteral("ask"));
    QCOMPARE(shown.style, Prompter::Style::warning);
    QCOMPARE(shown.title, QStringLiteral("Supprimer cette fiche ?"));
    QCOMPARE(shown.text, QStringLiteral("Cette action est irréversible."));
    QCOMPARE(shown.buttons, (QStringList { "Supprimer", "Annuler" }));
    QVERIFY(!m_app->store().item(item.id));
    QVERIFY(m_app->store().item(other.id));
    QCOMPARE(closed.count(), 1);
    // Saved: a fresh store reads the deletion back.
    QVERIFY(m_app->store().flush());
    // A separate store on the same directory sees only what was written to disk; the flush above
    // has to come first, or it could read an older state.
    LinkStore reread(Paths::applicationSupportDirectory());
    reread.load();
    QCOMPARE(reread.items().size(), 1);
}

void TestDetailPane::delete_cancelledChangesNothing()
{
    const LinkItem item = addFiche();
    auto view = makeView(item);
    QSignalSpy closed(view.get(), &DetailPane::closeRequested);
    // Writes the added fiche out before the snapshot is taken; otherwise the later flush could
    // change the file without the pane having done anything.
    QVERIFY(m_app->store().flush());
    const QByteArray before = readFile(m_home->dataFile());
    // Index 1 is "Annuler".
    m_app->prompter().answerButton(1);
    child<QPushButton>(view.get(), "deleteButton")->click();
    QVERIFY(m_app->store().item(item.id));
    QCOMPARE(closed.count(), 0);
    QVERIFY(m_app->store().flush());
    QCOMPARE(readFile(m_home->dataFile()), before);
    QCOMPARE(child(view.get(), "titleLabel")->text(), item.title);
}

void TestDetailPane::editAndClose_emitWithCurrentFiche()
{
    const LinkItem item = addFiche();
    auto view = makeView(item);
    QSignalSpy edits(view.get(), &DetailPane::editRequested);
    QSignalSpy closes(view.get(), &DetailPane::closeRequested);
    // Toggled after the pane was built, so the signal has to carry the fiche as it is now and not
    // the copy given to the constructor.
    m_app->store().toggleFavorite(item.id);
    child<QPushButton>(view.get(), "editButton")->click();
    QCOMPARE(edits.count(), 1);
    // The first recorded emission, and in it the first argument.
    const LinkItem carried = edits.first().first().value<LinkItem>();
    QCOMPARE(carried, *m_app->store().item(item.id));
    QVERIFY(carried.isFavorite);
    child<QPushButton>(view.get(), "closeButton")->click();
    QCOMPARE(closes.count(), 1);
    QVERIFY(m_app->store().item(item.id));
}

void TestDetailPane::ficheGoneFromStore_paneKeepsGivenFiche()
{
    const LinkItem item = addFiche();
    auto view = makeView(item);
    // Empties the store while the pane is open. With no fiche left under its id, the pane falls
    // back on the last one it knew and does not go blank.
    m_app->store().replaceAll({}, { fallbackCategory() }, std::nullopt);
    QCOMPARE(view->currentItem(), item);
    QCOMPARE(child(view.get(), "titleLabel")->text(), item.title);
}

void TestDetailPane::longOneWordTitleAndPath_wrapWithinTheColumn()
{
    // A window of the main window's width: a fixed sidebar, then the pane.
    QWidget window;
    auto *columns = new QHBoxLayout(&window);
    auto *sidebar = new QWidget(&window);
    sidebar->setFixedWidth(300);
    columns->addWidget(sidebar);
    const LinkItem item = addFiche(LinkKind::directory, QStringLiteral("/srv/dossier"));
    auto *view = new DetailPane(item, m_app->services(), &window);
    // With a stretch of 1 against the fixed 300 pixels of the sidebar, the pane takes all the
    // width that remains.
    columns->addWidget(view, 1);
    window.resize(1040, 620);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Measured while the texts are still short, as the reference for the width after the update.
    const int column = view->width();

    // 25 letters × 8 = 200 characters without a space, and 5 + 195 = 200 for the path, so neither
    // text offers a word boundary to wrap at.
    const QString title = QStringLiteral("Anticonstitutionnellement").repeated(8);
    const QString path = QStringLiteral("/srv/") + QString(195, QLatin1Char('x'));
    QCOMPARE(title.size(), 200);
    m_app->store().updateItem(item.id, title, path, item.category, std::nullopt, LinkKind::directory);
    // Lets the pending layout requests run, so that the sizes read below are the new ones.
    QApplication::processEvents();

    // The window keeps its size, and so does the column.
    QCOMPARE(window.size(), QSize(1040, 620));
    QCOMPARE(view->width(), column);
    // A minimum width above the column would push the window wider or squeeze the pane, even if
    // the current size still looked right.
    QVERIFY(view->minimumSizeHint().width() <= column);
    const QRect inside = window.rect();
    for (const char *name : { "titleLabel", "linkValue" }) {
        QLabel *label = child(view, name);
        // The text and the tooltip must still be the stored string, so the wrapping may not leave
        // break characters in what the label reports.
        QCOMPARE(label->text(), QString::fromLatin1(name) == QLatin1String("titleLabel") ? title : path);
        QCOMPARE(label->toolTip(), label->text());
        QVERIFY2(inside.contains(QRect(label->mapTo(&window, QPoint()), label->size())), name);
        // On a few lines, none of them cut off at the bottom.
        QVERIFY2(label->height() >= 2 * label->fontMetrics().height(), name);
        // Together with the line above this allows two or three lines: fewer would mean no
        // wrapping, more a column that became too narrow.
        QVERIFY2(label->height() < 4 * label->fontMetrics().lineSpacing(), name);
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
    }
    for (const char *name : { "editButton", "openButton", "deleteButton", "closeButton" }) {
        QPushButton *button = child<QPushButton>(view, name);
        QVERIFY2(button->isVisible(), name);
        QVERIFY2(inside.contains(QRect(button->mapTo(&window, QPoint()), button->size())), name);
        // A button narrower than its size hint would cut its caption, even when it lies fully
        // inside the window.
        QVERIFY2(button->width() >= button->sizeHint().width(), name);
    }
}

void TestDetailPane::wrappedPath_selectsAndCopiesThePathAsStored()
{
    // 5 + 7 × 60 + 8 = 433 characters, long enough to need several lines at the width set below.
    const QString path = QStringLiteral("/srv/") + QStringLiteral("dossier").repeated(60) + QStringLiteral("/fin.txt");
    auto view = makeView(addFiche(LinkKind::file, path));
    view->resize(700, 700);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QLabel *link = child(view.get(), "linkValue");
    // A precondition for the rest: on a single line the drag would not cross a break.
    QVERIFY(link->height() >= 2 * link->fontMetrics().height());

    // From before the first character to past the last line: the whole path, cut part included.
    QTest::mousePress(link, Qt::LeftButton, {}, QPoint(0, 1));
    QTest::mouseMove(link, QPoint(link->width() - 1, link->height() - 1));
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() - 1, link->height() - 1));
    QCOMPARE(link->selectedText(), path);
    // Emptied first, so the check cannot pass on a path left there by something else.
    QApplication::clipboard()->clear();
    QTest::keySequence(link, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), path);

    // A drag within the first line selects its start only.
    QTest::mousePress(link, Qt::LeftButton, {}, QPoint(0, 1));
    QTest::mouseMove(link, QPoint(link->width() / 2, 1));
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() / 2, 1));
    // These three checks together pin down a partial selection: not empty, starting at the first
    // character, and shorter than half of the 433.
    QVERIFY(!link->selectedText().isEmpty());
    QVERIFY(path.startsWith(link->selectedText()));
    QVERIFY(link->selectedText().size() < path.size() / 2);
}

void TestDetailPane::notesBox_readableThroughAccessibility()
{
    const QString text = QStringLiteral("Réunion lundi, salle 2");
    auto view = makeView(addFiche(LinkKind::url, QStringLiteral("https://x.org"), notesToHTML(text)));
    QAccessibleInterface *notes = QAccessible::queryAccessibleInterface(child<QTextBrowser>(view.get(), "notesBox"));
    QVERIFY(notes);
    // The box needs a name of its own for a screen reader, apart from the note text read through
    // the text interface below.
    QCOMPARE(notes->text(QAccessible::Name), QStringLiteral("Notes"));
    QAccessibleTextInterface *reading = notes->textInterface();
    QVERIFY(reading);
    // characterCount serves as the end offset for the whole text; trimming drops any blank
    // characters the rendered document has around it.
    QCOMPARE(reading->text(0, reading->characterCount()).trimmed(), text);
}

VORN_WIDGET_TEST_MAIN(TestDetailPane)
#include "tst_DetailPane.moc"
