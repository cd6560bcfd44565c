/*
 * Builds collections of made-up fiches from a seed, without reading a clock or a file. One Draw is
 * handed by reference through generate() and its helpers title() and slug(), so each value depends
 * on how many words were drawn before it: adding, removing or moving a draw changes the data that
 * follows. The fiches are drawn one after another, so a shorter collection is the beginning of a
 * longer one made with the same seed. The paths are only text; nothing is created on the disk.
 */
#include "BenchData.h"

#include <QStringList>

#include <array>

namespace
{

// Raw mt19937 words (not std:: distributions, whose results differ between libraries) keep
// the data identical everywhere.
class Draw
{
public:
    explicit Draw(std::uint32_t seed)
        : m_engine(seed)
    {
    }
    std::uint32_t next() { return static_cast<std::uint32_t>(m_engine()); }
    // The remainder keeps the result in 0 to bound - 1: a word of 10 with a bound of 4 gives 2.
    // The bound must be above zero, since it divides.
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint32_t>(bound)); }
    template <typename List> const auto &pick(const List &list)
    {
        // Returns a reference into the list, which must not be empty and must outlive the use of
        // the result.
        return list[static_cast<size_t>(below(int(list.size())))];
    }
    QUuid uuid()
    {
        const std::uint32_t a = next(), b = next(), c = next(), d = next();
        // Fixes the version and variant bits of a random (version 4) UUID and leaves the others as
        // drawn: b = 0x1234abcd gives the groups 1234 and 4bcd, and a top byte of c of 0xff
        // becomes 0xbf.
        return QUuid(a, static_cast<ushort>(b >> 16), static_cast<ushort>((b & 0x0fff) | 0x4000),
            static_cast<uchar>(((c >> 24) & 0x3f) | 0x80), static_cast<uchar>(c >> 16), static_cast<uchar>(c >> 8),
            static_cast<uchar>(c), static_cast<uchar>(d >> 24), static_cast<uchar>(d >> 16), static_cast<uchar>(d >> 8),
            static_cast<uchar>(d));
    }

private:
    std::mt19937 m_engine;
};

const std::array<const char *, 32> kTitleWords { "Rapport", "annuel", "Réunion", "d’équipe", "Facture", "électricité",
    "Cours", "géométrie", "Recette", "crème", "brûlée", "Été", "Hôtel", "réservation", "Congrès", "Économie", "Forêt",
    "château", "Bibliothèque", "numérique", "Mémoire", "fin d’études", "Procès-verbal", "assemblée", "Élève",
    "trimestre", "Noël", "cadeaux", "Santé", "mutuelle", "Piscine", "horaires" };

const std::array<const char *, 24> kNoteWords { "penser", "à", "relire", "le", "document", "avant", "la", "réunion",
    "très", "intéressant", "voir", "aussi", "chapitre", "deux", "prévoir", "budget", "café", "après", "déjeuner",
    "fenêtre", "noté", "reçu", "à vérifier", "urgent" };

const std::array<const char *, 12> kHosts { "www.exemple.fr", "fr.wikipedia.org", "www.service-public.fr", "github.com",
    "www.lemonde.fr", "docs.qt.io", "www.impots.gouv.fr", "meteo.fr", "www.sncf-connect.com", "www.ameli.fr",
    "framasoft.org", "www.legifrance.gouv.fr" };

const std::array<const char *, 10> kFolders { "Documents", "Téléchargements", "Projets", "Factures", "Photos", "École",
    "Travail/Clients", "Administratif", "Musique", "Bureau" };

const std::array<const char *, 8> kExtensions { "pdf", "docx", "odt", "png", "jpg", "txt", "xlsx", "zip" };

const QStringList &categoryNames()
{
    static const QStringList names { QStringLiteral("Sans catégorie"), QStringLiteral("Travail"),
        QStringLiteral("Travail / Clients"), QStringLiteral("Travail / Réunions"), QStringLiteral("Maison"),
        QStringLiteral("Maison / Santé"), QStringLiteral("Études"), QStringLiteral("Loisirs"),
        QStringLiteral("Loisirs / Cinéma"), QStringLiteral("Administratif") };
    return names;
}

