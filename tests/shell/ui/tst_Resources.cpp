/*
 * Checks the icons built into the program: the listed symbols must have an SVG that parses and
 * leaves visible marks, and the application icon must exist as an SVG and as PNGs of exact pixel
 * sizes. The resources are loaded once before the first test, because the tests read the ":/icons"
 * paths directly.
 */
#include "WidgetTestSupport.h"

#include "platform/ui/Icons.h"
#include "platform/ui/Resources.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Resources::ensureLoaded(); }
    void symbols_haveOwnDrawing_data();
    void symbols_haveOwnDrawing();
    void appIcon_drawingAndDesktopSizes();
};

void TestResources::symbols_haveOwnDrawing_data()
{
    QTest::addColumn<QString>("symbol");
    for (const char *name :
        { "plus", "folder", "square.and.arrow.up", "square.and.arrow.down", "clock.arrow.circlepath", "star",
            "star.fill", "xmark.circle.fill", "trash", "eye", "paperclip", "doc", "pencil", "link" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestResources::symbols_haveOwnDrawing()
{
    QFETCH(QString, symbol);
    QVERIFY2(!Icons::themeName(symbol).isEmpty(), "every drawn symbol is also a known symbol");
    QSvgRenderer drawing(QStringLiteral(":/icons/%1.svg").arg(symbol));
    QVERIFY(drawing.isValid());
    // The drawing is used when the desktop's theme lacks the icon.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without this fill the count below would include
    // garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.render(&painter);
    painter.end();
    int inked = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            inked += qAlpha(image.pixel(x, y)) > 0;
    // More than 20 of the 576 pixels must have some opacity, so an SVG that parses but draws
    // nothing fails here.
    QVERIFY(inked > 20);
}

void TestResources::appIcon_drawingAndDesktopSizes()
{
    QVERIFY(QSvgRenderer(QStringLiteral(":/icons/AppIcon.svg")).isValid());
    for (int side : { 16, 24, 32, 48, 64, 128, 256, 512 }) {
        const QImage png(QStringLiteral(":/icons/AppIcon-%1.png").arg(side));
        // A missing or undecodable PNG loads as a null image of size 0×0, so this comparison
        // catches absence as well as a wrong size.
        QCOMPARE(png.size(), QSize(side, side));
    }
    const QIcon icon = Resources::applicationIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(QSize(48, 48)).size(), QSize(48, 48));
}

VORN_WIDGET_TEST_MAIN(TestResources)
#include "tst_Resources.moc"
