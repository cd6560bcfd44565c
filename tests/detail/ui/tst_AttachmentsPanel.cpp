/*
 * Drives the attachments block of a detail pane through its real buttons and drop events, and
 * checks the rows, the store's fiche, the attachments folder and the data file against each other.
 * init() puts one fiche into a store in a fresh home folder and builds the pane on it. Questions
 * and file choosers are answered by a script that must be filled before the click that needs it,
 * and cleanup() fails if an answer is left over. Copies run on a worker, so tests wait until no
 * long work is busy; a gate can hold that worker to make a cancel fall at a known moment. Tests
 * that expect no change compare bytes from before and after, with a flush on both sides.
 */
#include "WidgetTestSupport.h"
// The test helper that holds a long work's worker.
#include "../../platform/ui/WorkerGate.h"

#include "detail/ui/AttachmentPreviewWindow.h"
#include "detail/ui/AttachmentsPanel.h"
#include "detail/ui/DetailPane.h"
#include "platform/Paths.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace TestSupport;

namespace
{

// Every file of a folder with its bytes.
QMap<QString, QByteArray> folderContents(const QString &path)
{
    // Hidden and system entries are listed too, so a temporary or partial copy left behind makes
    // two snapshots differ.
    QMap<QString, QByteArray> contents;
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        contents.insert(name, readFile(dir.filePath(name)));
    return contents;
}

} // namespace

// The attachments block of the detail pane: rows, adding, opening, previewing, deleting, drops.
class TestAttachmentsPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noAttachments_showsPlaceholderAndAddButton();
    void add_clashingNameGetsNextFreeName();
    void add_chooserCancelledChangesNothing();
    void add_refusedFileShowsAlertAndAttachesNothing_data();
    void add_refusedFileShowsAlertAndAttachesNothing();
    void add_cancelledLargeCopyLeavesNothing();
    void add_cancelInSecondFileRemovesOnlyTheCopiesItMade();
    void open_existingFileGoesToSystem();
    void open_missingFileShowsAlert();
    void openAndPreview_refuseWhatIsNoCopy_data();
    void openAndPreview_refuseWhatIsNoCopy();
    void preview_missingFileOnlyLogs();
    void preview_twiceOpensTwoWindows();
    void delete_confirmedRemovesFileAndRow();
    void delete_cancelledChangesNothing();
    void delete_fileAlreadyGoneRemovesEntrySilently();
    void drop_attachesFilesAndSkipsFolders();

private:
    QStringList rowNames() const;
    // Finds a row's button by object name. The row must exist; a missing button ends the program,
    // because QVERIFY cannot be used in a function that returns a value.
    template <typename T> T *rowButton(int row, const char *name) const
    {
        T *button = m_panel->rows().at(row)->findChild<T *>(QString::fromLatin1(name));
        if (!button)
            qFatal("no %s in row %d", name, row);
        return button;
    }
    void attachThroughChooser(const QString &source);
    // Looks the fiche up again at each call, so tests see the store's present state. The fiche
    // must exist, as the pointer is not checked.
    const LinkItem &fiche() const { return *m_app->store().item(m_id); }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    // Declared after the services it was built on, and so destroyed before them.
    std::unique_ptr<DetailPane> m_view;
    // Obtained from m_view and never deleted here; not to be used once m_view is reset.
    AttachmentsPanel *m_panel = nullptr;
    QUuid m_id;
};

void TestAttachmentsPanel::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_app = std::make_unique<WindowServices>();
    LinkItem item;
    item.id = m_id = QUuid::createUuid();
    item.title = QStringLiteral("Fiche");
    item.path = QStringLiteral("https://example.org");
    item.category = fallbackCategory();
    // The fiche must be in the store before the pane is used: attachments are recorded there under
    // m_id, and fiche() reads them from there.
    m_app->store().addItem(item);
    m_view = std::make_unique<DetailPane>(item, m_app->services());
    m_panel = m_view->attachmentsPanel();
}

