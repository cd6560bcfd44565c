#pragma once

#include <QString>

// The family in which notes are drawn, the one face that both the preferences' preview and the
// detail pane show: the chosen family as the font system resolves it (on Linux, fontconfig gives
// "Courier New" the machine's monospace when it lacks the font). The system font stands in only
// for an empty family or one that resolves to no installed family.
QString resolvedNoteFamily(const QString &family);
