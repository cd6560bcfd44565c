#pragma once

#include <QString>

// Text in the form the full-text index keeps its words: lower case, without accents or other
// combining marks ("Électricité" becomes "electricite"), ligatures spelled out ("œ" becomes
// "oe"), apostrophes as spaces (French elisions: "l’électricité" holds the word "electricite"),
// and so are underscores, "&" and the separators inside numbers ("17,300,000" holds "300").
// Words typed by the user go through the same folding, so that case and accents never
// decide a match.
QString foldedText(const QString &text);
