#pragma once

#include "records/Records.h"

#include <QAbstractListModel>

class HealthMarks;

// The rows of the main window's list: the fiches at the given positions of a list of items.
// The model keeps its own (shared) copy of that list, so its rows stay valid until the next
// setRows even while the store changes.
class ItemListModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ItemListModel)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        PathRole,
        NotesRole, // the notes as stored (HTML)
        FavoriteRole,
        NotesLineRole, // the row's third line: the first line of the notes' text
        ProblemRole, // the problems of the last health check, one per line; empty without
    };

    explicit ItemListModel(QObject *parent = nullptr);
    // Where the rows learn of the fiches' known problems; every row is repainted on its changes.
    void setHealthMarks(const HealthMarks *marks);

    void setRows(const QList<LinkItem> &items, QList<qsizetype> positions);
    const LinkItem &itemAt(int row) const;
    // The row showing the fiche with this id, or -1.
    int rowOf(const QUuid &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<LinkItem> m_items;
    QList<qsizetype> m_positions;
    const HealthMarks *m_marks = nullptr;
};
