// Regenerates the derived resources: resources/licence.pdf from LICENSE and the PNG sizes of
// the application icon from resources/icons/AppIcon.svg. Run scripts/make-resources/run from
// the repository root after changing either source, and commit the results.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QTextStream>

#include <cstdio>

static int fail(const QString &what)
{
    std::fprintf(stderr, "make-resources: %s\n", qPrintable(what));
    return 1;
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QFile licence(QStringLiteral("LICENSE"));
    if (!licence.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read LICENSE"));
    const QString text = QString::fromUtf8(licence.readAll());

    QPdfWriter writer(QStringLiteral("resources/licence.pdf"));
    writer.setTitle(QStringLiteral("Licence de Vorn"));
    writer.setCreator(QStringLiteral("Vorn"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(25, 25, 25, 25), QPageLayout::Millimeter);
    writer.setResolution(300);
    // The licence's hard-wrapped lines are joined into paragraphs so that the PDF flows in
    // its own width; the words stay exactly those of LICENSE.
    QStringList paragraphs;
    for (const QString &block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
        paragraphs << block.simplified().toHtmlEscaped();
    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSizeF(11);
    document.setDefaultFont(font);
    const QString title = paragraphs.takeFirst();
    document.setHtml(QStringLiteral("<h2>") + title + QStringLiteral("</h2><p>")
        + paragraphs.join(QStringLiteral("</p><p>")) + QStringLiteral("</p>"));
    const QRectF page(0, 0, writer.width(), writer.height());
    document.setTextWidth(page.width());
    QPainter pdf(&writer);
    for (qreal top = 0; top < document.size().height(); top += page.height()) {
        if (top > 0)
            writer.newPage();
        pdf.save();
        pdf.translate(0, -top);
        document.drawContents(&pdf, page.translated(0, top));
        pdf.restore();
    }
    pdf.end();

    QSvgRenderer icon(QStringLiteral("resources/icons/AppIcon.svg"));
    if (!icon.isValid())
        return fail(QStringLiteral("cannot read resources/icons/AppIcon.svg"));
    for (int side : { 16, 24, 32, 48, 64, 128, 256, 512 }) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        icon.render(&painter);
        painter.end();
        const QString path = QStringLiteral("resources/icons/AppIcon-%1.png").arg(side);
        if (!image.save(path))
            return fail(QStringLiteral("cannot write ") + path);
    }
    return 0;
}
