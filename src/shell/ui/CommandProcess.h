#pragma once

struct Command;

// Runs a command in this process, without a window: a search reads the data file as it stands;
// an add or a backup goes to the running Vorn when there is one, else it takes the lock and
// does the work on a store of its own. Prints the reply and returns the exit status.
int runCommand(const Command &command, int argc, char *argv[]);
