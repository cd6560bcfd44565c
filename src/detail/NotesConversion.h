#pragma once

#include <QString>

// The notes of a fiche are typed as plain text and stored as a small HTML document. Nothing
// is escaped on the way in: markup typed by the user is kept and rendered by the detail pane.

// The stored form: a fixed prefix, the text with every line feed turned into "<br>", a fixed
// suffix.
QString notesToHTML(const QString &text);

// Back to the editor's text: what lies between the first "<p>" and the last "</p>" (the whole
// text when they are missing or out of order), "<br>" as line feeds, white space trimmed.
QString htmlToEditableText(const QString &html);

// The fixed parts around the notes text (83 and 24 bytes of UTF-8).
QString storedNotesPrefix();
QString storedNotesSuffix();
