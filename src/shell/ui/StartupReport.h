#pragma once

#include <functional>

class LinkStore;
class QApplication;
class QWidget;

// For measuring the program's own start from outside (the benchmarks do): when the environment
// variable VORN_STARTUP_REPORT is "window", the first paint of a main window prints
// "painted <steady clock, ns> <peak resident bytes>" on the standard output and ends the
// program at once; with "list", the first paint once the list shows every fiche. Otherwise
// nothing is installed.
namespace StartupReport
{

void installIfAsked(QApplication &app, const LinkStore &store);

// The report itself, for any program: at the first paint of a widget whose window `ready`
// accepts, prints the line above and ends the program (tearing down is no part of a start-up).
void reportFirstPaint(QApplication &app, std::function<bool(QWidget *window)> ready);

// The steady clock the report's line gives, in nanoseconds: the same in every process.
long long steadyNanoseconds();

} // namespace StartupReport
