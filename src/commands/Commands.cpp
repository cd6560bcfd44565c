/*
 * Does the work of the three commands and turns each result into a CommandReply: an exit status
 * and the French text for each stream. search() reads the data file directly and passes the
 * filtered items to searchOutput(). add() works on a LinkStore instead: it asks refusal() first,
 * builds the item with newItem(), then stores it. backupReply() runs no backup; it only words an
 * outcome its caller already has. Nothing is kept here between calls.
 */
#include "commands/Commands.h"

#include "backups/BackupService.h"
#include "mainwindow/FilteredItems.h"
#include "records/Collection.h"
#include "records/DataFolder.h"
#include "records/LinkStore.h"
#include "records/NotesConversion.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{

// A field on one line of the listing: tabs and line breaks would split it.
QString oneLine(const QString &text)
{
    // Each character is replaced by exactly one space, so a CR LF pair gives two. The line and
    // paragraph separators are tested by value because Unicode does not class them as control
    // characters.
    QString line = text;
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace

CommandReply Commands::search(const Command &command, const QString &dataRoot, const QString &sortOrder)
{
    // The data file is replaced whole by a rename at each save: what is read is one whole version.
    const DataFolder::Loaded loaded = DataFolder::readFile(DataFolder(dataRoot).dataFilePath());
    // Only this outcome is a failure. A search that matches nothing still answers with the status
    // done.
    if (loaded.outcome == DataFolder::Loaded::Outcome::unreadable)
        return CommandReply::failure(
            QStringLiteral("vorn chercher : le fichier de données n’a pas pu être lu : %1").arg(loaded.error));
    FilterState filter = FilterState::initial(QDateTime::currentDateTime(), sortOrder);
    filter.searchText = command.text;
    return { CommandLine::done, searchOutput(filteredItems(loaded.data.items, filter), command.json), {} };
}

QString Commands::searchOutput(const QList<LinkItem> &items, bool json)
{
    if (json) {
        QJsonArray array;
        for (const LinkItem &item : items) {
            // The fields go in as stored, without oneLine(): JSON escapes tabs and line breaks
            // itself.
            array.append(QJsonObject { { QStringLiteral("id"), uuidText(item.id) },
                { QStringLiteral("title"), item.title }, { QStringLiteral("path"), item.path },
                { QStringLiteral("category"), item.category }, { QStringLiteral("kind"), linkKindText(item.kind) },
                { QStringLiteral("isFavorite"), item.isFavorite } });
        }
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    }
    QString out;
    for (const LinkItem &item : items) {
        // Title, path, category: an empty field still leaves its tab, so a line has three columns
        // whatever the item holds.
        out += oneLine(item.title) + QLatin1Char('\t') + oneLine(item.path) + QLatin1Char('\t') + oneLine(item.category)
            + QLatin1Char('\n');
    }
    return out;
}

LinkItem Commands::newItem(const Command &command)
{
    LinkItem item;
    item.id = QUuid::createUuid();
    item.path = Collection::trimmedName(command.address);
    item.kind = LinkKind::url;
    if (!isAcceptedWebAddress(item.path)) {
        // Whatever is not an accepted web address is taken as a path. isDir() is false for a path
        // that does not exist, so such a path becomes a file item.
        const QFileInfo info(item.path);
        item.kind = info.isDir() ? LinkKind::directory : LinkKind::file;
    }
    QString title = Collection::trimmedName(command.title);
    // For a path the title is its last component: "/srv/notes.txt" gives "notes.txt". fileName()
    // is empty when the path ends with a slash, as "/" does, and the whole path then serves.
    if (title.isEmpty())
        title = item.kind == LinkKind::url ? item.path : QFileInfo(item.path).fileName();
    if (title.isEmpty())
        title = item.path;
    item.title = title;
    const QString category = Collection::trimmedName(command.category);
    item.category = category.isEmpty() ? fallbackCategory() : category;
    // As the edit form stores an empty note.
    item.notes = notesToHTML(QString());
    item.createdAt = Timestamp::now();
    return item;
}

QString Commands::refusal(const LinkStore &store)
{
    if (store.isLoading())
        return LinkStore::loadingRefusal();
    // An unreadable file is set aside by the first save: that choice is the user's, in the window.
    if (!store.dataFileReadError().isEmpty() || store.holdsUnreadableDataFile())
        return QStringLiteral("le fichier de données n’a pas pu être lu (%1) ; ouvrez Vorn pour choisir que faire.")
            .arg(store.dataFileReadError());
    return {};
}

CommandReply Commands::add(const Command &command, LinkStore &store)
{
    // Asked before the item is built, so a refused add leaves the store untouched.
    if (const QString why = refusal(store); !why.isEmpty())
        return CommandReply::failure(QStringLiteral("vorn ajouter : fiche non ajoutée : ") + why);
    const LinkItem item = newItem(command);
    // The category goes along with the item, and is already the fallback one if the command named
    // none.
    const SafeFile::Result result = store.addItems({ item }, { item.category });
    if (!result)
        return CommandReply::failure(QStringLiteral("vorn ajouter : fiche non enregistrée : ") + result.error);
    return { CommandLine::done, QStringLiteral("Fiche ajoutée : « %1 »\n").arg(oneLine(item.title)), {} };
}

CommandReply Commands::backupReply(const Command &command, const BackupOutcome &outcome)
{
    // Tested before ok, so that a cancelled export gets its own message and not the failure one.
    if (outcome.cancelled)
        return CommandReply::failure(QStringLiteral("vorn sauvegarder : sauvegarde annulée."));
    if (!outcome.ok)
        return CommandReply::failure(QStringLiteral("vorn sauvegarder : échec de la sauvegarde : ") + outcome.error);
    CommandReply reply { CommandLine::done, QStringLiteral("Sauvegarde écrite : %1\n").arg(command.destination), {} };
    // Attachments left out do not make the backup fail: the status stays done, and the warning
    // goes to the error stream beside the normal output.
    if (!outcome.leftOut.isEmpty())
        reply.err = QStringLiteral("vorn sauvegarder : pièces jointes non sauvegardées, car hors du dossier de Vorn : "
                                   "%1\n")
                        .arg(outcome.leftOut.join(QStringLiteral(", ")));
    return reply;
}
