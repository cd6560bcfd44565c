#include "TestSupport.h"
#include "WidgetTestSupport.h"

#include "detail/ui/AttachmentsPanel.h"
#include "detail/ui/DetailHooks.h"
#include "detail/ui/DetailPane.h"
#include "fulltext/FullTextService.h"
#include "mainwindow/ui/ContentView.h"
#include "mainwindow/ui/ItemListModel.h"
#include "platform/Settings.h"
#include "records/LinkStore.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

using namespace TestSupport;

namespace
{

constexpr int kWait = 60000; // indexing runs helper processes; generous under sanitizers

LinkItem fiche(const QString &title, double created)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.title = title;
    item.path = QStringLiteral("https://example.org/") + QString::number(created);
    item.category = fallbackCategory();
    item.createdAt = Timestamp::fromReferenceSeconds(created);
    return item;
}

// A PDF as Qt writes it, with the text laid out in lines on a page.
void writePdf(const QString &path, const QString &text)
{
    QPdfWriter writer(path);
    QPainter painter(&writer);
    QTextDocument document;
    document.setPlainText(text);
    document.setTextWidth(writer.width());
    document.drawContents(&painter);
}

QStringList rowsShown(const ItemListModel *model)
{
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows.append(model->isSeparator(row) ? QStringLiteral("--") : model->itemAt(row).title);
    return rows;
}

} // namespace

class tst_ContentSearch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<WindowServices> m_app;
    QUuid m_boilerTitle, m_invoice, m_lease;

