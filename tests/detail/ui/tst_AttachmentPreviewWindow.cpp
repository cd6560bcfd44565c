/*
 * Checks which viewer a preview window picks for a file, and how that window looks, reads and
 * closes. Test files are written into a fresh home folder, a window is built on the file's URL,
 * and the viewer is recognised by the child widgets found in it. Windows are created without a
 * parent and delete themselves when closed, so tests either close them or delete them directly.
 * cleanup() closes what is left and runs the pending deletions before the folder object goes.
 */
#include "WidgetTestSupport.h"

#include "detail/ui/AttachmentPreviewWindow.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfView>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPointer>

#include <memory>

using namespace TestSupport;

// The preview window: the viewer chosen for each kind of file, and its window.
class TestAttachmentPreviewWindow : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup();

    void viewerByContent_data();
    void viewerByContent();
    void window_sizeTitleAndResizable();
    void genericView_showsNameTypeAndSize();
    void text_isReadOnlyAndShowsContent();
    void keyboard_escapeAndControlWClose_data();
    void keyboard_escapeAndControlWClose();

private:
    QString makeImage(const QString &name);
    QString makePdf(const QString &name);
    std::unique_ptr<IsolatedHome> m_home;
};

void TestAttachmentPreviewWindow::cleanup()
{
    // A test that fails halfway returns before its own close(), so leftover previews are closed
    // here and do not disturb the next test.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<AttachmentPreviewWindow *>(w))
            w->close();
    }
    // Closing merely schedules the deletion. No event loop runs at this point to carry it out, so
    // the deferred deletes are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_home.reset();
    QVERIFY(visibleTopLevels().isEmpty());
}

QString TestAttachmentPreviewWindow::makeImage(const QString &name)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = m_home->root() + QLatin1Char('/') + name;
    // The format is given explicitly because a name such as "photo.dat" would not tell Qt to write
    // a PNG. A failure ends the program: QVERIFY returns without a value and cannot be used in a
    // function that returns a string.
    if (!image.save(path, "PNG"))
        qFatal("cannot write the test image");
    return path;
}

QString TestAttachmentPreviewWindow::makePdf(const QString &name)
{
    const QString path = m_home->root() + QLatin1Char('/') + name;
    {
        // The inner block ends the painter first and then the writer, so the PDF is finished on
        // disk before its path is returned.
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Page un"));
        writer.newPage();
        painter.drawText(QPointF(100, 100), QStringLiteral("Page deux"));
    }
    return path;
}

void TestAttachmentPreviewWindow::viewerByContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: a real file made by the test
    QTest::addColumn<AttachmentPreviewWindow::Viewer>("viewer");
    using V = AttachmentPreviewWindow::Viewer;
    QTest::newRow("image") << "photo.png" << QByteArray() << V::image;
    // Real PNG data under a foreign extension: the content has to decide, not the name.
    QTest::newRow("image under a wrong name") << "photo.dat" << QByteArray() << V::image;
    QTest::newRow("pdf") << "doc.pdf" << QByteArray() << V::pdf;
    QTest::newRow("text") << "notes.txt" << QByteArray("bonjour\nmonde") << V::text;
    QTest::newRow("source text") << "main.cpp" << QByteArray("int main() {}") << V::text;
    // The signature is right but the rest cannot be decoded, so recognising the type is not
    // enough: a failed load has to end in the generic view.
    QTest::newRow("damaged image") << "cassee.png" << QByteArray("\x89PNG\r\n\x1a\n garbage") << V::generic;
    QTest::newRow("damaged pdf") << "casse.pdf" << QByteArray("%PDF-1.4\n1 0 obj garbage") << V::generic;
    // The length 5 is needed because the data begins with a NUL, at which a C string would end.
    QTest::newRow("unknown binary") << "donnees.bin" << QByteArray("\x00\x01\x02\xff\xfe", 5) << V::generic;
    // QByteArray("") is empty but not null, unlike the QByteArray() of the first rows.
    // viewerByContent() relies on that difference to write a file of zero bytes here.
    QTest::newRow("empty file") << "vide.png" << QByteArray("") << V::generic;
}

