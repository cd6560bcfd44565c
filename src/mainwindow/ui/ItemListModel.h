#pragma once

#include "fulltext/FullTextSearcher.h"
#include "records/Records.h"

#include <QAbstractListModel>

class HealthMarks;

// The rows of the main window's list: the fiches at the given positions of a list of items.
// The model keeps its own (shared) copy of that list, so its rows stay valid until the next
// setRows even while the store changes. Fiches found only through their documents' text come
// last, after a separator row that shows no fiche.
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
        NotesLineRole, // the row's third line: the first line of the notes' text, or for a
                       // document match "name — excerpt"
        ProblemRole, // the problems of the last health check, one per line; empty without
        SeparatorRole, // true for the row above the document matches
    };

    // A fiche found through a document: its position in the items, and what matched.
    struct DocumentRow {
        qsizetype position = 0;
        QString documentName;
        Excerpt excerpt;
    };

    explicit ItemListModel(QObject *parent = nullptr);
    // Where the rows learn of the fiches' known problems; every row is repainted on its changes.
    void setHealthMarks(const HealthMarks *marks);

    void setRows(const QList<LinkItem> &items, QList<qsizetype> positions, QList<DocumentRow> documentRows = {});
    // The separator row shows no fiche; every other row does.
    bool isSeparator(int row) const { return !m_documentRows.isEmpty() && row == m_positions.size(); }
    // The fiche of a row that is not the separator.
    const LinkItem &itemAt(int row) const;
    // The document match a row shows, or nullptr for a row of the normal search.
    const DocumentRow *documentRow(int row) const;
    // The separator's text.
    static QString separatorText() { return QStringLiteral("Trouvé dans les documents"); }
    // The row showing the fiche with this id, or -1.
    int rowOf(const QUuid &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<LinkItem> m_items;
    QList<qsizetype> m_positions;
    const HealthMarks *m_marks = nullptr;
    QList<DocumentRow> m_documentRows;
};
