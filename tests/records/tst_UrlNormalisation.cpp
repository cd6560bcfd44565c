/*
 * Checks normalisedUrl() with pairs of texts that should or should not count as the same address.
 * A row holds both texts and the expected answer; the test normalises each and compares the
 * results, so no row spells out what a normal form looks like.
 */
#include "records/UrlNormalisation.h"

#include <QTest>

// Two addresses name the same page when their normal forms are equal.
class TestUrlNormalisation : public QObject
{
    Q_OBJECT

private slots:
    void normalForm_data();
    void normalForm();
};

void TestUrlNormalisation::normalForm_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("scheme and host case") << "HTTPS://Exemple.FR/Page"
                                          << "https://exemple.fr/Page" << true;
    QTest::newRow("path case kept") << "https://exemple.fr/Page"
                                    << "https://exemple.fr/page" << false;
    QTest::newRow("default http port") << "http://exemple.fr:80/a"
                                       << "http://exemple.fr/a" << true;
    QTest::newRow("default https port") << "https://exemple.fr:443/a"
                                        << "https://exemple.fr/a" << true;
    QTest::newRow("other port kept") << "https://exemple.fr:8443/a"
                                     << "https://exemple.fr/a" << false;
    // A port is dropped as the default of its scheme, not for its number: 80 disappears from http
    // but is kept on https.
    QTest::newRow("port 80 on https kept") << "https://exemple.fr:80/"
                                           << "https://exemple.fr/" << false;
    QTest::newRow("empty path") << "https://exemple.fr"
                                << "https://exemple.fr/" << true;
    QTest::newRow("empty path with query") << "https://exemple.fr?q=1"
                                           << "https://exemple.fr/?q=1" << true;
    // Two anchors of one page are two addresses. The next row shows that an equal fragment does
    // not stop the host and path rules.
    QTest::newRow("fragment kept") << "https://exemple.fr/#a"
                                   << "https://exemple.fr/#b" << false;
    QTest::newRow("same fragment") << "https://exemple.fr#a"
                                   << "https://EXEMPLE.fr/#a" << true;
    QTest::newRow("query kept") << "https://exemple.fr/?a=1"
                                << "https://exemple.fr/?a=2" << false;
    QTest::newRow("surrounding spaces") << "  https://exemple.fr/ "
                                        << "https://exemple.fr/" << true;
    // Text that is no address keeps its case, whereas a host would be lowered.
    QTest::newRow("not an address") << "Exemple"
                                    << "exemple" << false;
    QTest::newRow("same non-address") << "notes de cours"
                                      << "notes de cours" << true;
    QTest::newRow("file address") << "file:///home/a/b.pdf"
                                  << "file:///home/a/b.pdf" << true;
}

void TestUrlNormalisation::normalForm()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(normalisedUrl(a) == normalisedUrl(b), same);
    // Normalising a second time must change nothing, so a form already normalised still compares
    // equal after another pass.
    QCOMPARE(normalisedUrl(normalisedUrl(a)), normalisedUrl(a));
}

QTEST_GUILESS_MAIN(TestUrlNormalisation)
#include "tst_UrlNormalisation.moc"
