/*
 * Checks that the list shows notes as plain text. One test feeds notes to a one-row ItemListModel
 * and compares its one-line role with the expected words. The other paints rows off screen through
 * ItemDelegate and compares the pictures pixel by pixel. The expected picture is itself a painted
 * row, so no reference image is needed and the fonts of the machine do not matter.
 */
#include "WidgetTestSupport.h"

#include "mainwindow/ui/ItemDelegate.h"
#include "mainwindow/ui/ItemListModel.h"
#include "records/NotesConversion.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

using namespace TestSupport;

namespace
{

// The id is new at each call, so two fiches with the same notes still differ by it.
LinkItem fiche(std::optional<QString> notes)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = QStringLiteral("Fiche");
    item.path = QStringLiteral("https://exemple.fr");
    item.notes = std::move(notes);
    return item;
}

// One row as the list draws it.
QImage paintedRow(const ItemListModel &model)
{
    ItemDelegate delegate;
    QStyleOptionViewItem option;
    option.state = QStyle::State_Enabled;
    option.palette = QApplication::palette();
    option.font = QApplication::font();
    option.rect = QRect(QPoint(0, 0), QSize(360, delegate.sizeHint(option, model.index(0)).height()));
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; unless filled, two equal rows could compare as
    // different.
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0));
    painter.end();
    return image;
}

} // namespace

// The list's third line: the notes read as text, never their markup.
class TestItemListModel : public QObject
{
    Q_OBJECT

private slots:
    void notesLine_firstLineOfTheText_data();
    void notesLine_firstLineOfTheText();
    void row_drawsTheNotesTextNotTheirMarkup();
};

void TestItemListModel::notesLine_firstLineOfTheText_data()
{
    QTest::addColumn<QString>("notes"); // null: a fiche without notes
    QTest::addColumn<QString>("line");
    QTest::newRow("edit form") << notesToHTML(QStringLiteral("Réunion lundi\nsalle 2")) << "Réunion lundi";
    // The blank line is skipped, the two leading spaces and the tags go, and the entities are
    // decoded, which leaves "R&D été".
    QTest::newRow("edit form, blank first line")
        << notesToHTML(QStringLiteral("\n  <b>R&amp;D</b> &eacute;t&eacute;\nsuite")) << "R&D été";
    QTest::newRow("another origin") << QStringLiteral("<html><body>mémo</body></html>") << "mémo";
    QTest::newRow("no notes") << QString() << "";
}

void TestItemListModel::notesLine_firstLineOfTheText()
{
    QFETCH(QString, notes);
    QFETCH(QString, line);
    ItemListModel model;
    model.setRows({ fiche(notes.isNull() ? std::nullopt : std::optional<QString>(notes)) }, { 0 });
    QCOMPARE(model.index(0).data(ItemListModel::NotesLineRole).toString(), line);
    // The stored notes themselves are left as they are.
    QCOMPARE(model.index(0).data(ItemListModel::NotesRole).toString(), notes);
}

void TestItemListModel::row_drawsTheNotesTextNotTheirMarkup()
{
    ItemListModel stored, typed, other;
    stored.setRows({ fiche(notesToHTML(QStringLiteral("mémo\nsuite"))) }, { 0 });
    typed.setRows({ fiche(QStringLiteral("mémo")) }, { 0 });
    other.setRows({ fiche(QStringLiteral("autre")) }, { 0 });
    // The row of notes saved by the edit form reads as that of the same text typed plainly.
    QCOMPARE(paintedRow(stored), paintedRow(typed));
    // Guards the comparison above, which would also pass if the notes were not drawn at all.
    QVERIFY(paintedRow(other) != paintedRow(typed));
}

VORN_WIDGET_TEST_MAIN(TestItemListModel)
#include "tst_ItemListModel.moc"