void TestAttachmentsPanel::cleanup()
{
    // An unused answer means that a question the test counted on was never asked, which the test's
    // other checks might not notice.
    QVERIFY2(m_app->prompter().allAnswered(), "a scripted answer was not used");
    // The pane goes before the services it uses, and these before the home folder.
    m_view.reset();
    m_app.reset();
    m_home.reset();
    QVERIFY(visibleTopLevels().isEmpty());
}

QStringList TestAttachmentsPanel::rowNames() const
{
    QStringList names;
    for (QWidget *row : m_panel->rows())
        names << row->findChild<QLabel *>(QStringLiteral("fileNameLabel"))->text();
    return names;
}

void TestAttachmentsPanel::attachThroughChooser(const QString &source)
{
    // The chooser opens during the click, so its answer has to be waiting already.
    m_app->prompter().answerFile(source);
    m_panel->findChild<QPushButton *>(QStringLiteral("addAttachmentButton"))->click();
    // The copy runs on a worker; the store takes it once it is done.
    QTRY_VERIFY(!m_app->longWorks().busy());
}

void TestAttachmentsPanel::noAttachments_showsPlaceholderAndAddButton()
{
    auto *empty = m_panel->findChild<QLabel *>(QStringLiteral("noAttachmentsLabel"));
    QCOMPARE(empty->text(), QStringLiteral("Aucune pièce jointe"));
    // The pane is never shown in this test, so isVisible() would be false for its children in
    // either case; isHidden() tells whether the label itself was hidden.
    QVERIFY(!empty->isHidden());
    QVERIFY(m_panel->rows().isEmpty());
    QCOMPARE(m_panel->findChild<QPushButton *>(QStringLiteral("addAttachmentButton"))->text(),
        QStringLiteral("Ajouter une pièce jointe…"));
}

void TestAttachmentsPanel::add_clashingNameGetsNextFreeName()
{
    // With "rapport.pdf" and "rapport-1.pdf" taken, the next free name is "rapport-2.pdf". The two
    // existing files stand in the folder without belonging to the fiche, so the name has to be
    // checked against the disk.
    QDir().mkpath(m_home->attachmentsFolder());
    writeFile(m_home->attachmentsFolder() + QStringLiteral("/rapport.pdf"), "old");
    writeFile(m_home->attachmentsFolder() + QStringLiteral("/rapport-1.pdf"), "older");
    const QString source = m_home->makeFile(QStringLiteral("rapport.pdf"), "nouveau");

    attachThroughChooser(source);

    const ScriptedPrompter::Shown &panel = m_app->prompter().shown().last();
    QCOMPARE(panel.kind, QStringLiteral("open"));
    QCOMPARE(panel.panel.acceptLabel, QStringLiteral("Choisir"));
    // The panel asks for a file and not a folder, and sets no name filter: the kind of file is not
    // restricted.
    QVERIFY(!panel.panel.directories);
    QVERIFY(panel.panel.nameFilters.isEmpty());
    QCOMPARE(rowNames(), QStringList { QStringLiteral("rapport-2.pdf") });
    QVERIFY(m_panel->findChild<QLabel *>(QStringLiteral("noAttachmentsLabel"))->isHidden());
    const Attachment &stored = fiche().attachments.first();
    QCOMPARE(stored.fileName, QStringLiteral("rapport-2.pdf"));
    QCOMPARE(readFile(stored.filePath), QByteArray("nouveau"));
    // The new copy has its own name, so the file that was there first must keep its bytes.
    QCOMPARE(readFile(m_home->attachmentsFolder() + QStringLiteral("/rapport.pdf")), QByteArray("old"));
    QCOMPARE(rowButton<QPushButton>(0, "previewButton")->text(), QStringLiteral("Aperçu"));
    QCOMPARE(rowButton<QPushButton>(0, "openButton")->text(), QStringLiteral("Ouvrir"));
}

