// Reading the data file piece by piece: the text is cut into pieces here, whose fiches are
// built on the worker pool while the file is read (DataFilePieceBuilder.cpp), and each piece
// is compared with its encoding on the way.
#include "records/DataFileCodec.h"
#include "records/DataFilePieceBuilder.h"
#include "records/DataFileTrees.h"

#include "platform/FindBytes.h"
#include "platform/SafeFile.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace DataFileTrees;
using DataFilePieces::PieceBuilder;

namespace
{

// Reads a data file piece by piece, so that a big file is never held whole in memory beside
// the records built from it. The items array is cut at the commas between fiches into pieces
// of about one read's size, each parsed by simdjson as an array of its own; the other root
// values are small and parsed one by one. The cutting finds where the encoder ends one fiche
// and begins the next, or else follows strings and brackets: simdjson validates every piece,
// and the glue between pieces is checked here, so the whole text is accepted exactly when it
// is valid JSON. Anything out of the ordinary (a byte-order mark, a
// root key written with escapes or given twice, a value simdjson refuses, a fiche that does
// not decode) makes it give up, and the caller decodes the whole text the usual way, which
// gives the reference result and words the error.
class StreamDecoder
{
public:
    StreamDecoder(QIODevice &input, qsizetype chunkBytes)
        : m_input(input)
        , m_readSize(std::max<qsizetype>(chunkBytes, 1))
        , m_pieceSize(m_readSize)
    {
    }

    bool readFailed() const { return m_readFailed; }
    // Whether the text read is exactly what the encoder writes for the result.
    bool asEncoded() const { return m_asEncoded; }

    std::optional<SavedData> run()
    {
        while (m_buffer.size() < qsizetype(kHead.size()) && fill()) { }
        m_asEncoded = m_buffer.startsWith(QByteArrayView(kHead));
        if (!skipWhitespace() || m_buffer[m_pos] != '{')
            return std::nullopt;
        ++m_pos;
        bool itemsSeen = false;
        bool categoriesSeen = false;
        bool lastBackupSeen = false;
        bool deletedSeen = false;
        bool stampedSeen = false;
        bool restoreSeen = false;
        SavedData data;
        data.stamped = false;
        for (bool first = true;; first = false) {
            if (!skipWhitespace())
                return std::nullopt;
            if (first && m_buffer[m_pos] == '}')
                break;
            std::string key;
            if (!simpleKey(&key) || !skipWhitespace() || m_buffer[m_pos] != ':')
                return std::nullopt;
            ++m_pos;
            if (!skipWhitespace())
                return std::nullopt;
            if (key == "items"sv) {
                if (itemsSeen || m_buffer[m_pos] != '[' || !items(&data.items))
                    return std::nullopt;
                itemsSeen = true;
                keepTail();
            } else {
                simdjson::dom::element value;
                if (!smallValue(&value))
                    return std::nullopt;
                if (key == "categories"sv) {
                    if (categoriesSeen || !SimdjsonTree::isArray(value)
                        || !m_decoder.categories(value, &data.categories))
                        return std::nullopt;
                    categoriesSeen = true;
                } else if (key == "lastBackupDate"sv) {
                    if (lastBackupSeen)
                        return std::nullopt;
                    lastBackupSeen = true;
                    if (SimdjsonTree::isNumber(value))
                        data.lastBackupDate = Timestamp::fromReferenceSeconds(SimdjsonTree::number(value));
                    else if (!SimdjsonTree::isNull(value))
                        return std::nullopt;
                } else if (key == "deleted"sv) {
                    if (deletedSeen)
                        return std::nullopt;
                    deletedSeen = true;
                    if (!SimdjsonTree::isNull(value))
                        data.deleted = Decoder<SimdjsonTree>::tombstones(value);
                } else if (key == "stamped"sv) {
                    if (stampedSeen)
                        return std::nullopt;
                    stampedSeen = true;
                    data.stamped = SimdjsonTree::isBool(value) && SimdjsonTree::boolean(value);
                } else if (key == "restore"sv) {
                    if (restoreSeen)
                        return std::nullopt;
                    restoreSeen = true;
                    if (!SimdjsonTree::isNull(value))
                        data.restore = Decoder<SimdjsonTree>::restoreMark(value);
                }
            }
            if (!skipWhitespace())
                return std::nullopt;
            if (m_buffer[m_pos] == '}')
                break;
            if (m_buffer[m_pos] != ',')
                return std::nullopt;
            ++m_pos;
        }
        ++m_pos;
        // Only whitespace may follow the root.
        if (skipWhitespace() || m_readFailed || !itemsSeen || !categoriesSeen)
            return std::nullopt;
        if (m_asEncoded) {
            QByteArray expected;
            {
                FastWriter w(expected);
                writeHead(w);
                writeTail(w, data);
            }
            // Past the head and the items array's closing bracket.
            m_asEncoded = QByteArrayView(expected).sliced(qsizetype(kHead.size()) + 1) == QByteArrayView(m_tail);
        }
        return data;
    }

private:
    static constexpr size_t kMaxDepth = 1024;
    static constexpr qsizetype kPadding = qsizetype(simdjson::SIMDJSON_PADDING);

