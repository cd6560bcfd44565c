/*
 * Runs one input through a chain of checks: parse, plan the import, export the plan, then parse
 * the export. Each stage works on the result of the one before, so the order matters, and the
 * first broken rule ends the process through the fault helper. Input that is not a bookmark file
 * leaves the chain after the parse.
 */
#pragma once

// The body of the bookmark reader's fuzz harness, shared with the test that replays its corpus
// and regressions. It returns normally for any input read safely and aborts where the reader
// is wrong.

#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace BookmarkFuzzTarget
{

[[noreturn]] inline void fault(const char *what)
{
    // Prints before aborting, since nothing after the abort runs. Unlike an assert, this also
    // works in builds that define NDEBUG.
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

// The reader, the import's plan and the export: what is read keeps the bounds the reader
// promises, and what the export writes of it reads back as the same links.
inline void bookmarks(const QByteArray &bytes)
{
    qint64 lastOffset = 0;
    const BookmarkFile::Parsed parsed = BookmarkFile::parse(bytes, [&](qint64 offset) {
        // An offset equal to the size is allowed: it is the end of the input.
        if (offset < 0 || offset > bytes.size())
            fault("a progress offset outside the file");
        lastOffset = offset;
        return true;
    });
    if (parsed.cancelled)
        fault("cancelled without being asked");
    if (!parsed.isBookmarkFile) {
        if (!parsed.links.isEmpty() || !parsed.folders.isEmpty())
            fault("links read from a file that is no bookmark file");
        return;
    }
    for (const BookmarkFile::Link &link : parsed.links) {
        if (link.folders.size() > BookmarkFile::kMaxFolderDepth)
            fault("a link deeper than the folder bound");
        // Title and address must be fixed points: applying the same normalisation again may change
        // nothing.
        if (link.title != BookmarkFile::collapsedWhiteSpace(link.title))
            fault("a title with white space left to collapse");
        if (link.href != BookmarkFile::browserAddress(link.href))
            fault("an address not in the form browsers read");
        if (link.addDate && (*link.addDate <= 0 || *link.addDate > 253402300799LL))
            fault("a date outside the years a program writes");
    }
    const BookmarkImport::Plan plan = BookmarkImport::plan(parsed, {}, fallbackCategory(), Timestamp::now());
    // Each link must be counted once: 5 links may give 3 items, 1 duplicate and 1 ignored, but not
    // 3, 1 and 0.
    if (plan.items.size() + plan.duplicates + plan.ignored != parsed.links.size())
        fault("links lost between the file and the plan");
    QStringList addresses;
    for (const LinkItem &item : plan.items) {
        if (!BookmarkFile::isWritten(item))
            fault("the plan holds a link the export refuses");
        if (item.kind == LinkKind::url)
            addresses.append(item.path);
    }
    QByteArray exported;
    // Starts at -1, which no list size equals, so an export that never sets the count fails even
    // for an empty plan.
    qsizetype written = -1;
    BookmarkFile::produce(
        plan.items, plan.newCategories,
        [&exported](QByteArrayView piece) {
            exported.append(piece);
            return true;
        },
        &written);
    if (written != plan.items.size())
        fault("the export left out planned fiches");
    const BookmarkFile::Parsed back = BookmarkFile::parse(exported);
    if (!back.isBookmarkFile || back.links.size() != plan.items.size())
        fault("the export does not read back as its fiches");
    QStringList again;
    for (const BookmarkFile::Link &link : back.links) {
        // Links read back are told apart by address alone, so file: addresses are left out on both
        // sides; the count above still covers them.
        if (!link.href.startsWith(QLatin1String("file:")))
            again.append(link.href);
    }
    addresses.removeIf(
        [](const QString &path) { return path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive); });
    // Sorting takes order out of the comparison but keeps repeated addresses, so a lost repeat
    // still shows.
    std::sort(addresses.begin(), addresses.end());
    std::sort(again.begin(), again.end());
    if (addresses != again) {
        // Stops at the shorter list. If that list is a prefix of the other, no pair is printed and
        // only the fault below reports it.
        for (qsizetype i = 0; i < std::min(addresses.size(), again.size()); ++i) {
            if (addresses[i] != again[i]) {
                std::fprintf(stderr, "planned: %s\nread back: %s\n", qPrintable(addresses[i]), qPrintable(again[i]));
                break;
            }
        }
        fault("the export changes addresses");
    }
}

} // namespace BookmarkFuzzTarget
