#include "fulltext/TextFolding.h"

QString foldedText(const QString &text)
{
    // Compatibility decomposition separates the marks from their letters and spells out
    // ligatures such as "ﬁ"; "œ" and "æ" have no decomposition and are spelled out here.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    bool recompose = false;
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        const char16_t u = c.unicode();
        // Xapian keeps "17,300,000", "0.75", "2026_facture" and "R&D" as one term each, where a
        // reader sees, and a query has, several words: they are cut here.
        if (c.category() == QChar::Punctuation_Connector || u == u'&' || u == 0x00B7) {
            folded += QLatin1Char(' ');
            continue;
        }
        if ((u == u',' || u == u'.' || u == u';') && i > 0 && i + 1 < decomposed.size()
            && decomposed.at(i - 1).isDigit() && decomposed.at(i + 1).isDigit()) {
            folded += QLatin1Char(' ');
            continue;
        }
        // Kana voicing marks and Hangul jamo make other letters, not accented ones: "バ" is not
        // "ハ". They are put together again below.
        if (u == 0x3099 || u == 0x309A || (u >= 0x1100 && u <= 0x11FF)) {
            recompose = true;
            folded += c;
            continue;
        }
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            continue;
        default:
            break;
        }
        switch (c.unicode()) {
        case 0x0153: // œ
        case 0x0152:
            folded += QStringLiteral("oe");
            continue;
        case 0x00E6: // æ
        case 0x00C6:
            folded += QStringLiteral("ae");
            continue;
        case 0x00DF: // ß
            folded += QStringLiteral("ss");
            continue;
        case 0x2019: // ’
        case 0x0027: // '
            // An elided article or pronoun is a word of its own: "l’électricité" holds
            // "électricité".
            folded += QLatin1Char(' ');
            continue;
        default:
            break;
        }
        folded += c.toLower();
    }
    if (recompose)
        return folded.normalized(QString::NormalizationForm_C);
    return folded;
}
