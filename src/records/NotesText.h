#pragma once

#include <QString>

// Stored notes read as text, for the list's rows and the search: the edit form's text
// (htmlToEditableText) without the markup typed into it or brought by an import. Tags and
// comments are removed, with the content of <head>-only elements (<title>, <style>, <script>);
// "<br>" and the start and end of a block (paragraph, list item, table row...) become line
// feeds; character references are decoded. A "<" that cannot open a tag stays, as the detail
// pane shows it. The stored notes themselves never change.
QString notesPlainText(const QString &html);

// The first line of notesPlainText that holds more than white space, trimmed. Only the start of
// the notes is read, so a row costs the same for a note of 200 MB as for a short one.
QString notesFirstLine(const QString &html);
