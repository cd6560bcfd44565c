#include "bookmarks/BookmarkFile.h"

#include "bookmarks/BookmarkBytes.h"
#include "bookmarks/BookmarkCsv.h"
#include "platform/Parallel.h"
#include "platform/Utf8.h"
#include "records/NotesConversion.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

const GumboAttribute *attribute(const GumboElement &element, const char *name)
{
    return gumbo_get_attribute(&element.attributes, name);
}

QString attributeText(const GumboElement &element, const char *name)
{
    const GumboAttribute *found = attribute(element, name);
    return found ? QString::fromUtf8(found->value) : QString();
}

// The text below a node, <br> as a line feed; nested lists (the folder a <DD> may hold) are
// left out. Walked without recursion, as a hostile file may nest without end.
QString textOf(const GumboNode *root)
{
    QString text;
    std::vector<const GumboNode *> pending { root };
    while (!pending.empty()) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text += QString::fromUtf8(node->v.text.text);
            break;
        case GUMBO_NODE_ELEMENT: {
            const GumboElement &element = node->v.element;
            if (element.tag == GUMBO_TAG_BR) {
                text += QLatin1Char('\n');
                break;
            }
            if (node != root && element.tag == GUMBO_TAG_DL)
                break;
            for (unsigned i = element.children.length; i > 0; --i)
                pending.push_back(static_cast<const GumboNode *>(element.children.data[i - 1]));
            break;
        }
        default:
            break;
        }
    }
    return text;
}