QString word(const char *w)
{
    return QString::fromUtf8(w);
}

QString title(Draw &draw)
{
    QString t = word(draw.pick(kTitleWords));
    // One to three more entries after the first, then a number below 2000 for about half of the
    // titles.
    const int extra = 1 + draw.below(3);
    for (int i = 0; i < extra; ++i)
        t += QLatin1Char(' ') + word(draw.pick(kTitleWords));
    if (draw.below(2) == 0)
        t += QLatin1Char(' ') + QString::number(draw.below(2000));
    return t;
}

QString slug(Draw &draw)
{
    QString s = word(draw.pick(kTitleWords)).toLower();
    // Some entries hold a space: fin d’études becomes fin-d’études before its number. Accents
    // stay, and two slugs can be equal.
    s.replace(QLatin1Char(' '), QLatin1Char('-'));
    return s + QLatin1Char('-') + QString::number(draw.below(100000));
}

} // namespace

QString BenchData::storedNotes(const QString &text)
{
    QString body = text;
    // Only line breaks are turned into markup; the rest goes in without escaping, so the text must
    // not hold characters that HTML reads as markup.
    body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<html>\n    <head>\n        <meta charset=\"UTF-8\">\n    </head>\n    <body>\n        <p>")
        + body + QStringLiteral("</p>\n    </body>\n</html>");
}

SavedData BenchData::generate(int count, std::uint32_t seed)
{
    Draw draw(seed);
    SavedData data;
    data.categories = categoryNames();
    // A constant, not the present time, so that two runs give the same collection.
    data.lastBackupDate = Timestamp::fromReferenceSeconds(787000000.25);
    data.items.reserve(count);
    const QString home = QStringLiteral("/home/utilisateur/");
    const QString attachments = QStringLiteral("/home/utilisateur/.local/share/Vorn_Attachments/");
    for (int n = 0; n < count; ++n) {
        LinkItem item;
        item.id = draw.uuid();
        item.title = title(draw);
        item.kind = kAllLinkKinds[static_cast<size_t>(draw.below(3))];
        switch (item.kind) {
        case LinkKind::url:
            item.path
                = QStringLiteral("https://") + word(draw.pick(kHosts)) + QStringLiteral("/articles/") + slug(draw);
            break;
        case LinkKind::file:
            item.path = home + word(draw.pick(kFolders)) + QLatin1Char('/') + slug(draw) + QLatin1Char('.')
                + word(draw.pick(kExtensions));
            break;
        case LinkKind::directory:
            item.path = home + word(draw.pick(kFolders)) + QLatin1Char('/') + slug(draw);
            break;
        }
        item.category = draw.pick(categoryNames());
        if (draw.below(8) != 0) {
            // About 190 bytes of text, so the stored form is about 300 bytes.
            QString text;
            // Counts UTF-16 units, not bytes, and stops with the first word that reaches 180;
            // about one separator in twelve is a line break, which storedNotes() turns into a br
            // tag. trimmed() then drops the last separator.
            while (text.size() < 180) {
                text += word(draw.pick(kNoteWords));
                text += draw.below(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
            }
            item.notes = storedNotes(text.trimmed());
        }
        // Five years before the reference date, with fractions.
        item.createdAt
            = Timestamp::fromReferenceSeconds(630000000.0 + double(draw.next()) * 0.0367 + draw.below(1000) / 1000.0);
        item.isFavorite = draw.below(10) == 0;
        const int attachmentCount = draw.below(4);
        for (int a = 0; a < attachmentCount; ++a) {
            const QString name = slug(draw) + QLatin1Char('.') + word(draw.pick(kExtensions));
            item.attachments.append(Attachment { draw.uuid(), name, attachments + name });
        }
        data.items.append(std::move(item));
    }
    return data;
}

QStringList BenchData::titles(int count, std::uint32_t seed)
{
    QStringList result;
    // Generates whole fiches and keeps their titles alone: where a title falls in the sequence of
    // draws depends on all the fields drawn before it.
    const SavedData data = generate(count, seed);
    result.reserve(count);
    for (const LinkItem &item : data.items)
        result.append(item.title);
    return result;
}
