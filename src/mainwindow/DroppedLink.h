#pragma once

#include "records/Records.h"

#include <QString>

#include <optional>

class QMimeData;

// What a drag from a browser or a file manager carries, read as the start of a new fiche.
namespace DroppedLink
{

struct Draft {
    QString title; // empty when the drag carries none; a file's name less its extension for a file
    QString path; // a web address, or a local path for a file or a folder
    LinkKind kind = LinkKind::url;
};

// Reads, in this order, "text/x-moz-url" (address and title on two lines, UTF-16), the URL
// list ("text/uri-list": the first entry; a local file or folder gives its path and kind) and
// plain text that is one absolute web address. Nothing else is a link.
std::optional<Draft> read(const QMimeData &data);

// Whether read() would find a link, for accepting a drag before it is dropped.
bool carriesLink(const QMimeData &data);

} // namespace DroppedLink
