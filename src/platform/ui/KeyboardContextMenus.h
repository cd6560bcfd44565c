#pragma once

class QApplication;

// Shift+F10 opens the context menu of the widget that has the keyboard, as the Menu key does:
// the desktops' convention for keyboards without that key, which Qt leaves to each widget.
// Call it once the application exists; a second call changes nothing.
void installKeyboardContextMenus(QApplication &app);
