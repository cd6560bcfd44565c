// Regenerates the derived resources: resources/licence.pdf from LICENSE and the PNG sizes of
// the application icon from resources/icons/AppIcon.svg. Run scripts/make-resources/run from
// the repository root after changing either source, and commit the results.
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
    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSizeF(11);
    document.setDefaultFont(font);
    document.setPlainText(text);
    document.print(&writer);

    QSvgRenderer icon(QStringLiteral("resources/icons/AppIcon.svg"));
    if (!icon.isValid())
        return fail(QStringLiteral("cannot read resources/icons/AppIcon.svg"));
    for (int side : {16, 24, 32, 48, 64, 128, 256, 512}) {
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
