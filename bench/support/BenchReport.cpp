/*
 * Runs the registered benchmarks and judges each measurement by its ratio to an anchor rather than
 * by its time alone. addRatio(), addGrowth() and setValue() fill three lists that live as long as
 * the program; run() reads them after the benchmarks have ended, so a benchmark body may still set
 * a value while it runs. CapturingReporter collects the times in between, and median() joins both
 * sources under one name. Ratios are computed before growths, which divide one ratio line by
 * another.
 */
#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace
{

struct Ratio {
    std::string name;
    std::string measured;
    std::string anchor;
    double target;
};

std::vector<Ratio> &ratios()
{
    static std::vector<Ratio> list;
    return list;
}

struct Growth {
    std::string name;
    // larger and smaller are names of Ratio lines, not of benchmarks.
    std::string larger;
    std::string smaller;
    double target;
};

std::vector<Growth> &growths()
{
    static std::vector<Growth> list;
    return list;
}

std::map<std::string, double> &values()
{
    static std::map<std::string, double> map;
    return map;
}

// Keeps the real time per iteration (seconds) of every run, by benchmark name, while the
// console reporter prints as usual.
class CapturingReporter final : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, std::vector<double>> seconds;
    bool failed = false;

    void ReportRuns(const std::vector<Run> &reports) override
    {
        for (const Run &run : reports) {
            if (run.error_occurred) {
                failed = true;
                continue;
            }
            // With repetitions the library also reports mean, median and deviation rows; counted
            // as samples they would distort the median taken here.
            if (run.run_type != Run::RT_Iteration)
                continue;
            // The adjusted time is per iteration in the run's own unit, and the multiplier is
            // units per second: 250 ms / 1000 is 0.25 s. function_name leaves out suffixes such as
            // the repetition count, so the key is the name as registered.
            seconds[run.run_name.function_name].push_back(
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
        ConsoleReporter::ReportRuns(reports);
    }

    // The median over repetitions, or -1 when the benchmark did not run.
    double median(const std::string &name) const
    {
        // A value from setValue() wins over times recorded under the same name.
        if (const auto value = values().find(name); value != values().end())
            return value->second;
        const auto it = seconds.find(name);
        if (it == seconds.end() || it->second.empty())
            return -1;
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        // An even count takes the mean of the middle two: 1, 2, 4 and 8 give 3.
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
};

std::string duration(double seconds)
{
    char text[64];
    if (seconds >= 1)
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    else if (seconds >= 1e-3)
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
    return text;
}

} // namespace

void BenchReport::setValue(const std::string &name, double value)
{
    values()[name] = value;
}

void BenchReport::addRatio(std::string name, std::string measured, std::string anchor, double target)
{
    ratios().push_back({ std::move(name), std::move(measured), std::move(anchor), target });
}

void BenchReport::addGrowth(std::string name, std::string larger, std::string smaller, double target)
{
    growths().push_back({ std::move(name), std::move(larger), std::move(smaller), target });
}

int BenchReport::run(int argc, char **argv)
{
    // Repetitions of a measurement and of its anchor run interleaved, so that a slow spell of
    // the machine (other programs, the disk) weighs on both alike.
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, so that the same flag given by the user is read later
    // and wins. args keeps only a pointer, so the string must live until Initialize() has read it.
    args.insert(args.begin() + 1, interleave.data());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool missing = reporter.failed;
    std::printf("\n");
    for (const Ratio &r : ratios()) {
        const double m = reporter.median(r.measured);
        const double a = reporter.median(r.anchor);
        // A zero anchor is refused too, since it would be the divisor.
        if (m < 0 || a <= 0) {
            // A filter may have left the pair out on purpose; only a run error fails.
            std::printf("%s: not run\n", r.name.c_str());
            continue;
        }
        // Values count as bytes, and only the measured side is looked up, so both sides of a pair
        // must be of the same sort.
        if (values().count(r.measured))
            std::printf("%s: %.1f MB, anchor %.1f MB\n", r.name.c_str(), m / 1e6, a / 1e6);
        else
            std::printf("%s: %s, anchor %s\n", r.name.c_str(), duration(m).c_str(), duration(a).c_str());
    }
    // The ratio of each line that ran, by line name, for the growth lines.
    std::map<std::string, double> ratioOf;
    for (const Ratio &r : ratios()) {
        const double m = reporter.median(r.measured);
        const double a = reporter.median(r.anchor);
        if (m >= 0 && a > 0)
            ratioOf[r.name] = m / a;
    }
    for (const Growth &g : growths()) {
        if (!ratioOf.count(g.larger) || !ratioOf.count(g.smaller) || ratioOf[g.smaller] <= 0) {
            std::printf("%s: not run\n", g.name.c_str());
            continue;
        }
        std::printf("%s: ratio %.3g at %s, %.3g at %s\n", g.name.c_str(), ratioOf[g.larger], g.larger.c_str(),
            ratioOf[g.smaller], g.smaller.c_str());
    }
    std::printf("\n");
    // A ratio equal to the target passes. FAIL changes the printed line only, not the exit status.
    const auto printLine = [](const std::string &name, double ratio, double target) {
        std::printf("%s: ratio %.3g (target %g) %s\n", name.c_str(), ratio, target, ratio <= target ? "PASS" : "FAIL");
    };
    for (const Ratio &r : ratios()) {
        if (ratioOf.count(r.name))
            printLine(r.name, ratioOf[r.name], r.target);
    }
    for (const Growth &g : growths()) {
        // A ratio of 3 at the larger size over 2 at the smaller gives a growth of 1.5.
        if (ratioOf.count(g.larger) && ratioOf.count(g.smaller) && ratioOf[g.smaller] > 0)
            printLine(g.name, ratioOf[g.larger] / ratioOf[g.smaller], g.target);
    }
    std::fflush(stdout);
    if (missing)
        std::fprintf(stderr, "a benchmark reported an error\n");
    return missing ? 1 : 0;
}