void TestAttachmentsPanel::add_chooserCancelledChangesNothing()
{
    // Writes what init() left pending; otherwise the second flush could change the file for a
    // reason unrelated to the cancelled chooser.
    QVERIFY(m_app->store().flush());
    const QByteArray before = readFile(m_home->dataFile());
    m_app->prompter().answerFile(std::nullopt);
    m_panel->addAttachment();
    QVERIFY(fiche().attachments.isEmpty());
    QVERIFY(m_app->store().flush());
    QCOMPARE(readFile(m_home->dataFile()), before);
}

void TestAttachmentsPanel::add_refusedFileShowsAlertAndAttachesNothing_data()
{
    QTest::addColumn<QString>("source"); // "@" stands for the test's home folder
    QTest::addColumn<QString>("text");
#ifdef Q_OS_UNIX
    // Reading either would never end: a FIFO blocks for good and /dev/zero has no end.
    QTest::newRow("FIFO") << QStringLiteral("@/tube") << QStringLiteral("« tube » n’est pas un fichier ordinaire.");
    // This file exists on the system and is not created by the test; the message shows the last
    // part of the path alone.
    QTest::newRow("device") << QStringLiteral("/dev/zero")
                            << QStringLiteral("« zero » n’est pas un fichier ordinaire.");
#endif
}

void TestAttachmentsPanel::add_refusedFileShowsAlertAndAttachesNothing()
{
#ifndef Q_OS_UNIX
    QSKIP("FIFOs and /dev/zero are Unix files");
#else
    QFETCH(QString, source);
    QFETCH(QString, text);
    source.replace(QLatin1Char('@'), m_home->root());
    // After the replacement only the FIFO's path starts with the home folder, so the FIFO is made
    // here and /dev/zero is left as it is.
    if (source.startsWith(m_home->root()))
        QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    QVERIFY(m_app->store().flush());
    const QByteArray before = readFile(m_home->dataFile());
    m_app->prompter().expectAlerts();
    attachThroughChooser(source);
    // The chooser and one alert: the refusal is reported once.
    QCOMPARE(m_app->prompter().shown().size(), 2);
    const ScriptedPrompter::Shown &alert = m_app->prompter().shown().last();
    QCOMPARE(alert.kind, QStringLiteral("alert"));
    QCOMPARE(alert.style, Prompter::Style::warning);
    QCOMPARE(alert.title, QStringLiteral("Impossible de joindre le fichier"));
    QCOMPARE(alert.text, text);
    QVERIFY(fiche().attachments.isEmpty());
    QVERIFY(rowNames().isEmpty());
    QVERIFY(m_app->store().flush());
    // Not even a partial copy may remain. The extra parentheses keep the comma between the
    // template arguments from splitting the macro's arguments.
    QCOMPARE(folderContents(m_home->attachmentsFolder()), (QMap<QString, QByteArray>()));
    QCOMPARE(readFile(m_home->dataFile()), before);
#endif
}