// A date as a number of seconds, milliseconds, microseconds or nanoseconds since 1970, told by
// its size: seconds stay below 10^11 until the year 5138, while milliseconds pass it in 1973.
// Zero, which exporters write for "no date", and negative numbers are no date.
std::optional<qint64> unixSeconds(const QString &text)
{
    bool ok = false;
    qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0)
        return std::nullopt;
    for (const qint64 unitsPerSecond : { 1'000LL, 1'000LL, 1'000LL }) {
        if (value < 100'000'000'000LL)
            break;
        value /= unitsPerSecond;
    }
    // Still past the year 9999: no date a program writes.
    if (value > 253402300799LL)
        return std::nullopt;
    return value;
}

QStringList tagsOf(const QString &text)
{
    QStringList tags;
    for (const QString &tag : text.split(QLatin1Char(','))) {
        const QString trimmed = tag.trimmed();
        if (!trimmed.isEmpty())
            tags.append(trimmed);
    }
    return tags;
}

struct GumboOutputDeleter {
    void operator()(GumboOutput *output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// Reads the tree in document order. A <H3> names the folder whose <DL> comes next; an <A>
// is a link; a <DD> right after a link is its description.
class TreeReader
{
public:
    explicit TreeReader(const BookmarkFile::Progress &progress)
        : m_progress(progress)
    {
    }

    BookmarkFile::Parsed read(const GumboNode *root)
    {
        struct Step {
            const GumboNode *node;
            bool leave; // the end of a <DL> that opened a folder
        };
        std::vector<Step> pending { { root, false } };
        while (!pending.empty() && !m_parsed.cancelled) {
            const Step step = pending.back();
            pending.pop_back();
            if (step.leave) {
                --m_depth;
                if (m_folders.size() > m_depth)
                    m_folders.resize(m_depth);
                continue;
            }
            if (step.node->type != GUMBO_NODE_ELEMENT)
                continue;
            const GumboElement &element = step.node->v.element;
            bool descend = true;
            switch (element.tag) {
            case GUMBO_TAG_H3:
                m_pendingFolder = BookmarkFile::collapsedWhiteSpace(textOf(step.node));
                m_lastLink = -1;
                descend = false;
                break;
            case GUMBO_TAG_A:
                readLink(step.node);
                descend = false;
                break;
            case GUMBO_TAG_DD:
                if (m_lastLink >= 0 && m_parsed.links[m_lastLink].description.isEmpty())
                    m_parsed.links[m_lastLink].description = textOf(step.node).trimmed();
                m_lastLink = -1;
                break;
            case GUMBO_TAG_DL:
                m_sawList = true;
                if (m_pendingFolder) {
                    enterFolder(*m_pendingFolder);
                    m_pendingFolder.reset();
                    pending.push_back({ step.node, true });
                }
                break;
            default:
                break;
            }
            if (!descend)
                continue;
            for (unsigned i = element.children.length; i > 0; --i)
                pending.push_back({ static_cast<const GumboNode *>(element.children.data[i - 1]), false });
        }
        m_sawBookmarks = (m_sawList && (!m_parsed.links.isEmpty() || !m_parsed.folders.isEmpty())) || m_sawPocketLink;
        return std::move(m_parsed);
    }

    // After read(): whether the tree held lists of links or folders.
    bool sawBookmarks() const { return m_sawBookmarks; }

private:
    void enterFolder(const QString &name)
    {
        ++m_depth;
        // Deeper folders read as the one at the deepest depth kept.
        if (m_depth > BookmarkFile::kMaxFolderDepth)
            return;
        m_folders.append(name);
        const QString key = m_folders.join(QChar(0x1f));
        if (!m_knownFolders.contains(key)) {
            m_knownFolders.insert(key);
            m_parsed.folders.append(m_folders);
        }
    }

    void readLink(const GumboNode *node)
    {
        const GumboElement &element = node->v.element;
        m_pendingFolder.reset();
        m_lastLink = -1;
        if (!attribute(element, "href"))
            return;
        BookmarkFile::Link link;
        link.href = BookmarkFile::browserAddress(attributeText(element, "href"));
        link.title = BookmarkFile::collapsedWhiteSpace(textOf(node));
        link.folders = m_folders;
        link.addDate = unixSeconds(attributeText(element, "add_date"));
        // Pocket's export names the date of each link "time_added".
        if (const GumboAttribute *added = attribute(element, "time_added")) {
            m_sawPocketLink = true;
            if (!link.addDate)
                link.addDate = unixSeconds(QString::fromUtf8(added->value));
        }
        link.tags = tagsOf(attributeText(element, "tags"));
        m_parsed.links.append(std::move(link));
        m_lastLink = m_parsed.links.size() - 1;
        if (m_progress && m_parsed.links.size() % 1000 == 0 && !m_progress(qint64(element.start_pos.offset)))
            m_parsed.cancelled = true;
    }

    const BookmarkFile::Progress &m_progress;
    BookmarkFile::Parsed m_parsed;
    QStringList m_folders;
    QSet<QString> m_knownFolders;
    std::optional<QString> m_pendingFolder;
    qsizetype m_lastLink = -1;
    qsizetype m_depth = 0;
    bool m_sawList = false;
    bool m_sawPocketLink = false;
    bool m_sawBookmarks = false;
};

bool isNetscapeDoctype(const GumboOutput &output)
{
    const GumboDocument &document = output.document->v.document;
    return document.has_doctype && qstricmp(document.name, "netscape-bookmark-file-1") == 0;
}

// --- writing ------------------------------------------------------------------------------

// The UTF-8 form of the text with the four characters that matter in HTML text and
// attribute values written as references; in one pass, straight into `out`.
void appendEscaped(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    // "&quot;" is the longest a unit can grow to.
    out.resize(start + text.size() * 6);
    char *to = out.data() + start;
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    const auto put = [&to](const char *reference, qsizetype length) {
        std::memcpy(to, reference, size_t(length));
        to += length;
    };
    // Four units at a time while they are plain ASCII with nothing to escape: most of a title
    // or an address.
    const auto plain = [](quint64 units) {
        constexpr quint64 kOnes = 0x0001000100010001ull;
        constexpr quint64 kHighs = 0x8000800080008000ull;
        const auto has = [](quint64 x) { return ((x - kOnes) & ~x & kHighs) != 0; };
        return (units & 0xff80ff80ff80ff80ull) == 0 && !has(units ^ (kOnes * u'&')) && !has(units ^ (kOnes * u'<'))
            && !has(units ^ (kOnes * u'>')) && !has(units ^ (kOnes * u'"'));
    };
    while (p < end) {
        if (end - p >= 4) {
            quint64 units;
            std::memcpy(&units, p, sizeof(units));
            if (plain(units)) {
                to[0] = char(p[0]);
                to[1] = char(p[1]);
                to[2] = char(p[2]);
                to[3] = char(p[3]);
                to += 4;
                p += 4;
                continue;
            }
        }
        const char16_t c = *p;
        if (c >= 0x80) {
            to = Utf8::encodeNonAscii(to, p, end);
            continue;
        }
        ++p;
        switch (c) {
        case u'&':
            put("&amp;", 5);
            break;
        case u'<':
            put("&lt;", 4);
            break;
        case u'>':
            put("&gt;", 4);
            break;
        case u'"':
            put("&quot;", 6);
            break;
        default:
            *to++ = char(c);
        }
    }
    out.resize(to - out.data());
}

// The folders of the export: every category, and every category a fiche names, split into
// its parts; each node keeps its sub-folders and its fiches in order.
struct FolderNode {
    QString name;
    QList<FolderNode *> children;
    QList<const LinkItem *> items;
};

class FolderTree
{
public:
    FolderNode root;

    FolderNode *node(const QString &category)
    {
        if (category.isEmpty())
            return &root;
        if (FolderNode *known = m_byPath.value(category))
            return known;
        FolderNode *parent = &root;
        QString path;
        for (const QString &part : category.split(QStringLiteral(" / "))) {
            path = path.isEmpty() ? part : path + QStringLiteral(" / ") + part;
            FolderNode *&slot = m_byPath[path];
            if (!slot) {
                m_nodes.push_back(std::make_unique<FolderNode>());
                slot = m_nodes.back().get();
                slot->name = part;
                parent->children.append(slot);
            }
            parent = slot;
        }
        return parent;
    }

private:
    QHash<QString, FolderNode *> m_byPath;
    std::vector<std::unique_ptr<FolderNode>> m_nodes;
};

// The file as a sequence of lines to write: a folder's heading and list, its end, a fiche.
struct Entry {
    enum class Type { open, close, item };
    Type type;
    int depth;
    const FolderNode *node = nullptr;
    const LinkItem *item = nullptr;
};

std::vector<Entry> entriesOf(const FolderNode &root)
{
    std::vector<Entry> entries;
    // Without recursion: categories may nest as deep as their names go.
    struct Step {
        const FolderNode *node;
        int depth;
        bool close;
    };
    std::vector<Step> pending { { &root, 0, false } };
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.close) {
            entries.push_back({ Entry::Type::close, step.depth });
            continue;
        }
        entries.push_back({ Entry::Type::open, step.depth, step.node });
        for (const LinkItem *item : step.node->items)
            entries.push_back({ Entry::Type::item, step.depth + 1, nullptr, item });
        pending.push_back({ step.node, step.depth, true });
        for (qsizetype i = step.node->children.size(); i > 0; --i)
            pending.push_back({ step.node->children[i - 1], step.depth + 1, false });
    }
    return entries;
}

void indent(QByteArray &out, int depth)
{
    out.append(4 * depth, ' ');
}

void writeEntry(QByteArray &out, const Entry &entry, const FolderNode &root)
{
    switch (entry.type) {
    case Entry::Type::open:
        if (entry.node != &root) {
            indent(out, entry.depth);
            out += "<DT><H3>";
            appendEscaped(out, entry.node->name);
            out += "</H3>\n";
        }
        indent(out, entry.depth);
        out += "<DL><p>\n";
        return;
    case Entry::Type::close:
        indent(out, entry.depth);
        out += "</DL><p>\n";
        return;
    case Entry::Type::item:
        break;
    }
    const LinkItem &item = *entry.item;
    indent(out, entry.depth);
    out += "<DT><A HREF=\"";
    appendEscaped(out, BookmarkFile::hrefOf(item));
    out += "\" ADD_DATE=\"";
    out += QByteArray::number(qint64(std::floor(item.createdAt.unixSeconds())));
    out += "\">";
    appendEscaped(out, item.title);
    out += "</A>\n";
    const QString notes = item.notes ? BookmarkFile::descriptionOf(*item.notes) : QString();
    if (!notes.isEmpty()) {
        indent(out, entry.depth);
        out += "<DD>";
        appendEscaped(out, notes);
        out += '\n';
    }
}

// The text of the lines is made on a few cores, a wave of blocks at a time, and handed on in
// order, so that no more than a wave is held in memory.
bool writeAll(const FolderNode &root, const SafeFile::Put &put)
{
    QByteArray header("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                      "<!-- This is an automatically generated file.\n"
                      "     It will be read and overwritten.\n"
                      "     DO NOT EDIT! -->\n"
                      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                      "<TITLE>Bookmarks</TITLE>\n"
                      "<H1>Bookmarks</H1>\n");
    if (!put(header))
        return false;
    const std::vector<Entry> entries = entriesOf(root);
    constexpr qsizetype kBlock = 1024;
    const qsizetype total = qsizetype(entries.size());
    const qsizetype blocksPerWave = qsizetype(Parallel::workerCount()) * 2;
    const qsizetype waveSize = kBlock * blocksPerWave;
    const auto produceWave = [&](qsizetype waveStart, std::vector<QByteArray> &pieces) {
        const qsizetype blocks = std::min(blocksPerWave, (total - waveStart + kBlock - 1) / kBlock);
        Parallel::forEachBlock(blocks, [&](qsizetype block) {
            QByteArray &out = pieces[size_t(block)];
            // Keeps the buffer of the wave before.
            out.resize(0);
            const qsizetype begin = waveStart + block * kBlock;
            const qsizetype end = std::min(total, begin + kBlock);
            for (qsizetype i = begin; i < end; ++i)
                writeEntry(out, entries[size_t(i)], root);
        });
        return blocks;
    };
    // While one wave is being written, the next is made.
    std::vector<QByteArray> current(static_cast<size_t>(blocksPerWave));
    std::vector<QByteArray> next(static_cast<size_t>(blocksPerWave));
    qsizetype blocks = total > 0 ? produceWave(0, current) : 0;
    for (qsizetype waveStart = 0; waveStart < total; waveStart += waveSize) {
        WorkerPool::Job<qsizetype> upcoming;
        if (waveStart + waveSize < total)
            upcoming = WorkerPool::start(
                [&produceWave, &next, nextStart = waveStart + waveSize] { return produceWave(nextStart, next); });
        for (qsizetype block = 0; block < blocks; ++block) {
            // Letting go of the job waits for it, so nothing outlives what it uses.
            if (!put(current[size_t(block)]))
                return false;
        }
        if (upcoming.isValid()) {
            blocks = upcoming.take();
            std::swap(current, next);
        }
    }
    return true;
}

} // namespace

