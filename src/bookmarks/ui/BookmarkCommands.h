#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class LinkStore;
class LongWorks;
class Prompter;
class QMenu;
class QWidget;

// "Fichier › Importer des signets…" and "Fichier › Exporter des signets…". The file work
// runs as a long work (see LongWorks); the store takes an import in one change and one save.
class BookmarkCommands final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookmarkCommands)

public:
    // Asks for the category of the links outside any folder, before the import; nullopt
    // cancels. The application's shows a BookmarkImportDialog.
    using CategoryChooser = std::function<std::optional<QString>(
        QWidget *parent, const QString &fileName, const QStringList &categories)>;

    // The store, the prompter and the long works must outlive this object.
    BookmarkCommands(LinkStore &store, Prompter &prompter, LongWorks &longWorks, CategoryChooser chooseCategory);

    // Adds both commands to a main window's "Fichier" menu, below its first command
    // ("Nouvelle fenêtre"); they run over `owner`.
    void addMenuCommands(QMenu *fileMenu, QWidget *owner);

    // The commands, over `owner`'s window. Neither starts while another long work runs.
    void importBookmarks(QWidget *owner);
    void importBookmarksFrom(QWidget *owner, const QString &path);
    void exportBookmarks(QWidget *owner);

signals:
    // An import or export has ended, whatever its outcome (for tests and for the windows).
    void finished();

private:
    LinkStore &m_store;
    Prompter &m_prompter;
    LongWorks &m_longWorks;
    CategoryChooser m_chooseCategory;
};
