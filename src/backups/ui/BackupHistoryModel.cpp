/*
 * Serves the store's history as a flat list from its own copy of the entries and a parallel list
 * of texts made on demand. When the store reports a change, follow compares its list with the copy
 * and announces one insertion, a reset or nothing. Entries and texts change together between the
 * begin and end calls, so a row number stays valid for both.
 */
#include "backups/ui/BackupHistoryModel.h"

#include "backups/BackupService.h"
#include "platform/DateText.h"

#include <QLocale>

#include <algorithm>

BackupHistoryModel::BackupHistoryModel(BackupService &backups, QObject *parent)
    : QAbstractListModel(parent)
    , m_backups(backups)
    , m_entries(backups.backupHistory())
    , m_texts(m_entries.size())
{
    connect(&m_backups, &BackupService::backupHistoryChanged, this, &BackupHistoryModel::follow);
}

int BackupHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant BackupHistoryModel::data(const QModelIndex &index, int role) const
{
    // Rejects stale, foreign and out-of-range indexes, so the at() below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const BackupLog &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DateTextRole:
        return textsOf(index.row()).date;
    case PathRole:
    case Qt::ToolTipRole:
        return entry.filePath;
    case SizeTextRole:
        return textsOf(index.row()).size;
    // One arg call fills the three markers together, so a path that contains "%3" stays as it is.
    case Qt::AccessibleTextRole:
        // A screen reader reads the whole row as it is drawn, not the date alone.
        return QStringLiteral("%1, %2, %3").arg(textsOf(index.row()).date, entry.filePath, textsOf(index.row()).size);
    case IdRole:
        return entry.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> BackupHistoryModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(DateTextRole, "dateText");
    names.insert(PathRole, "filePath");
    names.insert(SizeTextRole, "sizeText");
    names.insert(IdRole, "id");
    return names;
}

QString BackupHistoryModel::dateText(const BackupLog &entry)
{
    return DateText::shortDateTime(entry.date.toDateTime().toLocalTime());
}

QString BackupHistoryModel::sizeText(qint64 bytes)
{
    return QStringLiteral("Taille : ") + QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

const BackupHistoryModel::Texts &BackupHistoryModel::textsOf(qsizetype row) const
{
    Texts &texts = m_texts[row];
    // An empty date marks texts not made yet; the size is filled in the same step.
    if (texts.date.isEmpty()) {
        const BackupLog &entry = m_entries.at(row);
        texts = { dateText(entry), sizeText(entry.fileSize) };
    }
    return texts;
}

void BackupHistoryModel::follow()
{
    // With [B, A] held and [C, B, A] in the store, the tail matches and row 0 is inserted; a
    // removal leads to the reset.
    const QList<BackupLog> &next = m_backups.backupHistory();
    // The usual change is one new entry on top: insert it so the view keeps its scroll position.
    if (next.size() == m_entries.size() + 1 && std::equal(m_entries.cbegin(), m_entries.cend(), next.cbegin() + 1)) {
        beginInsertRows(QModelIndex(), 0, 0);
        m_entries = next;
        // Shifts the texts already made along with their entries.
        m_texts.prepend({});
        endInsertRows();
        return;
    }
    if (next == m_entries)
        return;
    beginResetModel();
    m_entries = next;
    m_texts = QList<Texts>(m_entries.size());
    endResetModel();
}
