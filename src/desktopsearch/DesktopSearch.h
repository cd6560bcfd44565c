#pragma once

#include "mainwindow/FilteredItems.h"
#include "records/DataFolder.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// What the desktop's search (GNOME Shell, KRunner) finds among the fiches: the same fiches, in
// the same order, as the main window's search field for the same text. It reads the data file
// as it stands (it never writes, and takes no lock) and reads it again only when the file
// changed, so that a query costs what the window's search costs.
class DesktopSearch final
{
    Q_DISABLE_COPY_MOVE(DesktopSearch)

public:
    // The results a desktop is given at most; its own view shows fewer.
    static constexpr qsizetype kMaxResults = 200;

    explicit DesktopSearch(const QString &dataRoot);

    // The ids (as the data file writes them) of the fiches the window's search finds for the
    // terms joined by spaces, as typed; none for an empty text.
    QStringList search(const QStringList &terms);
    // The fiche with this id, as the last search read the file (which is read first when no
    // search read it yet); nullptr when it is not there.
    const LinkItem *item(const QString &id);
    // Why the data file could not be read the last time; empty when it was.
    const QString &error() const { return m_error; }

private:
    void refresh();

    QString m_dataRoot;
    QString m_dataFile;
    std::optional<DataFolder::FileStamp> m_stamp;
    QList<LinkItem> m_items;
    QHash<QString, qsizetype> m_byId;
    FilterCache m_cache;
    QString m_sortOrder;
    QString m_error;
};
