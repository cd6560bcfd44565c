#pragma once

#include "backups/BackupLog.h"

#include <QAbstractListModel>

class BackupService;

// The backup history, newest first, one row per entry; it follows the store.
class BackupHistoryModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackupHistoryModel)

public:
    enum Role {
        DateTextRole = Qt::UserRole + 1, // DateText::shortDateTime, local time
        PathRole, // the full file path
        SizeTextRole, // "Taille : " and the decimal byte count
        IdRole,
    };

    explicit BackupHistoryModel(BackupService &backups, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString dateText(const BackupLog &entry);
    static QString sizeText(qint64 bytes);

private:
    void follow();

    BackupService &m_backups;
    // A shallow copy of the store's list (implicitly shared), so that rows stay consistent
    // between the store's change and the model's notification.
    QList<BackupLog> m_entries;
};
