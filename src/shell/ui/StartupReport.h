#pragma once

class LinkStore;
class QApplication;

// For measuring the program's own start from outside (the benchmarks do): when the environment
// variable VORN_STARTUP_REPORT is "window", the first paint of a main window prints
// "painted <steady clock, ns> <peak resident bytes>" on the standard output and ends the
// program at once; with "list", the first paint once the list shows every fiche. Otherwise
// nothing is installed.
namespace StartupReport
{

void installIfAsked(QApplication &app, const LinkStore &store);

} // namespace StartupReport