// A large copy shows its progress; "Annuler" leaves the attachments folder as it was.
void TestAttachmentsPanel::add_cancelledLargeCopyLeavesNothing()
{
    // A first attachment gives the fiche, the folder and the data file some content, so the
    // comparisons below also show that a cancel spares what was there.
    attachThroughChooser(m_home->makeFile(QStringLiteral("petit.txt"), "déjà là"));
    const QList<Attachment> attachments = fiche().attachments;
    QVERIFY(m_app->store().flush());
    const QMap<QString, QByteArray> folder = folderContents(m_home->attachmentsFolder());
    const QByteArray data = readFile(m_home->dataFile());
    auto *add = m_panel->findChild<QPushButton *>(QStringLiteral("addAttachmentButton"));

    // Without the gate the copy could be finished before the click on "Annuler", and the test
    // would pass or fail by the speed of the disk.
    WorkerGate gate(m_app->longWorks());
    m_app->prompter().answerFile(m_home->makeFile(QStringLiteral("gros.bin"), QByteArray(8 * 1024 * 1024, 'x')));
    add->click();
    QVERIFY(gate.waitUntilHeld());
    // While a copy runs the button is disabled, so a second one cannot be started from it; it must
    // come back after the cancel.
    QVERIFY(!add->isEnabled());
    auto *dialog = m_panel->findChild<QProgressDialog *>();
    QVERIFY(dialog);
    // Visibility is polled because the dialog exists before it is necessarily on screen.
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(dialog->findChild<QLabel *>()->text().startsWith(QStringLiteral("Copie en cours…\ngros.bin\n")));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    // The cancel is a request: the worker has to notice it and clean up, so the results are read
    // once no work is left.
    QTRY_VERIFY(!m_app->longWorks().busy());

    QVERIFY(add->isEnabled());
    QCOMPARE(m_app->prompter().shown().size(), 2); // the two choosers, no alert
    QCOMPARE(fiche().attachments, attachments);
    QCOMPARE(rowNames(), QStringList { QStringLiteral("petit.txt") });
    QVERIFY(m_app->store().flush());
    QCOMPARE(folderContents(m_home->attachmentsFolder()), folder);
    QCOMPARE(readFile(m_home->dataFile()), data);
}

// Several files at once: a cancel in the second takes back the copy of the first, which this
// choice made, and nothing else: not an earlier copy, not the user's own files.
void TestAttachmentsPanel::add_cancelInSecondFileRemovesOnlyTheCopiesItMade()
{
    attachThroughChooser(m_home->makeFile(QStringLiteral("petit.txt"), "déjà là"));
    const QList<Attachment> attachments = fiche().attachments;
    // Taken after the first attachment and before the choice that will be cancelled, so it holds
    // "petit.txt" alone.
    const QMap<QString, QByteArray> folder = folderContents(m_home->attachmentsFolder());
    const QString first = m_home->makeFile(QStringLiteral("premier.txt"), "premier");
    const QString second = m_home->makeFile(QStringLiteral("gros.bin"), QByteArray(8 * 1024 * 1024, 'x'));

    WorkerGate gate(m_app->longWorks(), 2); // the first file's one report, then into the second
    m_panel->attachFiles({ first, second });
    QVERIFY(gate.waitUntilHeld());
    // Shows that the first copy was really in the folder when the cancel came; without this its
    // absence afterwards would prove nothing.
    QVERIFY(QFileInfo::exists(m_home->attachmentsFolder() + QStringLiteral("/premier.txt")));
    auto *dialog = m_panel->findChild<QProgressDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(!m_app->longWorks().busy());

    QCOMPARE(fiche().attachments, attachments);
    QVERIFY(m_app->store().flush());
    QCOMPARE(folderContents(m_home->attachmentsFolder()), folder);
    // The sources lie outside the attachments folder and must survive the removal of their copies,
    // with their contents or size unchanged.
    QCOMPARE(readFile(first), QByteArray("premier"));
    QCOMPARE(QFileInfo(second).size(), qint64(8 * 1024 * 1024));
}

void TestAttachmentsPanel::open_existingFileGoesToSystem()
{
    attachThroughChooser(m_home->makeFile(QStringLiteral("note.txt")));
    rowButton<QPushButton>(0, "openButton")->click();
    // The test's workspace records the URL instead of launching a program. It must be the stored
    // copy's, not that of the file the user chose.
    QCOMPARE(m_app->workspace().opened, QList<QUrl> { QUrl::fromLocalFile(fiche().attachments.first().filePath) });
}

