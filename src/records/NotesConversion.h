#pragma once

#include <QString>

// The notes of a fiche are typed as plain text and stored as a small HTML document. Nothing
// is escaped on the way in: markup typed by the user is kept and rendered by the detail pane.

// The stored form: a fixed prefix, the text with every line feed turned into "<br>", a fixed
// suffix.
QString notesToHTML(const QString &text);

// Back to the editor's text: what lies between the first "<p>" and the last "</p>" (the whole
// text when they are missing or out of order), "<br>" as line feeds, no-break spaces written
// as references ("&nbsp;", "&#160;", "&#xA0;") as the character itself, white space trimmed
// except no-break spaces, which are part of the text.
QString htmlToEditableText(const QString &html);

// The fixed parts around the notes text (83 and 24 bytes of UTF-8).
QString storedNotesPrefix();
QString storedNotesSuffix();

// Stored notes made fit for Qt's HTML importer, which takes every "<" for the start of a tag and
// drops the text after it: a "<" that cannot open anything in HTML5 (one not followed by an
// ASCII letter, "/", "!" or "?") is written "&lt;". Markup typed on purpose is left as it is.
QString escapeStrayLessThan(const QString &html);

// Where to cut stored notes so that the first part holds at most limit characters: their whole
// length when they are not longer, else the last place at or before limit that splits no tag,
// comment, character reference or surrogate pair.
qsizetype notesCutPosition(const QString &html, qsizetype limit);