    static constexpr std::string_view kHead = "{\"items\":["sv;
    static constexpr qsizetype kLongestTail = 1 << 20;

    static bool isWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    // Keeps what follows the items array, which the encoder writes after them, to compare at
    // the end: categories, a date and the tombstones, a few kilobytes.
    void keepTail()
    {
        if (!m_asEncoded)
            return;
        while (m_buffer.size() - m_pos <= kLongestTail && fill()) { }
        m_asEncoded = m_end && !m_readFailed;
        if (m_asEncoded)
            m_tail = m_buffer.sliced(m_pos);
    }

    // Appends the next bytes of the input; false at its end or on a read error.
    bool fill()
    {
        if (m_end)
            return false;
        const qsizetype used = m_buffer.size();
        if (m_buffer.capacity() < used + m_readSize + kPadding)
            m_buffer.reserve(std::max(m_buffer.capacity() * 2, used + m_readSize + kPadding));
        m_buffer.resize(used + m_readSize);
        const qint64 got = SafeFile::readSome(m_input, m_buffer.data() + used, m_readSize);
        m_buffer.resize(used + std::max<qint64>(got, 0));
        if (got <= 0) {
            m_end = true;
            m_readFailed = got < 0;
            return false;
        }
        return true;
    }

    // Drops what has been read, keeping the buffer small between values.
    void compact()
    {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }

    // Moves to the next byte that is not whitespace; false at the end of the input.
    bool skipWhitespace()
    {
        for (;;) {
            while (m_pos < m_buffer.size()) {
                if (!isWhitespace(m_buffer[m_pos]))
                    return true;
                ++m_pos;
            }
            compact();
            if (!fill())
                return false;
        }
    }

    // A root key of printable ASCII without escapes: anything else is left to the reference.
    bool simpleKey(std::string *key)
    {
        if (m_buffer[m_pos] != '"')
            return false;
        for (qsizetype i = m_pos + 1;; ++i) {
            while (i >= m_buffer.size()) {
                if (!fill())
                    return false;
            }
            const char c = m_buffer[i];
            if (c == '"') {
                key->assign(m_buffer.constData() + m_pos + 1, size_t(i - m_pos - 1));
                m_pos = i + 1;
                return true;
            }
            if (uchar(c) < 0x20 || uchar(c) > 0x7e || c == '\\')
                return false;
        }
    }

    enum class Stop { more, comma, close, bad };

