#include "bookmarks/ui/BookmarkCommands.h"

#include "bookmarks/BookmarkFile.h"
#include "bookmarks/BookmarkImport.h"
#include "platform/Paths.h"
#include "platform/Prompter.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"

#include <QAction>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>

namespace
{

const QString kImportFilter = QStringLiteral("Signets (*.html *.htm *.csv)");
const QString kExportFilter = QStringLiteral("Signets (*.html *.htm)");
const QString kImportTitle = QStringLiteral("Importer des signets");
const QString kExportTitle = QStringLiteral("Exporter des signets");

} // namespace

BookmarkCommands::BookmarkCommands(
    LinkStore &store, Prompter &prompter, LongWorks &longWorks, CategoryChooser chooseCategory)
    : m_store(store)
    , m_prompter(prompter)
    , m_longWorks(longWorks)
    , m_chooseCategory(std::move(chooseCategory))
{
}

void BookmarkCommands::addMenuCommands(QMenu *fileMenu, QWidget *owner)
{
    // Below "Nouvelle fenêtre", in a group of their own.
    const QList<QAction *> actions = fileMenu->actions();
    QAction *anchor = actions.size() > 1 ? actions.at(1) : nullptr;
    QAction *import = new QAction(QStringLiteral("&Importer des signets…"), fileMenu);
    import->setObjectName(QStringLiteral("importBookmarksAction"));
    import->setMenuRole(QAction::NoRole);
    QAction *exportAction = new QAction(QStringLiteral("&Exporter des signets…"), fileMenu);
    exportAction->setObjectName(QStringLiteral("exportBookmarksAction"));
    exportAction->setMenuRole(QAction::NoRole);
    fileMenu->insertSeparator(anchor);
    fileMenu->insertAction(anchor, import);
    fileMenu->insertAction(anchor, exportAction);
    // Queued: the fileMenu closes before the file panel comes up.
    connect(
        import, &QAction::triggered, owner, [this, owner] { importBookmarks(owner); }, Qt::QueuedConnection);
    connect(
        exportAction, &QAction::triggered, owner, [this, owner] { exportBookmarks(owner); }, Qt::QueuedConnection);
    // Until the fiches are in, an export would write an empty file and an import could not add.
    const auto refresh = [import, exportAction, this] {
        const bool idle = !m_longWorks.busy() && !m_store.isLoading();
        import->setEnabled(idle);
        exportAction->setEnabled(idle);
    };
    connect(&m_longWorks, &LongWorks::busyChanged, fileMenu, refresh);
    connect(&m_store, &LinkStore::loadingChanged, fileMenu, refresh);
    refresh();
}

void BookmarkCommands::importBookmarks(QWidget *owner)
{
    if (m_longWorks.busy() || m_store.isLoading())
        return;
    Prompter::FilePanel panel;
    panel.title = kImportTitle;
    panel.nameFilters = { kImportFilter };
    const std::optional<QString> chosen = m_prompter.chooseOpenFile(panel);
    if (!chosen || chosen->isEmpty())
        return;
    importBookmarksFrom(owner, *chosen);
}