namespace BookmarkFile
{

Parsed parse(QByteArrayView bytes, const Progress &progress)
{
    if (BookmarkCsv::isInstapaperExport(bytes))
        return BookmarkCsv::parse(bytes, progress);
    const QByteArray utf8 = BookmarkBytes::toUtf8(bytes);
    // Offsets in the text the parser reads, told as offsets in the file.
    const auto inFile = [&bytes](qint64 offset, qint64 size) {
        return size > 0 ? qint64(double(offset) / double(size) * double(bytes.size())) : 0;
    };
    const auto cancelledResult = [] {
        Parsed cancelled;
        cancelled.isBookmarkFile = true;
        cancelled.cancelled = true;
        return cancelled;
    };
    BookmarkBytes::Bounded bounded = BookmarkBytes::boundedNesting(utf8, [&](qint64 offset) {
        // The bounding is the smaller part of the work: it reports the first tenth.
        return !progress || progress(inFile(offset, utf8.size()) / 10);
    });
    if (bounded.cancelled)
        return cancelledResult();
    if (progress && !progress(bytes.size() / 10))
        return cancelledResult();
    GumboOptions options = kGumboDefaultOptions;
    // The errors of loose HTML are of no use here and would only fill memory.
    options.max_errors = 0;
    const std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
        gumbo_parse_with_options(&options, bounded.bytes.constData(), size_t(bounded.bytes.size())));
    if (!output)
        return {};
    const qint64 parsedSize = bounded.bytes.size();
    const Progress treeProgress = [&](qint64 offset) { return !progress || progress(inFile(offset, parsedSize)); };
    TreeReader reader(treeProgress);
    Parsed parsed = reader.read(output->root);
    if (parsed.cancelled)
        return cancelledResult();
    if (!isNetscapeDoctype(*output) && !reader.sawBookmarks())
        return {};
    parsed.isBookmarkFile = true;
    return parsed;
}

