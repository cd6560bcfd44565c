/*
 * Turns the saved state of the collection into JSON text and back with RapidJSON. Writing streams
 * the members into one byte array in a fixed order. Reading first parses the text into a document
 * tree, which a Decoder then walks, checking the type of each value it looks up; the first
 * mismatch ends the walk, and its message goes from the Decoder to the caller's error string. The
 * result is complete or nullopt, so a caller never gets half a file.
 */
#include "records/DataFileCodec.h"

#include "records/JsonSupport.h"

#include <QFileInfo>

using namespace JsonSupport;

namespace {

// Notes are the one optional key: a fiche without them gets none, which keeps absent notes
// distinct from empty ones when the file is read back. The kind is written each time, so reading
// this text again need not infer it from the path.
void writeItem(Writer &w, const LinkItem &item)
{
    w.StartObject();
    writeKey(w, "id");
    writeString(w, uuidText(item.id));
    writeKey(w, "title");
    writeString(w, item.title);
    writeKey(w, "path");
    writeString(w, item.path);
    writeKey(w, "category");
    writeString(w, item.category);
    if (item.notes) {
        writeKey(w, "notes");
        writeString(w, *item.notes);
    }
    writeKey(w, "createdAt");
    w.Double(item.createdAt.referenceSeconds());
    writeKey(w, "isFavorite");
    w.Bool(item.isFavorite);
    writeKey(w, "attachments");
    w.StartArray();
    for (const Attachment &a : item.attachments) {
        w.StartObject();
        writeKey(w, "id");
        writeString(w, uuidText(a.id));
        writeKey(w, "fileName");
        writeString(w, a.fileName);
        writeKey(w, "filePath");
        writeString(w, a.filePath);
        w.EndObject();
    }
    w.EndArray();
    writeKey(w, "kind");
    writeString(w, linkKindText(item.kind));
    w.EndObject();
}

// Each method returns false as soon as something fails and its callers pass that on at once, so
// error holds the first problem met. The out objects may then be half filled and must be dropped.
class Decoder
{
public:
    QString error;

    // Returns false so that a check can fail in one return statement. Both texts go into a single
    // arg call, which substitutes in one pass: a %1 inside a value quoted from the file stays as
    // it is.
    bool fail(const QString &where, const QString &what)
    {
        error = QStringLiteral("%1 : %2").arg(where, what);
        return false;
    }

    bool requiredString(const rapidjson::Value &object, const char *key, const QString &where, QString *out)
    {
        const rapidjson::Value *v = member(object, key);
        if (!v)
            return fail(where, QStringLiteral("clé « %1 » absente").arg(QLatin1StringView(key)));
        if (!v->IsString())
            return fail(where, QStringLiteral("« %1 » n’est pas une chaîne").arg(QLatin1StringView(key)));
        *out = stringOf(*v);
        return true;
    }

    // Unlike a fiche, an attachment must bring its own id; none is made up for it.
    bool attachment(const rapidjson::Value &value, const QString &where, Attachment *out)
    {
        if (!value.IsObject())
            return fail(where, QStringLiteral("objet attendu"));
        const rapidjson::Value *id = member(value, "id");
        if (!id)
            return fail(where, QStringLiteral("clé « id » absente"));
        const auto uuid = parseUuid(*id);
        if (!uuid)
            return fail(where, QStringLiteral("« id » n’est pas un UUID"));
        out->id = *uuid;
        return requiredString(value, "fileName", where, &out->fileName)
            && requiredString(value, "filePath", where, &out->filePath);
    }

    // Title, path and category are required. The other keys may be missing, and the field then
    // gets a fallback or stays as the caller's fresh LinkItem has it, but a key present with a
    // wrong type fails the fiche.
    bool item(const rapidjson::Value &value, const QString &where, Timestamp now, LinkItem *out)
    {
        if (!value.IsObject())
            return fail(where, QStringLiteral("objet attendu"));
        if (const rapidjson::Value *id = member(value, "id")) {
            const auto uuid = parseUuid(*id);
            if (!uuid)
                return fail(where, QStringLiteral("« id » n’est pas un UUID"));
            out->id = *uuid;
        } else {
            // A random id, so decoding the same text twice gives such a fiche two different ids.
            out->id = QUuid::createUuid();
        }
        if (!requiredString(value, "title", where, &out->title) || !requiredString(value, "path", where, &out->path)
            || !requiredString(value, "category", where, &out->category))
            return false;
        if (const rapidjson::Value *notes = member(value, "notes")) {
            if (!notes->IsString())
                return fail(where, QStringLiteral("« notes » n’est pas une chaîne"));
            out->notes = stringOf(*notes);
        }
        if (const rapidjson::Value *created = member(value, "createdAt")) {
            if (!created->IsNumber())
                return fail(where, QStringLiteral("« createdAt » n’est pas un nombre"));
            out->createdAt = Timestamp::fromReferenceSeconds(created->GetDouble());
        } else {
            out->createdAt = now;
        }
        if (const rapidjson::Value *favorite = member(value, "isFavorite")) {
            if (!favorite->IsBool())
                return fail(where, QStringLiteral("« isFavorite » n’est pas un booléen"));
            out->isFavorite = favorite->GetBool();
        }
        if (const rapidjson::Value *attachments = member(value, "attachments")) {
            if (!attachments->IsArray())
                return fail(where, QStringLiteral("« attachments » n’est pas un tableau"));
            out->attachments.reserve(attachments->Size());
            for (rapidjson::SizeType i = 0; i < attachments->Size(); ++i) {
                Attachment a;
                // The place named in a message grows with the depth, as in
                // items[3].attachments[0].
                if (!attachment((*attachments)[i], QStringLiteral("%1.attachments[%2]").arg(where).arg(i), &a))
                    return false;
                out->attachments.append(std::move(a));
            }
        }
        if (const rapidjson::Value *kind = member(value, "kind")) {
            if (!kind->IsString())
                return fail(where, QStringLiteral("« kind » n’est pas une chaîne"));
            const auto parsed = linkKindFromText(stringOf(*kind));
            if (!parsed)
                return fail(where, QStringLiteral("« kind » inconnu : « %1 »").arg(stringOf(*kind)));
            out->kind = *parsed;
        } else {
            // Needs the path read above. Without the http prefix this asks the file system, so the
            // result can depend on the machine that reads the file.
            out->kind = DataFileCodec::inferKind(out->path);
        }
        return true;
    }

