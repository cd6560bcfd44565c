/*
 * Checks the short date text and its matching format string against a single fixed moment. One
 * test runs a table of locales and compares both results with exact strings. The other goes
 * through the locales Qt knows and checks only what must hold in each: no short month name, no
 * seconds, minutes present.
 */
#include "TestSupport.h"

#include "platform/DateText.h"

#include <QTest>

namespace
{

// The numbers are chosen to be told apart: 21 cannot be a month, so day and month order shows, and
// neither 54 nor 33 occurs in 21, 12, 2025 or 08.
const QDateTime kWhen(QDate(2025, 12, 21), QTime(8, 33, 54));

} // namespace

class TestDateText : public QObject
{
    Q_OBJECT

private slots:
    void shortDateTime_data();
    void shortDateTime();
    void everyLocale_numericDateHoursAndMinutes();
};

void TestDateText::shortDateTime_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("pickerFormat");
    // C and POSIX would give "21 Dec 2025 08:33:54": the window is French, so are its dates.
    QTest::newRow("C") << "C"
                       << "21/12/2025 08:33"
                       << "dd/MM/yyyy";
    QTest::newRow("POSIX") << "POSIX"
                           << "21/12/2025 08:33"
                           << "dd/MM/yyyy";
    QTest::newRow("C.UTF-8") << "C.UTF-8"
                             << "21/12/2025 08:33"
                             << "dd/MM/yyyy";
    QTest::newRow("French") << "fr_FR"
                            << "21/12/2025 08:33"
                            << "dd/MM/yyyy";
    QTest::newRow("American English") << "en_US"
                                      << "12/21/25 8:33 AM"
                                      << "M/d/yy";
    QTest::newRow("German") << "de_DE"
                            << "21.12.25 08:33"
                            << "dd.MM.yy";
    QTest::newRow("Swedish") << "sv_SE"
                             << "2025-12-21 08:33"
                             << "yyyy-MM-dd";
}

void TestDateText::shortDateTime()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QFETCH(QString, pickerFormat);
    QCOMPARE(DateText::shortDateTime(kWhen, QLocale(locale)), expected);
    // The picker's format has to agree with the text: "dd.MM.yy" for German gives the 21.12.25 of
    // the row's expected text.
    QCOMPARE(DateText::shortDateFormat(QLocale(locale)), pickerFormat);
}

void TestDateText::everyLocale_numericDateHoursAndMinutes()
{
    // No month name and no seconds in any locale, the minutes always.
    for (const QLocale &locale :
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        const QString text = DateText::shortDateTime(kWhen, locale);
        const QByteArray context = (locale.name() + u' ' + text).toUtf8();
        QVERIFY2(!text.contains(locale.monthName(12, QLocale::ShortFormat)), context.constData());
        // The locale writes the number itself, so that one with digits of its own is searched for
        // those digits and not for "54".
        QVERIFY2(!text.contains(locale.toString(54)), context.constData());
        QVERIFY2(text.contains(locale.toString(33)), context.constData());
    }
}

VORN_GUILESS_TEST_MAIN(TestDateText)
#include "tst_DateText.moc"