QString collapsedWhiteSpace(const QString &text)
{
    QString collapsed;
    collapsed.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f') {
            space = true;
            continue;
        }
        if (space && !collapsed.isEmpty())
            collapsed.append(QLatin1Char(' '));
        space = false;
        collapsed.append(c);
    }
    return collapsed;
}

QString browserAddress(const QString &href)
{
    const auto isTabOrBreak = [](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; };
    // Most addresses have nothing to take out: they are handed back as they are, without a copy.
    if (href.isEmpty()
        || (href.front().unicode() > 0x20 && href.back().unicode() > 0x20
            && std::none_of(href.cbegin(), href.cend(), isTabOrBreak)))
        return href;
    qsizetype start = 0;
    qsizetype end = href.size();
    while (start < end && href.at(start).unicode() <= 0x20)
        ++start;
    while (end > start && href.at(end - 1).unicode() <= 0x20)
        --end;
    QString address = href.mid(start, end - start);
    address.removeIf(isTabOrBreak);
    return address;
}

QString notesOfDescription(const QString &text)
{
    // Only what HTML would read as markup is escaped, so that the editable text stays the
    // description's own wherever it can: a "<" that opens a tag, comment or declaration, and
    // a "&" that may start a character reference.
    const auto isLetter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (c == u'<' && (isLetter(next) || next == u'/' || next == u'!' || next == u'?'))
            escaped += QLatin1String("&lt;");
        else if (c == u'&' && (isLetter(next) || next == u'#'))
            escaped += QLatin1String("&amp;");
        else
            escaped += c;
    }
    return notesToHTML(escaped);
}

