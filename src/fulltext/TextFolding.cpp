#include "fulltext/TextFolding.h"

QString foldedText(const QString &text)
{
    // Compatibility decomposition separates the marks from their letters and spells out
    // ligatures such as "ﬁ"; "œ" and "æ" have no decomposition and are spelled out here.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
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
    return folded;
}
