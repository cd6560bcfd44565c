#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

// Pure computation spread over a few cores. Only work whose inputs nobody changes meanwhile
// (the caller waits) belongs here, each block writing only its own results.
namespace Parallel
{

// Threads worth starting for such work, the calling thread included.
inline size_t workerCount()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
}

// Runs work(block) for every block in [0, blocks), on the calling thread and up to
// workerCount() - 1 more; returns once every block is done.
template <typename Work> void forEachBlock(qsizetype blocks, Work &&work)
{
    std::atomic<qsizetype> next { 0 };
    const auto run = [&] {
        for (qsizetype block; (block = next.fetch_add(1)) < blocks;)
            work(block);
    };
    std::vector<std::thread> threads;
    const size_t workers = std::min(workerCount(), size_t(std::max<qsizetype>(blocks, 0)));
    try {
        for (size_t i = 1; i < workers; ++i)
            threads.emplace_back(run);
    } catch (const std::system_error &) {
        // No more threads to be had: the calling thread does the rest.
    }
    run();
    for (std::thread &t : threads)
        t.join();
}

} // namespace Parallel
