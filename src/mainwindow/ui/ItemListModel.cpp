#include "mainwindow/ui/ItemListModel.h"

#include "health/HealthMarks.h"
#include "records/NotesText.h"

ItemListModel::ItemListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ItemListModel::setRows(const QList<LinkItem> &items, QList<qsizetype> positions)
{
    beginResetModel();
    m_items = items;
    m_positions = std::move(positions);
    endResetModel();
}

const LinkItem &ItemListModel::itemAt(int row) const
{
    return m_items.at(m_positions.at(row));
}

int ItemListModel::rowOf(const QUuid &id) const
{
    for (qsizetype row = 0; row < m_positions.size(); ++row) {
        if (m_items.at(m_positions.at(row)).id == id)
            return static_cast<int>(row);
    }
    return -1;
}

int ItemListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_positions.size());
}

void ItemListModel::setHealthMarks(const HealthMarks *marks)
{
    if (m_marks)
        disconnect(m_marks, nullptr, this, nullptr);
    m_marks = marks;
    if (m_marks) {
        connect(m_marks, &HealthMarks::changed, this, [this] {
            if (rowCount() > 0)
                emit dataChanged(
                    index(0), index(rowCount() - 1), { ProblemRole, Qt::ToolTipRole, Qt::AccessibleTextRole });
        });
    }
}

QVariant ItemListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LinkItem &item = itemAt(index.row());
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
        return item.notes ? notesFirstLine(*item.notes) : QString();
    case FavoriteRole:
        return item.isFavorite;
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