void TestAttachmentPreviewWindow::viewerByContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(AttachmentPreviewWindow::Viewer, viewer);
    QString path;
    if (!content.isNull()) {
        path = m_home->makeFile(name, content);
    } else if (name.endsWith(QLatin1String(".pdf"))) {
        path = makePdf(name);
    } else {
        path = makeImage(name);
    }
    auto *window = new AttachmentPreviewWindow(QUrl::fromLocalFile(path));
    window->present();
    QCOMPARE(window->viewer(), viewer);
    // The three checks together show that no second viewer was built beside the right one; for an
    // image all three lookups must find nothing.
    QCOMPARE(window->findChild<QPdfView *>() != nullptr, viewer == AttachmentPreviewWindow::Viewer::pdf);
    QCOMPARE(window->findChild<QPlainTextEdit *>() != nullptr, viewer == AttachmentPreviewWindow::Viewer::text);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("fileName")) != nullptr,
        viewer == AttachmentPreviewWindow::Viewer::generic);
    window->close();
}

void TestAttachmentPreviewWindow::window_sizeTitleAndResizable()
{
    const QString path = makeImage(QStringLiteral("Vacances été.png"));
    auto *window = new AttachmentPreviewWindow(QUrl::fromLocalFile(path));
    window->present();
    QCOMPARE(window->size(), QSize(900, 700));
    QCOMPARE(window->windowTitle(), QStringLiteral("Vacances été.png"));
    QVERIFY(window->isWindow());
    QVERIFY(window->minimumSize() != window->maximumSize());
    QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    // Differing minimum and maximum sizes would not by themselves prove that a smaller size is
    // accepted, so one is tried.
    window->resize(400, 300);
    QCOMPARE(window->size(), QSize(400, 300));
    window->close();
}

void TestAttachmentPreviewWindow::genericView_showsNameTypeAndSize()
{
    // 1500 bytes with the value 1 are neither a known format nor readable text. In decimal units
    // with one digit they show as 1.5 kB, written in the current locale's way.
    const QString path = m_home->makeFile(QStringLiteral("archive.xyz"), QByteArray(1500, '\x01'));
    auto *window = new AttachmentPreviewWindow(QUrl::fromLocalFile(path));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("fileName"))->text(), QStringLiteral("archive.xyz"));
    QVERIFY(!window->findChild<QLabel *>(QStringLiteral("fileType"))->text().isEmpty());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("fileSize"))->text(),
        QLocale().formattedDataSize(1500, 1, QLocale::DataSizeSIFormat));
    // Never presented, so it is deleted directly; the labels are already there after construction.
    delete window;
}

void TestAttachmentPreviewWindow::text_isReadOnlyAndShowsContent()
{
    const QString path = m_home->makeFile(QStringLiteral("lettre.txt"), "Chère amie,\nà bientôt.");
    auto *window = new AttachmentPreviewWindow(QUrl::fromLocalFile(path));
    auto *text = window->findChild<QPlainTextEdit *>();
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->toPlainText(), QStringLiteral("Chère amie,\nà bientôt."));
    delete window;
}

void TestAttachmentPreviewWindow::keyboard_escapeAndControlWClose_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
}

void TestAttachmentPreviewWindow::keyboard_escapeAndControlWClose()
{
    QFETCH(QKeySequence, keys);
    const QString path = m_home->makeFile(QStringLiteral("lettre.txt"), "Chère amie,\nà bientôt.");
    // The QPointer turns null when the window is deleted, which lets the test see the end of an
    // object that it must no longer touch.
    QPointer<AttachmentPreviewWindow> window = new AttachmentPreviewWindow(QUrl::fromLocalFile(path));
    window->present();
    // Focus is given only inside an active window, so activation has to be waited for before
    // setFocus() can be checked.
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The text has the keyboard, as a screen reader's user reads it.
    auto *text = window->findChild<QPlainTextEdit *>();
    text->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), text);
    // The keys go to the text widget and not to the window, so closing must also work while a
    // child that handles keys itself has the focus.
    QTest::keySequence(text, keys);
    // Polled, since the deletion that follows the close happens later in the event loop.
    QTRY_VERIFY(!window);
}

VORN_WIDGET_TEST_MAIN(TestAttachmentPreviewWindow)
#include "tst_AttachmentPreviewWindow.moc"