void TestAttachmentsPanel::open_missingFileShowsAlert()
{
    // The name has quotation marks of its own, which must appear unchanged inside those of the
    // message.
    attachThroughChooser(m_home->makeFile(QStringLiteral("Devis « final ».pdf")));
    QVERIFY(QFile::remove(fiche().attachments.first().filePath));
    m_app->prompter().expectAlerts();
    rowButton<QPushButton>(0, "openButton")->click();
    QVERIFY(m_app->workspace().opened.isEmpty());
    const ScriptedPrompter::Shown &alert = m_app->prompter().shown().last();
    QCOMPARE(alert.kind, QStringLiteral("alert"));
    QCOMPARE(alert.title, QStringLiteral("Fichier introuvable"));
    QCOMPARE(alert.text, QStringLiteral("La pièce jointe «Devis « final ».pdf» n’existe plus."));
    QCOMPARE(alert.buttons, QStringList { QStringLiteral("OK") });
}

void TestAttachmentsPanel::openAndPreview_refuseWhatIsNoCopy_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("planted"); // what the attached name in the attachments folder holds
    // Two buttons and three planted entries make six rows, so opening and previewing are held to
    // the same refusals.
    for (const char *button : { "openButton", "previewButton" }) {
        const QString b = QString::fromLatin1(button);
        QTest::addRow("%s, link to a private file", button) << b << QStringLiteral("secret");
        QTest::addRow("%s, link to /dev/zero", button) << b << QStringLiteral("/dev/zero");
        QTest::addRow("%s, FIFO", button) << b << QStringLiteral("fifo");
    }
}

// A sync engine carries links and special files as they are: "Ouvrir" and "Aperçu" hand the
// system, or read, only a regular copy kept in the attachments folder.
void TestAttachmentsPanel::openAndPreview_refuseWhatIsNoCopy()
{
    QFETCH(QString, button);
    QFETCH(QString, planted);
    // The file lies outside the attachments folder, so a link to it leads out of the folder.
    const QString secret = m_home->makeFile(QStringLiteral(".ssh/id_rsa"), "clé privée");
    // A link to another copy of the folder is still that copy.
    attachThroughChooser(m_home->makeFile(QStringLiteral("vraie.txt")));
    const QString real = fiche().attachments.first().filePath;
    const QString inFolder = QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("piece.txt"));
    if (planted == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(inFolder).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(planted == u"secret" ? secret : planted, inFolder));
    const QString alias = QDir(m_home->attachmentsFolder()).filePath(QStringLiteral("alias.txt"));
    QVERIFY(QFile::link(real, alias));
    // Recorded straight in the store, without the panel's chooser and copy. This puts an entry in
    // the list just as if the data and the folder had been changed elsewhere.
    m_app->store().attachCopy(m_id, inFolder);
    m_app->store().attachCopy(m_id, alias);
    QCOMPARE(rowNames(),
        (QStringList { QStringLiteral("vraie.txt"), QStringLiteral("piece.txt"), QStringLiteral("alias.txt") }));

    QSignalSpy previews(m_panel, &AttachmentsPanel::previewOpened);
    m_app->prompter().expectAlerts();
    // Row 1 is the planted entry. It must give an alert and neither a call to the system nor a
    // preview window.
    rowButton<QPushButton>(1, button.toLatin1().constData())->click();
    QVERIFY(m_app->workspace().opened.isEmpty());
    QCOMPARE(previews.count(), 0);
    const ScriptedPrompter::Shown &alert = m_app->prompter().shown().last();
    QCOMPARE(alert.kind, QStringLiteral("alert"));
    QCOMPARE(alert.title, QStringLiteral("Ouverture impossible"));
    QCOMPARE(alert.text, QStringLiteral("« piece.txt » n’est pas un fichier ordinaire."));

    rowButton<QPushButton>(2, button.toLatin1().constData())->click();
    // Row 2 is the link to a real copy in the same folder. "Ouvrir" adds one opened URL and
    // "Aperçu" one preview, so the sum is 1 for either button.
    QCOMPARE(m_app->workspace().opened.size() + previews.count(), 1);
    // A preview left open would make cleanup() fail, as it expects no visible window.
    for (int i = 0; i < previews.count(); ++i)
        previews.at(i).at(0).value<QWidget *>()->close();
}