void BookmarkCommands::importBookmarksFrom(QWidget *owner, const QString &path)
{
    if (m_longWorks.busy() || m_store.isLoading())
        return;
    LinkStore &store = m_store;
    const QString shownName = QFileInfo(path).fileName();
    const std::optional<QString> looseCategory = m_chooseCategory(owner, shownName, store.categories());
    if (!looseCategory)
        return;
    using Result = BookmarkImport::FileResult;
    LongWork *work = m_longWorks.start<Result>(
        owner,
        { QStringLiteral("Importation des signets"), QStringLiteral("Importation des signets en cours…"),
            QStringLiteral("Une importation de signets est en cours. Quitter quand même ?"),
            QStringLiteral("L’importation sera annulée ; les fiches restent telles quelles.") },
        [path, shownName, items = store.items(), categories = store.categories(), category = *looseCategory](
            const LongWork::Progress &progress) {
            return BookmarkImport::readFile(path, BookmarkImport::existingOf(items, categories), category,
                Timestamp::now(), [&](qint64 done, qint64 total) { return progress(done, total, shownName); });
        },
        [this, &store](Result result, bool quitting) {
            // Nothing reached the store: quitting or cancelled, there is nothing to tell.
            if (quitting || result.outcome == Result::Outcome::cancelled) {
                emit finished();
                return;
            }
            switch (result.outcome) {
            case Result::Outcome::unreadable:
                m_prompter.alert(Prompter::Style::warning, QStringLiteral("Échec de l’importation"),
                    QStringLiteral("Le fichier n’a pas pu être lu : %1").arg(result.error));
                break;
            case Result::Outcome::notBookmarkFile:
                m_prompter.alert(Prompter::Style::warning, QStringLiteral("Échec de l’importation"),
                    QStringLiteral("Ce fichier n’est pas un fichier de signets."));
                break;
            case Result::Outcome::planned:
                if (const SafeFile::Result saved = store.addItems(result.plan.items, result.plan.newCategories))
                    m_prompter.alert(Prompter::Style::information, QStringLiteral("Importation terminée"),
                        BookmarkImport::summaryText(result.plan));
                else
                    m_prompter.alert(Prompter::Style::critical, QStringLiteral("Échec de l’importation"),
                        QStringLiteral("Aucune fiche n’a été importée : le fichier de données n’a pas pu être "
                                       "enregistré (%1).")
                            .arg(saved.error));
                break;
            case Result::Outcome::cancelled:
                break;
            }
            emit finished();
        });
    if (!work)
        emit finished();
}

void BookmarkCommands::exportBookmarks(QWidget *owner)
{
    if (m_longWorks.busy() || m_store.isLoading())
        return;
    Prompter::FilePanel panel;
    panel.title = kExportTitle;
    panel.nameFilters = { kExportFilter };
    panel.proposedName = QStringLiteral("Signets Vorn.html");
    panel.acceptLabel = QStringLiteral("Exporter");
    const std::optional<QString> chosen = m_prompter.chooseSaveFile(panel);
    if (!chosen || chosen->isEmpty())
        return;
    const QString destination = *chosen;
    const QString shownName = QFileInfo(destination).fileName();
    struct Outcome {
        SafeFile::Result result;
        bool cancelled = false;
        qsizetype written = 0;
    };
    LongWork *work = m_longWorks.start<Outcome>(
        owner,
        { QStringLiteral("Exportation des signets"), QStringLiteral("Exportation des signets en cours…"),
            QStringLiteral("Une exportation de signets est en cours. Quitter quand même ?"),
            QStringLiteral("L’exportation sera annulée ; un fichier déjà présent à cet emplacement reste intact.") },
        [destination, shownName, items = m_store.items(), categories = m_store.categories()](
            const LongWork::Progress &progress) {
            Outcome outcome;
            qint64 written = 0;
            outcome.result = SafeFile::write(destination, [&](const SafeFile::Put &put) {
                return BookmarkFile::produce(
                    items, categories,
                    [&](QByteArrayView bytes) {
                        written += bytes.size();
                        if (!progress(written, 0, shownName)) {
                            outcome.cancelled = true;
                            return false;
                        }
                        return put(bytes);
                    },
                    &outcome.written);
            });
            return outcome;
        },
        [this](const Outcome &outcome, bool quitting) {
            if (!quitting && !outcome.cancelled) {
                if (outcome.result)
                    m_prompter.alert(Prompter::Style::information, QStringLiteral("Exportation terminée"),
                        BookmarkImport::countText(
                            outcome.written, QStringLiteral("fiche exportée"), QStringLiteral("fiches exportées"))
                            + QLatin1Char('.'));
                else
                    m_prompter.alert(
                        Prompter::Style::critical, QStringLiteral("Échec de l’exportation"), outcome.result.error);
            }
            emit finished();
        });
    if (!work)
        emit finished();
}
