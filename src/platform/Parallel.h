#pragma once

#include "platform/WorkerPool.h"

#include <QtGlobal>

#include <memory>
#include <type_traits>

// Pure computation spread over a few cores. Only work whose inputs nobody changes meanwhile
// (the caller waits) belongs here, each block writing only its own results.
namespace Parallel
{

// Threads worth using for such work, the calling thread included.
inline size_t workerCount()
{
    return WorkerPool::workerCount();
}

// Runs work(block) once for every block in [0, blocks), on the calling thread and on up to
// workerCount() - 1 threads of the worker pool; returns once every block is done. It may be
// called from work already running on the pool: the calling thread then runs whatever no
// other thread takes, and waits only for blocks that other threads began.
//
// When a block throws, no further block begins, and the exception of the lowest block that
// threw is rethrown here once every block that began has ended.
template <typename Work> void forEachBlock(qsizetype blocks, Work &&work)
{
    using Callable = std::remove_reference_t<Work>;
    WorkerPool::runBlocks(
        blocks, [](void *context, qsizetype block) { (*static_cast<Callable *>(context))(block); },
        const_cast<void *>(static_cast<const void *>(std::addressof(work))));
}

} // namespace Parallel