QString descriptionOf(const QString &notes)
{
    const QString html = htmlToEditableText(notes);
    if (!html.contains(QLatin1Char('&')))
        return html;
    QString text;
    text.reserve(html.size());
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html.at(i);
        // A reference is short: "&#x10FFFF;" is the longest read here.
        const qsizetype found = c == u'&' ? QStringView(html).mid(i + 1, 10).indexOf(u';') : -1;
        const qsizetype semicolon = found < 0 ? -1 : i + 1 + found;
        if (semicolon < 0) {
            text += c;
            continue;
        }
        const QStringView name = QStringView(html).mid(i + 1, semicolon - i - 1);
        char32_t decoded = 0;
        if (name == u"lt")
            decoded = U'<';
        else if (name == u"gt")
            decoded = U'>';
        else if (name == u"amp")
            decoded = U'&';
        else if (name == u"quot")
            decoded = U'"';
        else if (name == u"apos")
            decoded = U'\'';
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                                      : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff))
                decoded = char32_t(code);
        }
        if (decoded == 0) {
            text += c;
            continue;
        }
        text += QString::fromUcs4(&decoded, 1);
        i = semicolon;
    }
    return text;
}

QString schemeOf(const QString &href)
{
    const qsizetype colon = href.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = href.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!letter && !(i > 0 && other))
            return {};
    }
    return href.left(colon + 1).toLower();
}

const QStringList &pagelessSchemes()
{
    static const QStringList names { QStringLiteral("javascript:"), QStringLiteral("place:"), QStringLiteral("data:"),
        QStringLiteral("about:"), QStringLiteral("chrome:"), QStringLiteral("chrome-extension:"),
        QStringLiteral("edge:"), QStringLiteral("opera:"), QStringLiteral("vivaldi:"), QStringLiteral("brave:"),
        QStringLiteral("moz-extension:") };
    return names;
}

QString hrefOf(const LinkItem &item)
{
    if (item.kind == LinkKind::url)
        return browserAddress(item.path);
    return QUrl::fromLocalFile(item.path).toString(QUrl::FullyEncoded);
}

bool isWritten(const LinkItem &item)
{
    if (item.kind != LinkKind::url)
        return true;
    // The common case first, without making the scheme's text.
    if (item.path.startsWith(QLatin1String("https:")) || item.path.startsWith(QLatin1String("http:")))
        return true;
    return !pagelessSchemes().contains(schemeOf(browserAddress(item.path)));
}

bool produce(const QList<LinkItem> &items, const QStringList &categories, const SafeFile::Put &put, qsizetype *written)
{
    FolderTree tree;
    for (const QString &category : categories)
        tree.node(category);
    qsizetype count = 0;
    for (const LinkItem &item : items) {
        if (!isWritten(item))
            continue;
        tree.node(item.category)->items.append(&item);
        ++count;
    }
    if (written)
        *written = count;
    return writeAll(tree.root, put);
}

SafeFile::Result write(const QString &path, const QList<LinkItem> &items, const QStringList &categories)
{
    return SafeFile::write(path, [&](const SafeFile::Put &put) { return produce(items, categories, put); });
}

} // namespace BookmarkFile
