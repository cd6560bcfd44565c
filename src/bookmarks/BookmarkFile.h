#pragma once

#include "platform/SafeFile.h"
#include "records/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The Netscape bookmark file, the one format every browser and bookmark manager reads and
// writes: nested <DL> lists of <DT><H3> folders and <DT><A HREF ADD_DATE …> links, each link
// optionally followed by a <DD> description. The files are loose HTML, read with an HTML5
// parser (gumbo) so that unclosed tags, any case, entities and CR/LF read as a browser reads
// them.
namespace BookmarkFile
{

// Folders nested deeper than this are read as the folder at this depth.
inline constexpr int kMaxFolderDepth = 32;

// One <A HREF> of the file, in file order.
struct Link {
    QString title; // the link's text, trimmed (may be empty)
    QString href; // trimmed
    QStringList folders; // the enclosing folder names, outermost first; empty outside any folder
    std::optional<qint64> addDate; // ADD_DATE as Unix seconds, when it is a valid number
    QString description; // the <DD> text, trimmed
    QStringList tags; // TAGS, split at commas, trimmed, without empty ones
};

struct Parsed {
    // False for a file that is not a bookmark file; nothing else is then set.
    bool isBookmarkFile = false;
    QList<Link> links;
    // Every folder path of the file (empty ones too), each once, outermost before inner.
    QList<QStringList> folders;
    // The progress function asked to stop.
    bool cancelled = false;
};

// Called now and then, once the HTML parser is done, with the offset in the file of the link
// at hand; returning false stops the reading. It runs on the reading thread.
using Progress = std::function<bool(qint64 offset)>;

// Reads the bytes of a bookmark file. Bytes that are not valid UTF-8 read as U+FFFD.
Parsed parse(QByteArrayView bytes, const Progress &progress = {});

// The address a fiche is written with: its path for a web link, a file:// URL for a file or
// a folder.
QString hrefOf(const LinkItem &item);

// Writes the fiches as a bookmark file, atomically (see SafeFile): the categories as folders,
// sub-categories ("A / B") inside their parent, every fiche as a link in its category's
// folder with ADD_DATE from its creation date and its notes' text as <DD>. `categories` gives
// the folders' order; a fiche's category missing from it gets a folder too.
SafeFile::Result write(const QString &path, const QList<LinkItem> &items, const QStringList &categories);
// The same bytes, to any writer (write() hands them to SafeFile).
bool produce(const QList<LinkItem> &items, const QStringList &categories, const SafeFile::Put &put);

} // namespace BookmarkFile