void TestAttachmentsPanel::preview_missingFileOnlyLogs()
{
    attachThroughChooser(m_home->makeFile(QStringLiteral("photo.png")));
    const QString path = fiche().attachments.first().filePath;
    QVERIFY(QFile::remove(path));
    QSignalSpy opened(m_panel, &AttachmentsPanel::previewOpened);
    // Capturing starts after the attachment was added, so the lines compared below come from the
    // click on "Aperçu" alone.
    ConsoleCapture console;
    rowButton<QPushButton>(0, "previewButton")->click();
    QCOMPARE(console.lines(),
        (QStringList { QStringLiteral("🔥 Fonction previewAttachment LANCÉE !"),
            QStringLiteral("📄 Aperçu fichier : ") + path, QStringLiteral("⛔️ FICHIER ABSENT sur le disque !") }));
    // A missing file opens no window here and, unlike with "Ouvrir", raises no alert either.
    QCOMPARE(opened.count(), 0);
    QCOMPARE(m_app->prompter().shown().size(), 1); // the chooser only
}

void TestAttachmentsPanel::preview_twiceOpensTwoWindows()
{
    attachThroughChooser(m_home->makeFile(QStringLiteral("lisez moi.txt"), "bonjour"));
    const QString path = fiche().attachments.first().filePath;
    QSignalSpy opened(m_panel, &AttachmentsPanel::previewOpened);
    ConsoleCapture console;
    rowButton<QPushButton>(0, "previewButton")->click();
    rowButton<QPushButton>(0, "previewButton")->click();
    // The path is expected with its space, since QUrl::path() returns it decoded and not as %20.
    const QStringList once { QStringLiteral("🔥 Fonction previewAttachment LANCÉE !"),
        QStringLiteral("📄 Aperçu fichier : ") + QUrl::fromLocalFile(path).path(), QStringLiteral("🔐 Access: false") };
    // The second click must log the same lines again: it goes through the whole process and does
    // not bring the first window back.
    QCOMPARE(console.lines(), once + once);
    QCOMPARE(opened.count(), 2);
    auto *first = qobject_cast<AttachmentPreviewWindow *>(opened.at(0).at(0).value<QWidget *>());
    auto *second = qobject_cast<AttachmentPreviewWindow *>(opened.at(1).at(0).value<QWidget *>());
    QVERIFY(first && second && first != second);
    QVERIFY(first->isVisible() && second->isVisible());
    QCOMPARE(first->windowTitle(), QStringLiteral("lisez moi.txt"));
    // Watches the first window without owning it, because close() leads to its deletion.
    QPointer<QWidget> guard(first);
    first->close();
    second->close();
    QTRY_VERIFY(guard.isNull()); // closing a preview deletes it
}

void TestAttachmentsPanel::delete_confirmedRemovesFileAndRow()
{
    attachThroughChooser(m_home->makeFile(QStringLiteral("a.txt")));
    attachThroughChooser(m_home->makeFile(QStringLiteral("b.txt")));
    // Copied and not held by reference, since the entry leaves the fiche's list before its path is
    // checked.
    const Attachment first = fiche().attachments.first();
    // Answers are indexes into the buttons listed below: 0 is "Supprimer", 1 would be "Annuler".
    m_app->prompter().answerButton(0);
    rowButton<QToolButton>(0, "trashButton")->click();
    const ScriptedPrompter::Shown &ask = m_app->prompter().shown().last();
    QCOMPARE(ask.style, Prompter::Style::warning);
    QCOMPARE(ask.title, QStringLiteral("Supprimer cette pièce jointe ?"));
    QCOMPARE(ask.text, QStringLiteral("Le fichier sera supprimé définitivement."));
    QCOMPARE(ask.buttons, (QStringList { "Supprimer", "Annuler" }));
    // The copy goes once the data file no longer names it.
    QVERIFY(m_app->store().flush());
    QVERIFY(!QFileInfo::exists(first.filePath));
    QCOMPARE(rowNames(), QStringList { QStringLiteral("b.txt") });
    // A second store on the same folder reads the file afresh, so the remaining single attachment
    // is shown to be on disk and not just in memory.
    LinkStore reread(Paths::applicationSupportDirectory());
    reread.load();
    QCOMPARE(reread.item(m_id)->attachments.size(), 1); // saved
}

