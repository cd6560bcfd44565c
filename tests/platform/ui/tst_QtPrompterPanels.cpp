#include "WidgetTestSupport.h"

#include "platform/ui/QtPrompter.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <functional>

using namespace TestSupport;

// The real open panel as the prompter sets it up: one file or one folder, the confirm label.
class TestQtPrompterPanels : public QObject
{
    Q_OBJECT

private slots:
    void openPanel_filesOrFolders_data();
    void openPanel_filesOrFolders();
    void savePanel_addsFilterExtension_data();
    void savePanel_addsFilterExtension();

private:
    // Runs `act` on the panel once it is up; `act` closes it.
    void whenPanelShows(std::function<void(QFileDialog *)> act);
};

void TestQtPrompterPanels::whenPanelShows(std::function<void(QFileDialog *)> act)
{
    auto *timer = new QTimer(this);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, this, [timer, act] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

void TestQtPrompterPanels::openPanel_filesOrFolders_data()
{
    QTest::addColumn<bool>("directories");
    QTest::addColumn<int>("fileMode");
    QTest::newRow("one file") << false << static_cast<int>(QFileDialog::ExistingFile);
    QTest::newRow("one folder") << true << static_cast<int>(QFileDialog::Directory);
}

void TestQtPrompterPanels::openPanel_filesOrFolders()
{
    QFETCH(bool, directories);
    QFETCH(int, fileMode);
    IsolatedHome home;
    QtPrompter prompter;
    Prompter::FilePanel panel;
    panel.directory = home.root();
    panel.acceptLabel = QStringLiteral("Choisir");
    panel.directories = directories;
    int seenMode = -1;
    bool dirsOnly = false;
    QString accept;
    whenPanelShows([&](QFileDialog *dialog) {
        seenMode = static_cast<int>(dialog->fileMode());
        dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        accept = dialog->labelText(QFileDialog::Accept);
        dialog->reject();
    });
    QCOMPARE(prompter.chooseOpenFile(panel), std::nullopt);
    QCOMPARE(seenMode, fileMode);
    QCOMPARE(dirsOnly, directories);
    QCOMPARE(accept, QStringLiteral("Choisir"));
}

void TestQtPrompterPanels::savePanel_addsFilterExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("without extension") << "Ma sauvegarde" << "Ma sauvegarde.vornbackup";
    QTest::newRow("with extension") << "Sauvegarde-Vorn.vornbackup" << "Sauvegarde-Vorn.vornbackup";
}

void TestQtPrompterPanels::savePanel_addsFilterExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    IsolatedHome home;
    QtPrompter prompter;
    Prompter::FilePanel panel;
    panel.directory = home.root();
    panel.proposedName = QStringLiteral("Sauvegarde-Vorn.vornbackup");
    panel.nameFilters = {QStringLiteral("Sauvegarde Vorn (*.vornbackup)")};
    whenPanelShows([typed](QFileDialog *dialog) {
        // Typed into the name field: selectFile() leaves the field alone once it has focus.
        auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (nameField)
            nameField->setText(typed);
        QMetaObject::invokeMethod(dialog, "accept"); // a protected slot
    });
    QCOMPARE(prompter.chooseSaveFile(panel), std::optional<QString>(home.root() + QLatin1Char('/') + saved));
}

VORN_WIDGET_TEST_MAIN(TestQtPrompterPanels)
#include "tst_QtPrompterPanels.moc"
