#pragma once

#include "bookmarks/BookmarkFile.h"
#include "records/Records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// What an import of a bookmark file adds to the store, worked out before anything changes:
// the new fiches, the categories they need, and what was left out.
namespace BookmarkImport
{

struct Plan {
    QList<LinkItem> items;
    // Categories of the new fiches (and the file's empty folders) the store lacks, parents
    // before their sub-categories.
    QStringList newCategories;
    // Links already in the store or earlier in the file.
    qsizetype duplicates = 0;
    // Links of schemes that name no page of their own or a browser's own pages, links relative
    // to the file's page (Shaarli's notes) and links without an address.
    qsizetype ignored = 0;
    // The ignored schemes met, such as "javascript:", in a fixed order, then "adresses
    // relatives" when relative links were met.
    QStringList ignoredSchemes;
};

// The addresses and categories already in the store, for telling what is new.
struct Existing {
    QSet<QString> addresses; // duplicateKey() of every fiche
    QSet<QString> categories; // those of the category list
};
Existing existingOf(const QList<LinkItem> &items, const QStringList &categories);

// The form a fiche's target is compared in: the normalised address of a web link, that of the
// file:// URL of a file or a folder.
QString duplicateKey(LinkKind kind, const QString &path);

// Builds the plan. Links outside any folder go to `looseCategory`; links without a valid
// ADD_DATE get `now`. A file:// (or file://localhost/) link to an existing file or folder
// becomes a file or folder fiche of that local path. Descriptions and tags become notes as
// text (see BookmarkFile::notesOfDescription()).
Plan plan(const BookmarkFile::Parsed &parsed, const Existing &existing, const QString &looseCategory, Timestamp now);

// Reads the bookmark file at `path` and builds its plan (see plan()): the work of an import
// before the store takes its result, which runs on a worker thread.
struct FileResult {
    enum class Outcome { planned, notBookmarkFile, unreadable, cancelled };
    Outcome outcome = Outcome::planned;
    Plan plan;
    QString error; // why the file could not be read
};
FileResult readFile(const QString &path, const Existing &existing, const QString &looseCategory, Timestamp now,
    const std::function<bool(qint64 done, qint64 total)> &progress = {});

// "1 204 fiches importées, 17 doublons ignorés, 3 liens ignorés (javascript:, place:)", the
// parts after the first only when their count is not zero.
QString summaryText(const Plan &plan);

// "1 204 fiches importées": the count in the French form, with the singular for 0 and 1.
QString countText(qsizetype n, const QString &one, const QString &many);

// The schemes whose links are not imported.
const QStringList &ignoredSchemeNames();
// How the summary names the links relative to the file's page.
QString relativeLinksName();

} // namespace BookmarkImport