    // Follows strings and brackets from `*at`, stopping at a comma outside any bracket opened
    // after `*at`, at the closing `closer`, at a mismatched bracket, or where the read text
    // ends (to be called again once more is read). `m_content` tells whether anything but
    // whitespace was met since it was last cleared.
    Stop scan(qsizetype *at, char closer)
    {
        const char *const begin = m_buffer.constData();
        const char *p = begin + *at;
        const char *const end = begin + m_buffer.size();
        while (p < end) {
            if (m_inString) {
                const char *quote = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)));
                const char *const stop = quote ? quote : end;
                const char *const escape = static_cast<const char *>(std::memchr(p, '\\', size_t(stop - p)));
                if (escape) {
                    if (escape + 1 == end) {
                        p = escape; // the escaped byte is not read yet
                        break;
                    }
                    p = escape + 2;
                    continue;
                }
                if (!quote) {
                    p = end;
                    break;
                }
                p = quote + 1;
                m_inString = false;
                continue;
            }
            const char c = *p;
            if (isWhitespace(c)) {
                ++p;
                continue;
            }
            if (c == ',' && m_open.empty()) {
                *at = p - begin;
                return Stop::comma;
            }
            if (c == '}' || c == ']') {
                if (m_open.empty()) {
                    *at = p - begin;
                    return c == closer ? Stop::close : Stop::bad;
                }
                if (m_open.back() != c)
                    return Stop::bad;
                m_open.pop_back();
            } else if (c == '{' || c == '[') {
                if (m_open.size() >= kMaxDepth)
                    return Stop::bad;
                m_open.push_back(c == '{' ? '}' : ']');
            } else if (c == '"') {
                m_inString = true;
            }
            m_content = true;
            ++p;
        }
        *at = p - begin;
        return Stop::more;
    }

    // Parses m_buffer[0, length) in place; the buffer always has simdjson's padding to spare.
    bool parse(qsizetype length, simdjson::dom::element *root)
    {
        const bool copy = m_buffer.capacity() - length < kPadding;
        return m_parser.parse(m_buffer.constData(), size_t(length), copy).get(*root) == simdjson::SUCCESS;
    }

    // The items array, from its '['.
    bool items(QList<LinkItem> *out)
    {
        compact(); // the array's '[' now opens the buffer, and every piece
        m_open.clear();
        m_inString = false;
        m_content = false;
        // Builders on the pool pay off from a few pieces of some size on. Six at most: past that
        // the reading keeps no more of them busy, and each adds its parser's buffers and its
        // waiting pieces to the peak memory.
        const qint64 size = m_input.size();
        const bool parallel = m_pieceSize >= 4096 && size >= 4 * m_pieceSize;
        const size_t builders
            = parallel ? std::min<size_t>({ 6, WorkerPool::workerCount(), size_t(size / m_pieceSize) }) : 0;
        PieceBuilder builder(builders, out);
        if (!m_asEncoded)
            builder.stopComparing();
        bool cut = false;
        qsizetype at = 1;
        // A file as the encoder writes it is cut where a fiche ends and the next begins, found
        // without following every string; the rest of the file, or all of another one, is
        // followed string by string and bracket by bracket.
        bool byBoundaries = m_asEncoded;
        // Hands m_buffer[0, length) over as a piece, closed with a bracket.
        const auto addPiece = [&](qsizetype length) {
            QByteArray piece = builder.spareBuffer();
            piece.reserve(length + 1 + kPadding);
            piece.append(m_buffer.constData(), length);
            piece.append(']');
            return builder.add(std::move(piece));
        };
        for (;;) {
            if (byBoundaries) {
                if (const std::optional<qsizetype> comma = nextFicheBoundary()) {
                    if (!addPiece(*comma))
                        return false;
                    m_buffer.remove(1, *comma);
                    cut = true;
                    continue;
                }
                byBoundaries = false; // the scan starts from this piece's beginning
            }
            const Stop stop = scan(&at, ']');
            if (stop == Stop::bad)
                return false;
            if (stop == Stop::more) {
                if (!fill())
                    return false;
                continue;
            }
            if (stop == Stop::comma && at < m_pieceSize) {
                // A comma must follow a value; simdjson checks the others inside the piece.
                if (!m_content)
                    return false;
                ++at;
                continue;
            }
            // The piece ends here: at a comma after about a piece's size, or at the array's end.
            // "[,", "[x,]" and the like would look whole once cut, so they are refused here.
            if (!m_content && (stop == Stop::comma || cut))
                return false;
            if (!addPiece(at))
                return false;
            if (stop == Stop::close) {
                m_pos = at + 1;
                const bool built = builder.finish();
                m_asEncoded = m_asEncoded && builder.asEncoded();
                return built;
            }
            // Keeps the '[' and goes on after the comma.
            m_buffer.remove(1, at);
            at = 1;
            cut = true;
            m_content = false;
        }
    }

    // Where the encoder ends a fiche and begins the next, `},{"id":"<id>","title":"`, this
    // sequence cannot be inside a string: its third quote neither closes a string (a letter
    // follows it) nor is escaped, so it opens one and the brace and comma before it are
    // structure. The comma can still be deeper than the items array (a value of an unknown
    // key shaped like a fiche); the pieces cut there are then not valid JSON, which simdjson
    // refuses, and the reference decodes the file. So the pieces are valid exactly when the
    // whole array is. Returns the comma's place once the piece before it is about
    // m_pieceSize long, or nothing at the end of the input or after a long stretch without one.
    std::optional<qsizetype> nextFicheBoundary()
    {
        static constexpr std::string_view kEnd = "},{\"id\":\""sv;
        static constexpr std::string_view kTitle = "\",\"title\":\""sv;
        static constexpr qsizetype kIdLength = 36;
        static constexpr qsizetype kBoundaryLength = qsizetype(kEnd.size() + kTitle.size()) + kIdLength;
        qsizetype from = m_pieceSize;
        while (from - m_pieceSize <= 4 * m_pieceSize) {
            while (m_buffer.size() < from + kBoundaryLength) {
                if (!fill())
                    return std::nullopt;
            }
            const char *const begin = m_buffer.constData();
            const char *const found = findBytes(begin + from, size_t(m_buffer.size() - from), kEnd.data(), kEnd.size());
            if (!found) {
                from = m_buffer.size() - qsizetype(kEnd.size()) + 1;
                if (!fill())
                    return std::nullopt;
                continue;
            }
            const qsizetype at = found - begin;
            while (m_buffer.size() < at + kBoundaryLength) {
                if (!fill())
                    return std::nullopt;
            }
            const char *const id = m_buffer.constData() + at + qsizetype(kEnd.size());
            const bool idLike = std::all_of(id, id + kIdLength, [](char c) {
                return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            });
            if (idLike && std::string_view(id + kIdLength, kTitle.size()) == kTitle)
                return at + 1;
            from = at + 1;
        }
        return std::nullopt;
    }

    // One root value other than the items, whole.
    bool smallValue(simdjson::dom::element *value)
    {
        compact();
        m_open.clear();
        m_inString = false;
        m_content = false;
        qsizetype at = 0;
        const char first = m_buffer[0];
        if (first == '{' || first == '[') {
            at = 1;
            for (;;) {
                const Stop stop = scan(&at, first == '{' ? '}' : ']');
                if (stop == Stop::bad)
                    return false;
                if (stop == Stop::close)
                    break;
                if (stop == Stop::comma) {
                    ++at;
                    continue;
                }
                if (!fill())
                    return false;
            }
            ++at;
        } else if (first == '"') {
            // Up to the closing quote; an escaped byte is skipped whatever it is.
            bool escaped = false;
            for (at = 1;; ++at) {
                while (at >= m_buffer.size()) {
                    if (!fill())
                        return false;
                }
                const char c = m_buffer[at];
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    break;
            }
            ++at;
        } else {
            // A number, true, false or null: up to the next delimiter.
            for (;;) {
                while (at < m_buffer.size() && !isWhitespace(m_buffer[at]) && m_buffer[at] != ',' && m_buffer[at] != '}'
                    && m_buffer[at] != ']')
                    ++at;
                if (at < m_buffer.size() || !fill())
                    break;
            }
        }
        if (!parse(at, value))
            return false;
        m_pos = at;
        return true;
    }

    QIODevice &m_input;
    const qsizetype m_readSize;
    const qsizetype m_pieceSize;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_end = false;
    bool m_readFailed = false;
    std::vector<char> m_open;
    bool m_inString = false;
    bool m_content = false;
    simdjson::dom::parser m_parser;
    Decoder<SimdjsonTree> m_decoder;
    bool m_asEncoded = false;
    QByteArray m_tail;
};

} // namespace

std::optional<SavedData> DataFileCodec::decode(
    QIODevice &file, QString *error, FileReading *reading, qsizetype chunkBytes)
{
    FileReading ignored;
    FileReading &how = reading ? *reading : ignored;
    how = FileReading {};
    const qint64 start = file.pos();
    {
        StreamDecoder stream(file, chunkBytes);
        if (std::optional<SavedData> data = stream.run()) {
            how.asEncoded = stream.asEncoded();
            return data;
        }
        if (stream.readFailed()) {
            *error = SafeFile::readErrorText(file);
            return std::nullopt;
        }
    }
    // What the piecewise reading leaves is decoded whole, as the reference.
    how.readWhole = true;
    QByteArray json;
    if (!file.seek(start)) {
        *error = SafeFile::readErrorText(file);
        return std::nullopt;
    }
    if (!SafeFile::readRest(file, &json, error))
        return std::nullopt;
    return decode(std::move(json), error);
}
