// Reading the data file whole: simdjson first, RapidJSON for whatever it refuses and for the
// wording of every error.
#include "records/DataFileCodec.h"
#include "records/DataFileTrees.h"

#include <QFileInfo>

using namespace DataFileTrees;

// Both lambda parameters are auto, so one lambda fits the decoder and tree of either parser.
std::optional<SavedData> DataFileCodec::decode(const QByteArray &json, QString *error)
{
    return decodeWith<SavedData>(json, error, [](auto &decoder, auto root) { return decoder.root(root); });
}

std::optional<SavedData> DataFileCodec::decode(QByteArray &&json, QString *error)
{
    // Takes the bytes over from the caller's array. The address passed last lets the text be freed
    // before this function returns; a buffer shared with another QByteArray lives on with that
    // one.
    QByteArray text = std::move(json);
    return decodeWith<SavedData>(
        text, error, [](auto &decoder, auto root) { return decoder.root(root); }, &text);
}

std::optional<QList<LinkItem>> DataFileCodec::decodeItemArray(const QByteArray &json, QString *error)
{
    return decodeWith<QList<LinkItem>>(json, error, [](auto &decoder, auto root) { return decoder.itemArray(root); });
}

// The prefix test comes first, so a web link costs no file system access.
LinkKind DataFileCodec::inferKind(const QString &path)
{
    if (path.toLower().startsWith(QLatin1StringView("http")))
        return LinkKind::url;
    return QFileInfo(path).isDir() ? LinkKind::directory : LinkKind::file;
}
