#pragma once

#include <QString>
#include <QVariant>

// The family and size in which the detail pane shows notes, from the preferences with the
// pane's own fallbacks: "Helvetica" when no family is set, 16 points when the size is unset,
// not a number, zero or negative. The family is the preference's text; the pane draws it as the
// font system resolves it (resolvedNoteFamily), like the preferences' preview.
struct NoteFont {
    QString family;
    double pointSize = 16.0;

    static NoteFont fromValues(const QVariant &family, const QVariant &pointSize);
    // Reads "noteFontName" and "noteFontSize" from the settings store.
    static NoteFont fromSettings();
};
