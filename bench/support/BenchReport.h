#pragma once

#include <string>

// Each benchmark program pairs every measurement with its anchor, run in the same process,
// and ends by printing "name: ratio R (target T) PASS|FAIL" per pair. A missed target is not
// a failure of the program; a missing or failed run is.
namespace BenchReport
{

// `measured` and `anchor` are benchmark names as registered; the ratio is measured / anchor.
void addRatio(std::string name, std::string measured, std::string anchor, double target);

// How a ratio grows with the size of the data: the ratio line `larger` (at the larger size)
// divided by the ratio line `smaller`, both added with addRatio; printed as a ratio line too.
void addGrowth(std::string name, std::string larger, std::string smaller, double target);

// A measured quantity that is not a time (bytes of memory, of a file), usable as either side
// of a ratio under `name`; the last value set counts.
void setValue(const std::string &name, double value);

// Runs every registered benchmark, then prints the ratio lines. Returns the exit status.
int run(int argc, char **argv);

} // namespace BenchReport
