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
    QString title; // the link's text, its white space collapsed (may be empty)
    QString href; // as browsers read it (see browserAddress())
    QStringList folders; // the enclosing folder names, outermost first; empty outside any folder
    // ADD_DATE (or Pocket's time_added) as Unix seconds, when it is a date: seconds,
    // milliseconds or microseconds, told by the number's size; 0 is no date.
    std::optional<qint64> addDate;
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

// Reads the bytes of a bookmark file: a Netscape bookmark file, Pocket's HTML export or
// Instapaper's CSV export. The HTML is decoded from the encoding it declares (see
// BookmarkBytes), its nesting bounded first; bytes that are not valid in it read as U+FFFD.
Parsed parse(QByteArrayView bytes, const Progress &progress = {});

// The text with runs of ASCII white space as one space, none at either end, as browsers show
// a title; no-break spaces are kept.
QString collapsedWhiteSpace(const QString &text);

// The address as browsers read an HREF before they judge its scheme: the C0 controls and
// spaces at either end stripped, tabs and line breaks removed wherever they are.
QString browserAddress(const QString &href);

// The scheme of an address, lower case with its colon ("javascript:"), or empty.
QString schemeOf(const QString &href);

// The schemes that name no page of their own, or a browser's own pages: their links are
// neither imported nor exported.
const QStringList &pagelessSchemes();

// A description is text: the stored notes that show it as it is (markup characters escaped).
QString notesOfDescription(const QString &text);
// The text of stored notes as a description: the editable text with its character references
// decoded, so that notes made by notesOfDescription() give their text back.
QString descriptionOf(const QString &notes);

// The address a fiche is written with: its path as browsers read it for a web link, a file://
// URL for a file or a folder.
QString hrefOf(const LinkItem &item);

// Whether the export writes the fiche: not a web link whose address has a scheme of
// pagelessSchemes().
bool isWritten(const LinkItem &item);

// Writes the fiches as a bookmark file, atomically (see SafeFile): the categories as folders,
// sub-categories ("A / B") inside their parent, every fiche as a link in its category's
// folder with ADD_DATE from its creation date and its notes' text as <DD> (see descriptionOf()).
// `categories` gives the folders' order; a fiche's category missing from it gets a folder too.
// Fiches that isWritten() refuses are left out.
SafeFile::Result write(const QString &path, const QList<LinkItem> &items, const QStringList &categories);
// The same bytes, to any writer (write() hands them to SafeFile); `written` gets the number of
// fiches written.
bool produce(const QList<LinkItem> &items, const QStringList &categories, const SafeFile::Put &put,
    qsizetype *written = nullptr);

} // namespace BookmarkFile
