#include "records/DataFilePieceBuilder.h"
#include "records/DataFileWriting.h"

#include <algorithm>

using namespace DataFileTrees;

DataFilePieces::PieceBuilder::PieceBuilder(size_t builders, QList<LinkItem> *out)
    : m_out(out)
    , m_now(Timestamp::now())
    , m_builders(builders)
{
}

DataFilePieces::PieceBuilder::~PieceBuilder()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // A builder begins no piece once it sees m_stopping; it ends the one it is building.
    m_drainers.clear();
}

QByteArray DataFilePieces::PieceBuilder::spareBuffer()
{
    const std::lock_guard lock(m_mutex);
    if (m_spare.empty())
        return {};
    QByteArray buffer = std::move(m_spare.back());
    m_spare.pop_back();
    buffer.truncate(0); // keeps the allocation
    return buffer;
}

bool DataFilePieces::PieceBuilder::add(QByteArray text)
{
    auto piece = std::make_unique<Piece>();
    piece->text = std::move(text);
    if (m_builders == 0) {
        build(*piece, m_own);
        m_failed = m_failed || !piece->ok;
        take(*piece);
        return !m_failed;
    }
    std::unique_lock lock(m_mutex);
    m_pieces.push_back(std::move(piece));
    // An idle builder takes the piece; without one, another builder is handed to the pool
    // while fewer than allowed are. (m_drainers is the caller's alone.)
    if (m_idle > 0) {
        m_wake.notify_one();
    } else if (m_draining < m_builders) {
        ++m_draining;
        lock.unlock();
        m_drainers.push_back(WorkerPool::start([this] { drain(); }));
        lock.lock();
    }
    // A few pieces per builder may wait; beyond that the reading waits for the building.
    for (;;) {
        takeDone(lock);
        if (m_pieces.size() - m_taken < 2 * m_builders || m_failed)
            return !m_failed;
        waitOrBuild(lock);
    }
}

bool DataFilePieces::PieceBuilder::finish()
{
    if (m_builders > 0) {
        std::unique_lock lock(m_mutex);
        m_finishing = true;
        m_wake.notify_all();
        for (;;) {
            takeDone(lock);
            if (m_failed || m_taken == m_pieces.size())
                break;
            waitOrBuild(lock);
        }
    }
    return !m_failed;
}

void DataFilePieces::PieceBuilder::build(Piece &piece, Tools &tools)
{
    const qsizetype length = piece.text.size();
    const bool copy = piece.text.capacity() - length < qsizetype(simdjson::SIMDJSON_PADDING);
    simdjson::dom::element array;
    piece.ok = tools.parser.parse(piece.text.constData(), size_t(length), copy).get(array) == simdjson::SUCCESS
        && SimdjsonTree::isArray(array);
    if (piece.ok) {
        const QString prefix = QStringLiteral("items");
        piece.items.reserve(SimdjsonTree::size(array));
        piece.ok = SimdjsonTree::elements(array, [&](simdjson::dom::element value, qsizetype i) {
            return tools.decoder.item(value, prefix, i, m_now, &piece.items.emplaceBack());
        });
    }
    if (piece.ok && m_asEncoded) {
        // Encoded again into a buffer kept from piece to piece, and compared as it goes.
        const QByteArrayView text(piece.text);
        qsizetype compared = 0;
        FastWriter w(tools.scratch, [&](QByteArrayView chunk) {
            if (chunk.size() > text.size() - compared || text.sliced(compared, chunk.size()) != chunk)
                return false;
            compared += chunk.size();
            return true;
        });
        w.startArray();
        for (const LinkItem &item : piece.items)
            writeItem(w, item);
        w.endArray();
        piece.asEncoded = w.finish() && compared == text.size();
    }
    const std::lock_guard lock(m_mutex);
    if (m_spare.size() < 2 * m_builders + 2)
        m_spare.push_back(std::move(piece.text));
    piece.text = QByteArray();
}

void DataFilePieces::PieceBuilder::drain()
{
    std::unique_ptr<Tools> tools;
    std::unique_lock lock(m_mutex);
    ++m_building;
    for (;;) {
        if (!m_stopping && !m_failed && !m_finishing && m_next == m_pieces.size()) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || m_failed || m_finishing || m_next < m_pieces.size(); });
            --m_idle;
        }
        if (m_stopping || m_failed || m_next == m_pieces.size())
            break;
        if (!tools) {
            if (m_idleTools.empty()) {
                tools = std::make_unique<Tools>();
            } else {
                tools = std::move(m_idleTools.back());
                m_idleTools.pop_back();
            }
        }
        Piece &piece = *m_pieces[m_next++];
        lock.unlock();
        try {
            build(piece, *tools);
        } catch (...) {
            // Out of memory, most likely: the piece fails, and the reading gives up.
            piece.ok = false;
        }
        lock.lock();
        piece.done = true;
        m_failed = m_failed || !piece.ok;
        m_progress.notify_all();
    }
    if (tools)
        m_idleTools.push_back(std::move(tools));
    --m_building;
    --m_draining;
    m_progress.notify_all();
}

void DataFilePieces::PieceBuilder::waitOrBuild(std::unique_lock<std::mutex> &lock)
{
    // While a builder runs, the reading only waits: building here would hold the reading up
    // longer than the builders take to catch up. With none running (the pool's threads are
    // all taken), the next piece is built here, so that the reading goes on regardless.
    if (m_building > 0 || m_failed || m_next == m_pieces.size()) {
        m_progress.wait(lock);
        return;
    }
    Piece &piece = *m_pieces[m_next++];
    lock.unlock();
    build(piece, m_own);
    lock.lock();
    piece.done = true;
    m_failed = m_failed || !piece.ok;
}

void DataFilePieces::PieceBuilder::takeDone(std::unique_lock<std::mutex> &lock)
{
    // Taken without the lock, which the builders need for every piece they end; until none at
    // the front is done, so that the caller may wait for the next once this returns.
    for (;;) {
        while (m_taken < m_pieces.size() && m_pieces[m_taken]->done)
            m_ready.push_back(std::move(m_pieces[m_taken++]));
        if (m_ready.empty())
            return;
        lock.unlock();
        for (const std::unique_ptr<Piece> &piece : m_ready)
            take(*piece);
        m_ready.clear();
        lock.lock();
    }
}

void DataFilePieces::PieceBuilder::take(Piece &piece)
{
    if (m_failed)
        return;
    m_asEncoded = m_asEncoded && piece.asEncoded;
    m_out->append(std::move(piece.items));
}