private slots:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_app = std::make_unique<WindowServices>();
        DetailHooks::install(m_app->services().windows);
        LinkStore &store = m_app->store();
        const LinkItem boiler = fiche(QStringLiteral("Entretien chaudière"), 300);
        const LinkItem invoice = fiche(QStringLiteral("Facture mars"), 200);
        const LinkItem lease = fiche(QStringLiteral("Bail"), 100);
        m_boilerTitle = boiler.id;
        m_invoice = invoice.id;
        m_lease = lease.id;
        store.replaceAll({ boiler, invoice, lease }, { fallbackCategory() }, std::nullopt);
        const QString pdf = m_home->root() + QStringLiteral("/facture-mars.pdf");
        writePdf(pdf, QStringLiteral("Facture du 3 mars\nIntervention : la chaudière a été remplacée le 3 mars."));
        QVERIFY(
            store.attachFile(m_invoice, m_home->makeFile(QStringLiteral("devis.txt"), "Devis de peinture")).isEmpty());
        QVERIFY(store.attachFile(m_invoice, pdf).isEmpty());
        QVERIFY(store
                    .attachFile(m_lease,
                        m_home->makeFile(
                            QStringLiteral("bail.html"), "<p>La chaudi&egrave;re est à la charge du bailleur</p>"))
                    .isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_app->fullText().isIdle(), kWait);
    }

    void cleanup()
    {
        m_app.reset();
        m_home.reset();
    }

    void documentMatchesComeAfterTheNormalOnes()
    {
        ContentView view(m_app->services());
        QVERIFY(view.contentSearchSwitch()->isChecked()); // on by default
        QCOMPARE(view.contentSearchSwitch()->text(), QStringLiteral("Rechercher dans le contenu des documents"));
        view.searchField()->setText(QStringLiteral("chaudière"));
        // The normal matches at once; the documents' answer after.
        QCOMPARE(rowsShown(view.listModel()), QStringList { QStringLiteral("Entretien chaudière") });
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(view.listModel()).size(), 4, kWait);
        const QStringList rows = rowsShown(view.listModel());
        QCOMPARE(rows.mid(0, 2), (QStringList { QStringLiteral("Entretien chaudière"), QStringLiteral("--") }));
        QCOMPARE(QSet<QString>(rows.cbegin() + 2, rows.cend()),
            (QSet<QString> { QStringLiteral("Facture mars"), QStringLiteral("Bail") }));
        ItemListModel *model = view.listModel();
        QCOMPARE(model->data(model->index(1), Qt::AccessibleTextRole).toString(),
            QStringLiteral("Trouvé dans les documents"));
        QVERIFY(!(model->flags(model->index(1)) & Qt::ItemIsSelectable));
        const int invoiceRow = model->rowOf(m_invoice);
        const QString third = model->data(model->index(invoiceRow), ItemListModel::NotesLineRole).toString();
        QVERIFY2(third.startsWith(u"facture-mars.pdf — ") && third.contains(u"la chaudière a été remplacée le"),
            qPrintable(third));
        QVERIFY(model->documentRow(invoiceRow)->excerpt.toHtml().contains(u"la <b>chaudière</b> a été"));
        QCOMPARE(view.displayedItems().size(), 3);

        // Opening it marks the attachment the search found it by, and only that one.
        view.setSelectedItemID(m_invoice);
        auto *pane = qobject_cast<DetailPane *>(view.detailWidget());
        QVERIFY(pane);
        const QList<QWidget *> attachmentRows = pane->attachmentsPanel()->rows();
        QCOMPARE(attachmentRows.size(), 2);
        const Attachment &pdf = m_app->store().item(m_invoice)->attachments.at(1);
        QCOMPARE(pane->attachmentsPanel()->matchedAttachment(), pdf.id);
        QVERIFY(!attachmentRows.at(0)->findChild<QLabel *>(QStringLiteral("matchMark")));
        QLabel *mark = attachmentRows.at(1)->findChild<QLabel *>(QStringLiteral("matchMark"));
        QVERIFY(mark);
        QCOMPARE(mark->text(), QStringLiteral("Trouvé dans ce document"));

        // Another search that no document answers: the mark goes.
        view.searchField()->setText(QStringLiteral("Facture"));
        QTRY_VERIFY_WITH_TIMEOUT(!pane->attachmentsPanel()->matchedAttachment(), kWait);
    }

    void aFicheShowsOnceAndOtherFiltersHold()
    {
        ContentView view(m_app->services());
        // "mars" is in the invoice's title and in its PDF: it stays with the normal matches.
        QSignalSpy answers(&m_app->fullText(), &FullTextService::resultsReady);
        view.searchField()->setText(QStringLiteral("mars"));
        QTRY_VERIFY_WITH_TIMEOUT(!answers.isEmpty(), kWait);
        QCOMPARE(answers.last().at(2).value<QList<DocumentMatch>>().size(), 1);
        QCOMPARE(rowsShown(view.listModel()), QStringList { QStringLiteral("Facture mars") });

        m_app->store().toggleFavorite(m_lease);
        view.searchField()->setText(QStringLiteral("chaudière"));
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(view.listModel()).size(), 4, kWait);
        view.favoritesSwitch()->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(
            rowsShown(view.listModel()), (QStringList { QStringLiteral("--"), QStringLiteral("Bail") }), kWait);
    }

    void switchedOffTheSearchIsTheNormalOne()
    {
        {
            ContentView view(m_app->services());
            view.searchField()->setText(QStringLiteral("chaudière"));
            QTRY_COMPARE_WITH_TIMEOUT(rowsShown(view.listModel()).size(), 4, kWait);
            view.contentSearchSwitch()->setChecked(false);
            QCOMPARE(rowsShown(view.listModel()), QStringList { QStringLiteral("Entretien chaudière") });
            QCOMPARE(Settings::store().value(QStringLiteral("searchDocumentContent")).toBool(), false);
        }
        // Persisted: a new window starts with it off.
        ContentView view(m_app->services());
        QVERIFY(!view.contentSearchSwitch()->isChecked());
        view.searchField()->setText(QStringLiteral("chaudière"));
        QCOMPARE(rowsShown(view.listModel()), QStringList { QStringLiteral("Entretien chaudière") });
        view.contentSearchSwitch()->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(view.listModel()).size(), 4, kWait);
    }

    void followsTheStoreAndShowsProgress()
    {
        ContentView view(m_app->services());
        view.searchField()->setText(QStringLiteral("chaudière"));
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(view.listModel()).size(), 4, kWait);
        QStringList progress;
        connect(&m_app->fullText(), &FullTextService::progressChanged, this,
            [&view, &progress] { progress.append(view.indexingStatusText()); });
        const Attachment html = m_app->store().item(m_lease)->attachments.first();
        m_app->store().removeAttachment(m_lease, html.id, html.filePath);
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(view.listModel()).size(), 3, kWait);
        QVERIFY(!rowsShown(view.listModel()).contains(QStringLiteral("Bail")));

        QVERIFY(m_app->store()
                    .attachFile(m_lease, m_home->makeFile(QStringLiteral("neuf.md"), "chaudière neuve"))
                    .isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(rowsShown(view.listModel()).size(), 4, kWait);
        QVERIFY2(progress.contains(QStringLiteral("Indexation : 0 / 1 documents")), qPrintable(progress.join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(view.indexingStatusText(), QString(), kWait);
    }
};

VORN_WIDGET_TEST_MAIN(tst_ContentSearch)
#include "tst_ContentSearch.moc"
