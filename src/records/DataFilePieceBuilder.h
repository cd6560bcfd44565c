#pragma once

// Part of the piecewise reader of the data file (DataFilePieces.cpp): the building of the
// fiches of its pieces, on the worker pool. Internal to the codec.

#include "records/DataFileTrees.h"

#include "platform/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace DataFilePieces
{

// Builds the fiches of the pieces of an items array, each piece a JSON array of its own, in
// the order they were handed in. A big file's pieces are built on the worker pool, each
// builder with its own parser, while the caller goes on reading; the records are pure
// computation on text nobody else sees, and the caller alone puts them in the list. Finished
// pieces are taken in order as they come, so the list grows in place and few pieces wait at
// any time. When no builder runs (the pool has no thread to spare), the caller builds the
// waiting pieces itself instead of waiting for them.
class PieceBuilder
{
public:
    // Up to `builders` pieces are built at once on the pool; with none, the caller builds
    // each piece as it hands it in.
    PieceBuilder(size_t builders, QList<LinkItem> *out);
    ~PieceBuilder();
    Q_DISABLE_COPY_MOVE(PieceBuilder)

    // An empty buffer for the next piece's text, one that a built piece has given back where
    // there is one: a start-up then reuses a few buffers rather than having the allocator
    // hand out, and the system clear, fresh memory for every piece.
    QByteArray spareBuffer();

    // `text` is "[...]" with simdjson's padding to spare; false once a piece has failed.
    bool add(QByteArray text);

    // Waits for every piece; false when one did not parse or decode.
    bool finish();

    // Whether every piece is exactly what the encoder writes for its fiches.
    bool asEncoded() const { return m_asEncoded; }
    void stopComparing() { m_asEncoded = false; }

private:
    struct Piece {
        QByteArray text;
        QList<LinkItem> items;
        bool done = false;
        bool ok = false;
        bool asEncoded = false;
    };
    // What building a piece needs, kept from piece to piece by whoever builds them.
    struct Tools {
        simdjson::dom::parser parser;
        DataFileTrees::Decoder<DataFileTrees::SimdjsonTree> decoder;
        QByteArray scratch;
    };

    void build(Piece &piece, Tools &tools);
    // The work of one builder on the pool: the pieces as they come, until the last is handed
    // in or the building stops.
    void drain();
    // Waits for a piece to be built, or builds the next one on the calling thread when no
    // builder runs. Called with the lock held, which it lets go of meanwhile.
    void waitOrBuild(std::unique_lock<std::mutex> &lock);
    // Moves the finished pieces at the front into the list; called with the lock held, which
    // it lets go of meanwhile.
    void takeDone(std::unique_lock<std::mutex> &lock);
    void take(Piece &piece);

    QList<LinkItem> *const m_out;
    const Timestamp m_now;
    const size_t m_builders;
    Tools m_own; // for the pieces built by the caller
    std::atomic<bool> m_asEncoded { true };
    std::atomic<bool> m_failed { false };
    std::mutex m_mutex;
    std::condition_variable m_wake; // a piece to build, or the end
    std::condition_variable m_progress; // a piece built
    std::vector<std::unique_ptr<Piece>> m_pieces;
    std::vector<std::unique_ptr<Piece>> m_ready; // the caller's, while it takes them
    std::vector<QByteArray> m_spare; // texts of built pieces, for reuse
    std::vector<std::unique_ptr<Tools>> m_idleTools; // of builders that ended
    size_t m_next = 0; // the next piece to build
    size_t m_taken = 0; // the next piece to move into the list
    size_t m_draining = 0; // builders handed to the pool that have not ended
    size_t m_building = 0; // of which those that have begun
    size_t m_idle = 0; // of which those waiting for a piece
    bool m_finishing = false; // no more pieces will come
    bool m_stopping = false;
    // The builders handed to the pool; the destructor waits for those begun and drops the rest.
    std::vector<WorkerPool::Job<void>> m_drainers;
};

} // namespace DataFilePieces
