/*
 * Parses the JSON text of a data file into one of two trees and builds records from it. decodeWith
 * picks the tree, then hands a Decoder and the root value to the caller's callback, which calls
 * root for a whole document or itemArray for a bare list. The Decoder touches the tree through the
 * static functions of its view, and Members gathers the wanted keys of an object before they are
 * checked. A refused value leaves a French message in the decoder's error, which decodeWith copies
 * out. Trees borrow from their parser or document, so records take their own copies of the text.
 */
#pragma once

// The decoder of the data file, over either parser's tree. Internal to the codec: included by
// the whole-text decoder and the piecewise reader only.

#include "platform/Parallel.h"
#include "records/DataFileCodec.h"
#include "records/DataFileWriting.h"
#include "records/JsonSupport.h"
#include "records/Records.h"

#include <QStringDecoder>

#include <simdjson.h>

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace DataFileTrees
{

using namespace JsonSupport;
using namespace DataFileWriting;
using namespace std::string_view_literals;

// The decoder reads either parser's tree through one of these two views, so both give the
// same records and the same errors. simdjson reads every file it accepts; RapidJSON takes
// over for the rest (numbers beyond 64 bits, a byte-order mark, very deep nesting, invalid
// text), as the reference that also words the errors.
struct SimdjsonTree {
    using Ref = simdjson::dom::element;
    // The tests come first by contract: the getters below use value_unsafe, which skips the error
    // check, so a value may be read as a string, number, array and so on only after the matching
    // test said yes.
    static bool isNull(Ref v) { return v.is_null(); }
    static bool isObject(Ref v) { return v.type() == simdjson::dom::element_type::OBJECT; }
    static bool isArray(Ref v) { return v.type() == simdjson::dom::element_type::ARRAY; }
    static bool isString(Ref v) { return v.type() == simdjson::dom::element_type::STRING; }
    static bool isNumber(Ref v) { return v.is_number(); }
    static bool isBool(Ref v) { return v.type() == simdjson::dom::element_type::BOOL; }
    static std::string_view string(Ref v)
    {
        // The view points into the parser's own string storage and is valid only while that parser
        // lives and parses nothing else.
        const std::string_view s = v.get_string().value_unsafe();
        return s;
    }
    static double number(Ref v)
    {
        // Integers pass isNumber too, and get_double converts them, so 5 and 5.0 read alike.
        const double d = v.get_double().value_unsafe();
        return d;
    }
    static bool boolean(Ref v)
    {
        const bool b = v.get_bool().value_unsafe();
        return b;
    }
    static qsizetype size(Ref array)
    {
        const simdjson::dom::array elements = array.get_array().value_unsafe();
        return qsizetype(elements.size());
    }
    // Hands f the element and its position from 0, and stops at the first false. A false result
    // therefore means that f refused an element; an empty array gives true.
    template <typename F> static bool elements(Ref array, F &&f)
    {
        qsizetype i = 0;
        const simdjson::dom::array elements = array.get_array().value_unsafe();
        for (simdjson::dom::element e : elements) {
            if (!f(e, i++))
                return false;
        }
        return true;
    }
    // Visits the members in file order, repeated keys included, with no way to stop early. Members
    // relies on that order to let the first occurrence count.
    template <typename F> static void members(Ref object, F &&f)
    {
        const simdjson::dom::object fields = object.get_object().value_unsafe();
        for (simdjson::dom::key_value_pair m : fields)
            f(m.key, m.value);
    }
};

// A Ref here is a pointer into the rapidjson::Document, so the document has to outlive every Ref
// taken from it. The getters assert the type instead of reporting it, hence the same rule of
// testing first.
struct RapidjsonTree {
    using Ref = const rapidjson::Value *;
    static bool isNull(Ref v) { return v->IsNull(); }
    static bool isObject(Ref v) { return v->IsObject(); }
    static bool isArray(Ref v) { return v->IsArray(); }
    static bool isString(Ref v) { return v->IsString(); }
    static bool isNumber(Ref v) { return v->IsNumber(); }
    static bool isBool(Ref v) { return v->IsBool(); }
    static std::string_view string(Ref v) { return { v->GetString(), v->GetStringLength() }; }
    static double number(Ref v) { return v->GetDouble(); }
    static bool boolean(Ref v) { return v->GetBool(); }
    static qsizetype size(Ref array) { return qsizetype(array->Size()); }
    template <typename F> static bool elements(Ref array, F &&f)
    {
        qsizetype i = 0;
        for (const rapidjson::Value &e : array->GetArray()) {
            if (!f(&e, i++))
                return false;
        }
        return true;
    }
    template <typename F> static void members(Ref object, F &&f)
    {
        for (const auto &m : object->GetObject())
            f(std::string_view(m.name.GetString(), m.name.GetStringLength()), &m.value);
    }
};

inline QString text(std::string_view utf8)
{
    // For the bytes EF BB BF 41 the result is two characters, U+FEFF and "A"; fromUtf8 alone would
    // give just "A", and the text would change on being read.
    if (utf8.size() >= 3 && uchar(utf8[0]) == 0xef && uchar(utf8[1]) == 0xbb && uchar(utf8[2]) == 0xbf) {
        // QString::fromUtf8 drops a leading byte-order mark, which here is part of the text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        // decode returns a lazy object that refers to the decoder; the conversion to QString
        // happens in this return, while the decoder still exists.
        return decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    }
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Looks several keys up in one pass over an object. The first occurrence of a key counts,
// and a null value counts as missing.
template <typename Tree, size_t N> class Members
{
public:
    using Ref = typename Tree::Ref;
    // Costs one walk over the object with at most N comparisons per member, instead of one search
    // per key. Keys that are not in the list are passed over, so unknown members cause no error.
    Members(Ref object, const std::array<std::string_view, N> &keys)
    {
        Tree::members(object, [&](std::string_view key, Ref value) {
            for (size_t k = 0; k < N; ++k) {
                if (key == keys[k]) {
                    // Marked as seen before the null test, so a leading null still uses up the
                    // key: {"id":null,"id":"x"} gives a missing id, not "x".
                    if (!m_seen[k]) {
                        m_seen[k] = true;
                        if (!Tree::isNull(value))
                            m_values[k] = value;
                    }
                    return;
                }
            }
        });
    }
    // The index is one of the enum values below and is not range-checked. The reference points
    // into this object, which must outlive it.
    const std::optional<Ref> &operator[](size_t k) const { return m_values[k]; }

private:
    // Kept apart from m_values because an empty value alone cannot tell a key not met yet from one
    // met with null.
    std::array<bool, N> m_seen {};
    std::array<std::optional<Ref>, N> m_values {};
};

// Each key list is paired with the enum that follows it: the enumerator is the index into the
// list. Reordering one without the other still compiles but reads the wrong member, while a wrong
// N in Members does not compile.
constexpr std::array<std::string_view, 6> kRootKeys { "items"sv, "categories"sv, "lastBackupDate"sv, "deleted"sv,
    "stamped"sv, "restore"sv };
enum RootKey { rItems, rCategories, rLastBackupDate, rDeleted, rStamped, rRestore };
constexpr std::array<std::string_view, 2> kRestoreKeys { "id"sv, "at"sv };
enum RestoreKey { sId, sAt };
constexpr std::array<std::string_view, 6> kTombstoneKeys { "id"sv, "stamp"sv, "at"sv, "item"sv, "machine"sv,
    "reason"sv };
enum TombstoneKey { tId, tStamp, tAt, tItem, tMachine, tReason };
constexpr std::array<std::string_view, 10> kItemKeys { "id"sv, "title"sv, "path"sv, "category"sv, "notes"sv,
    "createdAt"sv, "isFavorite"sv, "attachments"sv, "kind"sv, "stamp"sv };
enum ItemKey { iId, iTitle, iPath, iCategory, iNotes, iCreatedAt, iIsFavorite, iAttachments, iKind, iStamp };
constexpr std::array<std::string_view, 3> kAttachmentKeys { "id"sv, "fileName"sv, "filePath"sv };
enum AttachmentKey { aId, aFileName, aFilePath };

// One instance serves one thread at a time: both the error and the category table are plain
// members. The static methods deal with bookkeeping and drop what they cannot read; the others
// report through fail.
template <typename Tree> class Decoder
{
public:
    using Ref = typename Tree::Ref;
    // Meaningful only after a method reported failure; success does not clear it.
    QString error;

    // Returns false so that a caller can write "return fail(...)". The two-argument arg fills both
    // places in one pass, so a "%2" that comes from the file's text inside `what` stays as it is.
    bool fail(const QString &where, const QString &what)
    {
        error = QStringLiteral("%1 : %2").arg(where, what);
        return false;
    }

    // Tells a missing key from one of the wrong type, and leaves *out untouched in both cases.
    bool requiredString(const std::optional<Ref> &v, std::string_view key, const QString &where, QString *out)
    {
        if (!v)
            return fail(where, QStringLiteral("clé « %1 » absente").arg(text(key)));
        if (!Tree::isString(*v))
            return fail(where, QStringLiteral("« %1 » n’est pas une chaîne").arg(text(key)));
        *out = text(Tree::string(*v));
        return true;
    }

    // Takes a value of any type, so callers need no string test first: a number and a malformed
    // text both end as nullopt.
    static std::optional<QUuid> uuid(Ref v) { return Tree::isString(v) ? parseUuid(Tree::string(v)) : std::nullopt; }

    // Most fiches share a few categories: one string each keeps memory and time down.
    QString category(std::string_view utf8)
    {
        // Compares the raw UTF-8 bytes, so a hit skips the conversion, and the returned QString
        // shares its buffer with the stored one.
        for (const auto &[bytes, name] : m_categories) {
            if (bytes == utf8)
                return name;
        }
        QString name = text(utf8);
        // The cap bounds the linear search above. A 65th distinct category is still decoded
        // correctly, but converted again each time it occurs.
        if (m_categories.size() < 64)
            m_categories.push_back({ std::string(utf8), name });
        return name;
    }

    // `where` gives the position for an error message; it is only called on failure.
    template <typename Where> bool attachment(Ref value, const Where &where, Attachment *out)
    {
        if (!Tree::isObject(value))
            return fail(where(), QStringLiteral("objet attendu"));
        const Members<Tree, 3> m(value, kAttachmentKeys);
        if (!m[aId])
            return fail(where(), QStringLiteral("clé « id » absente"));
        const auto id = uuid(*m[aId]);
        if (!id)
            return fail(where(), QStringLiteral("« id » n’est pas un UUID"));
        out->id = *id;
        // The usual case, with both names present as strings, is settled without building the
        // position text.
        if (m[aFileName] && m[aFilePath] && Tree::isString(*m[aFileName]) && Tree::isString(*m[aFilePath])) {
            out->fileName = text(Tree::string(*m[aFileName]));
            out->filePath = text(Tree::string(*m[aFilePath]));
            return true;
        }
        // Reached only when at least one of the two is missing or not a string, so one of these
        // calls fails and words the error, fileName before filePath.
        const QString w = where();
        return requiredString(m[aFileName], "fileName"sv, w, &out->fileName)
            && requiredString(m[aFilePath], "filePath"sv, w, &out->filePath);
    }

    // Expects a freshly made *out: notes, isFavorite and stamp are not written when their keys are
    // absent, so old values would remain. After a failure *out may be partly filled and must be
    // dropped. `now` comes from the caller, so that undated fiches of one list get the same time.
    bool item(Ref value, const QString &prefix, qsizetype index, Timestamp now, LinkItem *out)
    {
        // Built only when something is wrong.
        const auto where = [&] { return QStringLiteral("%1[%2]").arg(prefix).arg(index); };
        if (!Tree::isObject(value))
            return fail(where(), QStringLiteral("objet attendu"));
        const Members<Tree, 10> m(value, kItemKeys);
        if (m[iId]) {
            const auto id = uuid(*m[iId]);
            if (!id)
                return fail(where(), QStringLiteral("« id » n’est pas un UUID"));
            out->id = *id;
        } else {
            // A missing or null id gets a random one, so decoding the same text twice gives
            // different ids. An id that is present but malformed is an error instead.
            out->id = QUuid::createUuid();
        }
        // Tests the three required texts together to keep the common path short. Inside, at least
        // one requiredString call fails, so this branch ends in false with the first error in the
        // order title, path, category.
        if (!m[iTitle] || !m[iPath] || !m[iCategory] || !Tree::isString(*m[iTitle]) || !Tree::isString(*m[iPath])
            || !Tree::isString(*m[iCategory])) {
            const QString w = where();
            return requiredString(m[iTitle], "title"sv, w, &out->title)
                && requiredString(m[iPath], "path"sv, w, &out->path)
                && requiredString(m[iCategory], "category"sv, w, &out->category);
        }
        out->title = text(Tree::string(*m[iTitle]));
        out->path = text(Tree::string(*m[iPath]));
        out->category = category(Tree::string(*m[iCategory]));
        if (const auto &notes = m[iNotes]) {
            if (!Tree::isString(*notes))
                return fail(where(), QStringLiteral("« notes » n’est pas une chaîne"));
            out->notes = text(Tree::string(*notes));
        }
        if (const auto &created = m[iCreatedAt]) {
            if (!Tree::isNumber(*created))
                return fail(where(), QStringLiteral("« createdAt » n’est pas un nombre"));
            out->createdAt = Timestamp::fromReferenceSeconds(Tree::number(*created));
        } else {
            out->createdAt = now;
        }
        if (const auto &favorite = m[iIsFavorite]) {
            if (!Tree::isBool(*favorite))
                return fail(where(), QStringLiteral("« isFavorite » n’est pas un booléen"));
            out->isFavorite = Tree::boolean(*favorite);
        }
        if (const auto &attachments = m[iAttachments]) {
            if (!Tree::isArray(*attachments))
                return fail(where(), QStringLiteral("« attachments » n’est pas un tableau"));
            out->attachments.reserve(Tree::size(*attachments));
            // The nested position extends the fiche's own, giving for example
            // "items[3].attachments[0]". A refused attachment has already set the error, so the
            // false is simply passed on.
            const bool ok = Tree::elements(*attachments, [&](Ref a, qsizetype i) {
                Attachment decoded;
                const auto at = [&] { return QStringLiteral("%1.attachments[%2]").arg(where()).arg(i); };
                if (!attachment(a, at, &decoded))
                    return false;
                out->attachments.append(std::move(decoded));
                return true;
            });
            if (!ok)
                return false;
        }
        if (const auto &kind = m[iKind]) {
            if (!Tree::isString(*kind))
                return fail(where(), QStringLiteral("« kind » n’est pas une chaîne"));
            const std::string_view k = Tree::string(*kind);
            if (k == "url"sv)
                out->kind = LinkKind::url;
            else if (k == "file"sv)
                out->kind = LinkKind::file;
            else if (k == "directory"sv)
                out->kind = LinkKind::directory;
            else
                return fail(where(), QStringLiteral("« kind » inconnu : « %1 »").arg(text(k)));
        } else {
            // inferKind works from the path, so this has to stay after the path has been decoded.
            out->kind = DataFileCodec::inferKind(out->path);
        }
        // this-> is needed because the local `stamp` hides the method of that name. An unreadable
        // stamp does not refuse the fiche.
        if (const auto &stamp = m[iStamp])
            out->stamp = this->stamp(*stamp);
        return true;
    }

    // A machine's count, under a short plain ASCII id (as the encoder writes it as a key).
    static bool machineId(std::string_view id)
    {
        // Accepts 1 to 32 characters; a 33rd, a space or any byte of an accented letter refuses
        // the id. Being pure ASCII is what makes the Latin-1 conversion in stamp exact.
        return !id.empty() && id.size() <= 32 && std::all_of(id.cbegin(), id.cend(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        });
    }

    // The stamps and tombstones are the store's bookkeeping, not the user's data: what does not
    // read as written is left out rather than making the file unreadable.
    static VersionStamp stamp(Ref value)
    {
        VersionStamp stamp;
        if (!Tree::isObject(value))
            return stamp;
        Tree::members(value, [&](std::string_view key, Ref count) {
            if (!machineId(key) || !Tree::isNumber(count))
                return;
            const double n = Tree::number(count);
            // The upper bound lies just below 2^53 (about 9.007e15), where a double still holds
            // each whole number exactly, so the cast cannot overflow. 0 and negative counts are
            // skipped, and 2.7 is cut to 2.
            if (n >= 1 && n < 9.0e15)
                stamp.insert(QString::fromLatin1(key.data(), qsizetype(key.size())), qint64(n));
        });
        return stamp;
    }

    // The callback returns true in all cases, so one bad entry is skipped and the rest are still
    // read. A value that is not an array gives an empty list.
    static QList<Tombstone> tombstones(Ref value)
    {
        QList<Tombstone> list;
        if (!Tree::isArray(value))
            return list;
        list.reserve(Tree::size(value));
        // A decoder of its own for the trashed fiches: what it writes to its error is dropped
        // here, and its category table serves the whole list.
        Decoder fiches;
        const Timestamp now = Timestamp::now();
        Tree::elements(value, [&](Ref t, qsizetype i) {
            if (!Tree::isObject(t))
                return true;
            const Members<Tree, 6> m(t, kTombstoneKeys);
            const std::optional<QUuid> id = m[tId] ? uuid(*m[tId]) : std::nullopt;
            // A null stamp counts as missing and skips the entry, whereas a stamp of the wrong
            // shape passes and becomes an empty one.
            if (!id || !m[tAt] || !Tree::isNumber(*m[tAt]) || !m[tStamp])
                return true;
            // Added only after the required parts were checked, so skipped entries leave no blank
            // record. The reference holds until the next emplaceBack, which comes in a later
            // callback.
            Tombstone &tombstone = list.emplaceBack();
            tombstone.id = *id;
            tombstone.stamp = stamp(*m[tStamp]);
            tombstone.at = Timestamp::fromReferenceSeconds(Tree::number(*m[tAt]));
            // The fiche in the trash, only as a whole fiche of this id: anything else leaves the
            // tombstone bare.
            if (m[tItem]) {
                // Decoded into a local first, since a failed item may be half filled. A trashed
                // fiche without an id gets a random one in item, does not match *id and is left
                // out.
                LinkItem item;
                if (fiches.item(*m[tItem], QStringLiteral("deleted"), i, now, &item) && item.id == *id)
                    tombstone.item = std::move(item);
            }
            if (m[tMachine] && Tree::isString(*m[tMachine]))
                tombstone.machine = text(Tree::string(*m[tMachine]));
            if (m[tReason] && Tree::isString(*m[tReason]))
                tombstone.reason = text(Tree::string(*m[tReason]));
            return true;
        });
        return list;
    }

    bool items(Ref array, const QString &prefix, QList<LinkItem> *out)
    {
        const Timestamp now = Timestamp::now();
        const qsizetype count = Tree::size(array);
        // Short lists are read in place on the calling thread. An error here leaves the records
        // read so far in *out; root and itemArray discard the list when this returns false.
        if (count < kParallelFrom) {
            out->reserve(count);
            return Tree::elements(array, [&](Ref value, qsizetype i) {
                LinkItem &decoded = out->emplaceBack();
                return item(value, prefix, i, now, &decoded);
            });
        }
        // Building the records from the parsed tree is pure computation: blocks of fiches are
        // built on several cores, each into its own slots. The first error in file order wins,
        // as when reading one fiche after the other.
        std::vector<Ref> values;
        // The views offer only a forward walk, so the references are collected first to let a
        // block start at any index. They are light handles; the values stay in the tree.
        values.reserve(size_t(count));
        Tree::elements(array, [&](Ref value, qsizetype) {
            values.push_back(value);
            return true;
        });
        // The slots are made and the pointer taken before the parallel part: data() may detach the
        // list, and the blocks must not touch the list itself, only their own records.
        out->resize(count);
        LinkItem *records = out->data();
        // Rounds up so that a partial last block counts: if kBlock were 100, 250 fiches would give
        // (250 + 99) / 100 = 3 blocks, the last one covering 200 to 249.
        const qsizetype blocks = (count + kBlock - 1) / kBlock;
        std::vector<QString> errors(static_cast<size_t>(blocks));
        // char rather than bool: vector<bool> packs its flags into shared words, and blocks
        // writing neighbouring flags would then race.
        std::vector<char> failed(static_cast<size_t>(blocks), 0);
        Parallel::forEachBlock(blocks, [&](qsizetype block) {
            // Each block has its own error and category table, so no lock is needed. The price is
            // that equal categories share one string within a block, not across blocks.
            Decoder local;
            const qsizetype end = std::min(count, (block + 1) * kBlock);
            for (qsizetype i = block * kBlock; i < end; ++i) {
                // Stops this block at its first bad fiche; the other blocks are not told and carry
                // on.
                if (!local.item(values[size_t(i)], prefix, i, now, &records[i])) {
                    errors[size_t(block)] = local.error;
                    failed[size_t(block)] = 1;
                    return;
                }
            }
        });
        // Blocks are scanned in file order and each kept its earliest error, so the first one
        // found is the earliest in the file, whichever block finished first. Clearing drops the
        // records that other blocks did build.
        for (qsizetype block = 0; block < blocks; ++block) {
            if (failed[size_t(block)]) {
                error = errors[size_t(block)];
                out->clear();
                return false;
            }
        }
        return true;
    }

    // The order of the steps decides which error a file with several faults reports: items before
    // categories, then lastBackupDate. The keys deleted, stamped and restore cannot make the
    // document fail.
    std::optional<SavedData> root(Ref document)
    {
        if (!Tree::isObject(document)) {
            fail(QStringLiteral("racine"), QStringLiteral("objet attendu"));
            return std::nullopt;
        }
        const Members<Tree, 6> m(document, kRootKeys);
        SavedData data;
        if (!m[rItems] || !Tree::isArray(*m[rItems])) {
            fail(QStringLiteral("racine"), QStringLiteral("« items » absent ou n’est pas un tableau"));
            return std::nullopt;
        }
        if (!items(*m[rItems], QStringLiteral("items"), &data.items))
            return std::nullopt;
        if (!m[rCategories] || !Tree::isArray(*m[rCategories])) {
            fail(QStringLiteral("racine"), QStringLiteral("« categories » absent ou n’est pas un tableau"));
            return std::nullopt;
        }
        if (!categories(*m[rCategories], &data.categories))
            return std::nullopt;
        if (const auto &last = m[rLastBackupDate]) {
            if (!Tree::isNumber(*last)) {
                fail(QStringLiteral("racine"), QStringLiteral("« lastBackupDate » n’est pas un nombre"));
                return std::nullopt;
            }
            data.lastBackupDate = Timestamp::fromReferenceSeconds(Tree::number(*last));
        }
        if (const auto &deleted = m[rDeleted])
            data.deleted = tombstones(*deleted);
        // Anything but a literal true, including a missing key or the number 1, reads as false.
        data.stamped = m[rStamped] && Tree::isBool(*m[rStamped]) && Tree::boolean(*m[rStamped]);
        if (const auto &restore = m[rRestore])
            data.restore = restoreMark(*restore);
        return data;
    }

    // The store's own bookkeeping, not the user's data: one that does not read as written is
    // left out rather than making the file unreadable, as any key the format does not know.
    static std::optional<RestoreMark> restoreMark(Ref value)
    {
        if (!Tree::isObject(value))
            return std::nullopt;
        const Members<Tree, 2> m(value, kRestoreKeys);
        // Both halves are needed: an id without a time, or the reverse, yields no mark at all.
        if (!m[sId] || !m[sAt] || !Tree::isNumber(*m[sAt]))
            return std::nullopt;
        const std::optional<QUuid> id = uuid(*m[sId]);
        const double at = Tree::number(*m[sAt]);
        if (!id || !std::isfinite(at))
            return std::nullopt;
        return RestoreMark { *id, Timestamp::fromReferenceSeconds(at) };
    }

    // Unlike the bookkeeping, a single entry that is not a string refuses the whole document.
    // Order, duplicates and empty strings are kept as they stand.
    bool categories(Ref array, QStringList *out)
    {
        out->reserve(Tree::size(array));
        return Tree::elements(array, [&](Ref c, qsizetype i) {
            if (!Tree::isString(c))
                return fail(QStringLiteral("categories[%1]").arg(i), QStringLiteral("chaîne attendue"));
            out->append(text(Tree::string(c)));
            return true;
        });
    }

    // For a document whose root is the list itself. Positions in its errors still begin with
    // "items", as in a whole data file.
    std::optional<QList<LinkItem>> itemArray(Ref document)
    {
        if (!Tree::isArray(document)) {
            error = QStringLiteral("racine : tableau attendu");
            return std::nullopt;
        }
        QList<LinkItem> list;
        if (!items(document, QStringLiteral("items"), &list))
            return std::nullopt;
        return list;
    }

private:
    // The UTF-8 bytes as found in the tree, with the string made from them; the bytes are copied
    // so that an entry does not depend on the tree.
    std::vector<std::pair<std::string, QString>> m_categories;
};

// simdjson reads past the end of its input; a buffer with room to spare is read in place.
inline bool parseFast(simdjson::dom::parser &parser, const QByteArray &json, simdjson::dom::element *root)
{
    // The spare room is capacity minus size. It can be negative, since a QByteArray over raw data
    // reports no capacity; the cast keeps the comparison signed, so such a text is seen as
    // unpadded.
    const bool padded = json.capacity() - json.size() >= qsizetype(simdjson::SIMDJSON_PADDING);
    // The last argument asks simdjson to make a padded copy when the buffer has no room. Any parse
    // error just gives false, and its wording is left to the reference parser.
    return parser.parse(json.constData(), size_t(json.size()), !padded).get(*root) == simdjson::SUCCESS;
}

inline bool parseReference(const QByteArray &json, rapidjson::Document *document, QString *error)
{
    return JsonSupport::parseDocument(json, document, error);
}

// `release`, when given, is the caller's text to free once simdjson holds its own copy.
template <typename Result, typename Decode>
std::optional<Result> decodeWith(const QByteArray &json, QString *error, Decode decode, QByteArray *release = nullptr)
{
    // A caller that only asks whether the text decodes passes no error.
    QString ignored;
    if (!error)
        error = &ignored;
    std::optional<Result> result;
    {
        // The inner scope frees the simdjson parser before RapidJSON builds its tree, so the two
        // are not in memory together. The parser is declared outside the if because `root` refers
        // to its storage during decoding.
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parseFast(parser, json, &root)) {
            // The tree no longer needs the text once parsed. `json` may be this very array, so it
            // must not be read after this point; on a failed parse it is left alone, as RapidJSON
            // still has to read it.
            if (release)
                *release = QByteArray();
            Decoder<SimdjsonTree> decoder;
            // The callback is called with either decoder type, so it has to be generic. Its result
            // must own its data, because the tree goes away when this function returns.
            result = decode(decoder, root);
            if (!result)
                *error = decoder.error;
            // Valid JSON with wrong content ends here: only a failed parse leads to the second
            // parser, not a failed decode.
            return result;
        }
    }
    rapidjson::Document document;
    if (!parseReference(json, &document, error))
        return std::nullopt;
    Decoder<RapidjsonTree> decoder;
    // A Document is itself a rapidjson::Value, so its address serves as the Ref of the root.
    result = decode(decoder, &document);
    if (!result)
        *error = decoder.error;
    return result;
}

} // namespace DataFileTrees
