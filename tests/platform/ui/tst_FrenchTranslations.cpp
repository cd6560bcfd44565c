/*
 * Installs the French catalogue once, then reads a folder through Qt's file panel to see that its
 * texts come out translated. The temporary home supplies a folder with one subfolder, and the
 * checks read the panel's model, not its pixels.
 */
#include "WidgetTestSupport.h"

#include "platform/ui/FrenchTranslations.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalSpy>

using namespace TestSupport;

// Qt's own texts in French, the file panel's included, as the application installs them.
class TestFrenchTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filePanel_listsFolderTypeAndColumnsInFrench();
};

void TestFrenchTranslations::initTestCase()
{
    // A failure here makes QTest skip the tests that follow, so a missing catalogue is reported
    // once and by name.
    QVERIFY2(
        installFrenchTranslations(*QCoreApplication::instance()), "Qt's French catalogue (qtbase_fr.qm) is missing");
}

void TestFrenchTranslations::filePanel_listsFolderTypeAndColumnsInFrench()
{
    IsolatedHome home;
    home.makeFile(QStringLiteral("Classeur/note.txt"));
    const QString folder = home.root() + QStringLiteral("/files");
    // Qt's own panel, which is what Vorn shows where the desktop offers none.
    QFileDialog dialog(nullptr, QString(), folder);
    // A native panel would have no QFileSystemModel inside for the test to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setViewMode(QFileDialog::Detail);
    auto *model = dialog.findChild<QFileSystemModel *>();
    QVERIFY(model);
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog.show();
    // The folder is read in the background. wait() only sees a signal still to come, so one that
    // has already arrived is looked for first.
    QVERIFY(loaded.count() > 0 || loaded.wait());

    const QModelIndex row = model->index(QDir(folder).filePath(QStringLiteral("Classeur")));
    QVERIFY(row.isValid());
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers,
        (QStringList { QStringLiteral("Nom"), QStringLiteral("Taille"), QStringLiteral("Type"),
            QStringLiteral("Dernière modification") }));
    // Column 2 is the type.
    QCOMPARE(model->index(row.row(), 2, row.parent()).data().toString(), QStringLiteral("Dossier"));
    dialog.reject();
}

VORN_WIDGET_TEST_MAIN(TestFrenchTranslations)
#include "tst_FrenchTranslations.moc"
