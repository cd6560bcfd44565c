#pragma once

#include <QString>

#include <optional>

// A "vorn:" link, as a browser's bookmarklet or any web page opens it:
//   vorn:add?url=<address>&title=<title>
// Any page can open one, so it is untrusted input: "add" is the only verb, the address must be
// http, https, ftp or mailto, and both fields are capped in length.
namespace VornLink
{

inline constexpr QLatin1String scheme("vorn");
// Longer links are refused whole, unread (a program's argument is at most 128 KiB on Linux).
inline constexpr qsizetype kMaxLinkLength = 128 * 1024;
// A longer address is refused (cut, it would point elsewhere); a longer title is cut.
inline constexpr qsizetype kMaxAddressLength = 8 * 1024;
inline constexpr qsizetype kMaxTitleLength = 500;

// What an add asks for: the sheet "Nouvelle fiche" filled with these.
struct AddRequest {
    QString address;
    QString title;
};

struct Parsed {
    std::optional<AddRequest> request;
    // Why the link was refused, in French, for the user.
    QString refusal;
};

// The bookmarklet "Ajouter à Vorn": a "javascript:" bookmark that opens the vorn:add link of
// the page shown, with its address and title.
QString bookmarklet();

// Whether an argument is a "vorn:" link (whatever it asks for).
bool isLink(const QString &argument);
Parsed parse(const QString &link);

} // namespace VornLink
