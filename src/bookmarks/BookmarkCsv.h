#pragma once

#include "bookmarks/BookmarkFile.h"

#include <QByteArrayView>

// Instapaper's export: a CSV file (RFC 4180) whose first line names its columns, "URL,Title,
// Selection,Folder,Timestamp" and, in newer exports, "Tags". Each row is a link: its folder
// ("Unread", "Archive", "Starred" or one of the user's) as its folder, the selection as its
// description, the timestamp (Unix seconds) as its date.
namespace BookmarkCsv
{

// Whether the bytes start with that line (after a UTF-8 byte order mark, in any case).
bool isInstapaperExport(QByteArrayView bytes);

// The rows as links; the progress is asked every thousand rows.
BookmarkFile::Parsed parse(QByteArrayView bytes, const BookmarkFile::Progress &progress = {});

} // namespace BookmarkCsv