void TestAttachmentsPanel::delete_cancelledChangesNothing()
{
    attachThroughChooser(m_home->makeFile(QStringLiteral("a.txt")));
    const Attachment attachment = fiche().attachments.first();
    QVERIFY(m_app->store().flush());
    const QByteArray before = readFile(m_home->dataFile());
    // Button 1 is "Annuler": the copy, the entry, the row and the data file must all stay as they
    // were.
    m_app->prompter().answerButton(1);
    rowButton<QToolButton>(0, "trashButton")->click();
    QVERIFY(m_app->store().flush());
    QVERIFY(QFileInfo::exists(attachment.filePath));
    QCOMPARE(fiche().attachments, QList<Attachment> { attachment });
    QCOMPARE(readFile(m_home->dataFile()), before);
    QCOMPARE(rowNames(), QStringList { QStringLiteral("a.txt") });
}

void TestAttachmentsPanel::delete_fileAlreadyGoneRemovesEntrySilently()
{
    attachThroughChooser(m_home->makeFile(QStringLiteral("a.txt")));
    // The copy is removed behind the panel's back, so the deletion finds an entry whose file is
    // missing. The user wanted it gone anyway, so no alert or log line is expected.
    QVERIFY(QFile::remove(fiche().attachments.first().filePath));
    m_app->prompter().answerButton(0);
    ConsoleCapture console;
    rowButton<QToolButton>(0, "trashButton")->click();
    QVERIFY(fiche().attachments.isEmpty());
    QVERIFY(rowNames().isEmpty());
    QCOMPARE(m_app->prompter().shown().size(), 2); // the chooser and the confirmation, nothing more
    // Nor once the removal is written and the copy looked for.
    QVERIFY(m_app->store().flush());
    QVERIFY(console.lines().isEmpty());
}

void TestAttachmentsPanel::drop_attachesFilesAndSkipsFolders()
{
    const QString one = m_home->makeFile(QStringLiteral("un.txt"));
    const QString two = m_home->makeFile(QStringLiteral("deux.pdf"));
    const QString folder = m_home->root() + QStringLiteral("/files/dossier");
    QVERIFY(QDir().mkpath(folder));
    QMimeData data;
    // Two files, a folder and a web address in one drop. Only the two files become attachments, in
    // the order they were dropped.
    data.setUrls({ QUrl::fromLocalFile(one), QUrl::fromLocalFile(folder), QUrl::fromLocalFile(two),
        QUrl(QStringLiteral("https://example.org/x.pdf")) });
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event goes straight to the panel, as no real drag is under way. One usable file is
    // enough for the whole drag to be accepted.
    QApplication::sendEvent(m_panel, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_panel, &drop);
    // Dropped files are copied on the worker like chosen ones, so the rows are read after it has
    // finished.
    QTRY_VERIFY(!m_app->longWorks().busy());
    QCOMPARE(rowNames(), (QStringList { QStringLiteral("un.txt"), QStringLiteral("deux.pdf") }));

    QMimeData onlyFolder;
    onlyFolder.setUrls({ QUrl::fromLocalFile(folder) });
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &onlyFolder, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that an accepted state after sendEvent() could come only from the
    // handling of the event.
    refused.setAccepted(false);
    QApplication::sendEvent(m_panel, &refused);
    QVERIFY(!refused.isAccepted());
    // Skipping a folder or a web address is silent: no alert tells the user about it.
    QCOMPARE(m_app->prompter().shown().size(), 0);
}

VORN_WIDGET_TEST_MAIN(TestAttachmentsPanel)
#include "tst_AttachmentsPanel.moc"
