/*
 * Presents a snapshot of fiches as one flat list of rows: one row per entry of m_positions, then,
 * only when there are document matches, a separator and one row per match. Both parts hold indexes
 * into m_items rather than fiches, so setRows swaps the three lists together inside one model
 * reset. The lookups share the same row arithmetic, and data deals with the separator before it
 * asks itemAt for a fiche. Health problems are not copied: they are read from m_marks at each
 * request.
 */
#include "mainwindow/ui/ItemListModel.h"

#include "health/HealthMarks.h"
#include "records/NotesText.h"

ItemListModel::ItemListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// With 3 positions and 2 document matches, rows 0 to 2 are normal, row 3 is the separator and rows
// 4 and 5 are the matches. Each position in either list must be a valid index into `items`,
// because the lookups use it unchecked.
void ItemListModel::setRows(const QList<LinkItem> &items, QList<qsizetype> positions, QList<DocumentRow> documentRows)
{
    beginResetModel();
    m_items = items;
    m_positions = std::move(positions);
    m_documentRows = std::move(documentRows);
    endResetModel();
}

const LinkItem &ItemListModel::itemAt(int row) const
{
    if (row < m_positions.size())
        return m_items.at(m_positions.at(row));
    Q_ASSERT(!isSeparator(row));
    return m_items.at(m_documentRows.at(row - m_positions.size() - 1).position);
}

const ItemListModel::DocumentRow *ItemListModel::documentRow(int row) const
{
    // The extra 1 steps over the separator: with 3 positions, row 4 gives 0, while row 3 gives -1
    // and so no match.
    const qsizetype at = row - m_positions.size() - 1;
    return at >= 0 && at < m_documentRows.size() ? &m_documentRows.at(at) : nullptr;
}

int ItemListModel::rowOf(const QUuid &id) const
{
    for (qsizetype row = 0; row < m_positions.size(); ++row) {
        if (m_items.at(m_positions.at(row)).id == id)
            return static_cast<int>(row);
    }
    // Searched second, so a fiche present in both parts is reported at its normal row.
    for (qsizetype at = 0; at < m_documentRows.size(); ++at) {
        if (m_items.at(m_documentRows.at(at).position).id == id)
            return static_cast<int>(m_positions.size() + 1 + at);
    }
    return -1;
}

int ItemListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_positions.size() + (m_documentRows.isEmpty() ? 0 : 1 + m_documentRows.size()));
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex &index) const
{
    if (index.isValid() && isSeparator(index.row()))
        return Qt::NoItemFlags;
    // The star: a screen reader reads each row as checked or not.
    return QAbstractListModel::flags(index) | (index.isValid() ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
}

void ItemListModel::setHealthMarks(const HealthMarks *marks)
{
    // Without this, a replaced object would go on repainting the rows, and setting the same one
    // twice would connect it twice. The model does not own the object.
    if (m_marks)
        disconnect(m_marks, nullptr, this, nullptr);
    m_marks = marks;
    if (m_marks) {
        connect(m_marks, &HealthMarks::changed, this, [this] {
            // An empty list has no first or last index to announce.
            if (rowCount() > 0)
                emit dataChanged(
                    index(0), index(rowCount() - 1), { ProblemRole, Qt::ToolTipRole, Qt::AccessibleTextRole });
        });
    }
}

QVariant ItemListModel::data(const QModelIndex &index, int role) const
{
    // Refuses an index that is out of range or from another model, before its row reaches the
    // unchecked lookups below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (isSeparator(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return separatorText();
        case SeparatorRole:
            return true;
        default:
            return {};
        }
    }
    const LinkItem &item = itemAt(index.row());
    const DocumentRow *document = documentRow(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return item.title;
    case Qt::ToolTipRole:
        return m_marks ? m_marks->problems(item.id).join(QLatin1Char('\n')) : QString();
    case Qt::AccessibleTextRole: {
        QString text = item.isFavorite ? item.title + QStringLiteral(" (favori)") : item.title;
        if (m_marks && m_marks->isMarked(item.id))
            text += QStringLiteral(" (problème connu)");
        return text;
    }
    case ProblemRole:
        return m_marks ? m_marks->problems(item.id).join(QLatin1Char('\n')) : QString();
    case IdRole:
        return item.id;
    case PathRole:
        return item.path;
    case NotesRole:
        return item.notes.value_or(QString());
    case NotesLineRole:
        if (document)
            return document->documentName + QStringLiteral(" — ") + document->excerpt.text;
        return item.notes ? notesFirstLine(*item.notes) : QString();
    case SeparatorRole:
        return false;
    case FavoriteRole:
        return item.isFavorite;
    case Qt::CheckStateRole:
        return item.isFavorite ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

QHash<int, QByteArray> ItemListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(TitleRole, "title");
    names.insert(PathRole, "path");
    names.insert(NotesRole, "notes");
    names.insert(NotesLineRole, "notesLine");
    names.insert(FavoriteRole, "isFavorite");
    return names;
}
