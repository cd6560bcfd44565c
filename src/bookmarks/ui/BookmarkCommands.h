#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class MainWindow;
class QWidget;
struct AppServices;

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

    BookmarkCommands(AppServices &services, CategoryChooser chooseCategory);

    // Adds both commands to the "Fichier" menu of every main window built from now on (after
    // what services.decorateMainWindow already does). The services must outlive this object.
    void install();
    void addMenuCommands(MainWindow &window);

    // The commands, over `owner`'s window. Neither starts while another long work runs.
    void importBookmarks(QWidget *owner);
    void importBookmarksFrom(QWidget *owner, const QString &path);
    void exportBookmarks(QWidget *owner);

signals:
    // An import or export has ended, whatever its outcome (for tests and for the windows).
    void finished();

private:
    AppServices &m_services;
    CategoryChooser m_chooseCategory;
};
