#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// What is done to the bytes of a bookmark file before the HTML parser reads them: they are
// turned into UTF-8 from the encoding the file declares, and the nesting of its elements is
// bounded, as the parser's time grows with the square of the depth.
namespace BookmarkBytes
{

// The encoding of the bytes as a browser finds it: a byte order mark (UTF-8, UTF-16 LE or
// BE), then UTF-16 told by its zero bytes around the first "<", then the charset of a META
// tag near the start ("charset=…" or "content=\"text/html; charset=…\""), else UTF-8. The
// name is lower case; "iso-8859-1", "us-ascii" and their aliases read as "windows-1252", as
// browsers read them.
QString encodingOf(QByteArrayView bytes);

// The bytes as UTF-8, decoded from encodingOf(); the byte order mark is dropped. An encoding
// Qt does not know reads as UTF-8. Bytes that are not valid UTF-8 stay as they are (the parser
// reads them as U+FFFD).
QByteArray toUtf8(QByteArrayView bytes);

// Called now and then with the offset reached; false stops the work.
using Progress = std::function<bool(qint64 offset)>;

// Lists (<DL>, <UL>, <OL>, <MENU>, <DIR>) nested deeper than this are read as the list at this
// depth: their tags are left out, their content kept.
inline constexpr int kMaxListDepth = 64;
// The same for every other element that can hold others, except those whose end the parser
// implies (<DT>, <DD>, <P>, <LI>…), links and headings.
inline constexpr int kMaxOtherDepth = 64;

struct Bounded {
    QByteArray bytes;
    bool cancelled = false;
};

// The bytes with the start tags beyond those depths, and their end tags, left out. Comments,
// and the text of <TITLE>, <SCRIPT>, <STYLE>, <TEXTAREA> and the like, are passed over as the
// parser passes over them.
Bounded boundedNesting(const QByteArray &utf8, const Progress &progress = {});

} // namespace BookmarkBytes