    bool items(const rapidjson::Value &array, const QString &prefix, QList<LinkItem> *out)
    {
        // Read once, so that the fiches without a creation date in one file share the same one.
        const Timestamp now = Timestamp::now();
        out->reserve(array.Size());
        for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
            LinkItem decoded;
            if (!item(array[i], QStringLiteral("%1[%2]").arg(prefix).arg(i), now, &decoded))
                return false;
            out->append(std::move(decoded));
        }
        return true;
    }
};

bool parse(const QByteArray &json, rapidjson::Document *document, QString *error)
{
    document->Parse<kParseFlags>(json.constData(), static_cast<size_t>(json.size()));
    if (document->HasParseError()) {
        *error = parseErrorText(*document);
        return false;
    }
    return true;
}

} // namespace

QByteArray DataFileCodec::encode(const SavedData &data)
{
    // For 1000 fiches this reserves 256 + 1000 × 448 = 448,256 bytes; a longer text only makes the
    // array grow.
    QByteArray out;
    // About 400 bytes per fiche; one allocation for most files.
    out.reserve(256 + data.items.size() * 448);
    ByteArrayStream stream(out);
    Writer w(stream);
    w.StartObject();
    writeKey(w, "items");
    w.StartArray();
    for (const LinkItem &item : data.items)
        writeItem(w, item);
    w.EndArray();
    writeKey(w, "categories");
    w.StartArray();
    for (const QString &category : data.categories)
        writeString(w, category);
    w.EndArray();
    if (data.lastBackupDate) {
        writeKey(w, "lastBackupDate");
        w.Double(data.lastBackupDate->referenceSeconds());
    }
    w.EndObject();
    return out;
}

std::optional<SavedData> DataFileCodec::decode(const QByteArray &json, QString *error)
{
    rapidjson::Document document;
    if (!parse(json, &document, error))
        return std::nullopt;
    Decoder decoder;
    // Captures by reference, so it hands over the message the decoder holds when it is called:
    // call it after a failure is noted, not before.
    auto failed = [&] {
        *error = decoder.error;
        return std::nullopt;
    };
    if (!document.IsObject()) {
        decoder.fail(QStringLiteral("racine"), QStringLiteral("objet attendu"));
        return failed();
    }
    SavedData data;
    const rapidjson::Value *items = member(document, "items");
    if (!items || !items->IsArray()) {
        decoder.fail(QStringLiteral("racine"), QStringLiteral("« items » absent ou n’est pas un tableau"));
        return failed();
    }
    // Items are decoded before the categories are looked at, so a file with problems in both
    // reports the one in its items.
    if (!decoder.items(*items, QStringLiteral("items"), &data.items))
        return failed();
    const rapidjson::Value *categories = member(document, "categories");
    if (!categories || !categories->IsArray()) {
        decoder.fail(QStringLiteral("racine"), QStringLiteral("« categories » absent ou n’est pas un tableau"));
        return failed();
    }
    data.categories.reserve(categories->Size());
    for (rapidjson::SizeType i = 0; i < categories->Size(); ++i) {
        const rapidjson::Value &c = (*categories)[i];
        if (!c.IsString()) {
            decoder.fail(QStringLiteral("categories[%1]").arg(i), QStringLiteral("chaîne attendue"));
            return failed();
        }
        data.categories.append(stringOf(c));
    }
    if (const rapidjson::Value *last = member(document, "lastBackupDate")) {
        if (!last->IsNumber()) {
            decoder.fail(QStringLiteral("racine"), QStringLiteral("« lastBackupDate » n’est pas un nombre"));
            return failed();
        }
        data.lastBackupDate = Timestamp::fromReferenceSeconds(last->GetDouble());
    }
    return data;
}

// The bare array has no key, but its messages use the prefix items all the same: a problem in the
// third fiche reads items[2], as for a full data file.
std::optional<QList<LinkItem>> DataFileCodec::decodeItemArray(const QByteArray &json, QString *error)
{
    rapidjson::Document document;
    if (!parse(json, &document, error))
        return std::nullopt;
    if (!document.IsArray()) {
        *error = QStringLiteral("racine : tableau attendu");
        return std::nullopt;
    }
    Decoder decoder;
    QList<LinkItem> items;
    if (!decoder.items(document, QStringLiteral("items"), &items)) {
        *error = decoder.error;
        return std::nullopt;
    }
    return items;
}

LinkKind DataFileCodec::inferKind(const QString &path)
{
    if (path.toLower().startsWith(QLatin1StringView("http")))
        return LinkKind::url;
    return QFileInfo(path).isDir() ? LinkKind::directory : LinkKind::file;
}
