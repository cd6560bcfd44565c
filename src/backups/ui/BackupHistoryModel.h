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
    // The texts of a row, made the first time it is drawn: a scroll paints the same rows again
    // and again, and the date's conversion to local time is the dearest part of a row.
    struct Texts {
        QString date;
        QString size;
    };
    const Texts &textsOf(qsizetype row) const;

    BackupService &m_backups;
    // A shallow copy of the store's list (implicitly shared), so that rows stay consistent
    // between the store's change and the model's notification.
    QList<BackupLog> m_entries;
    mutable QList<Texts> m_texts; // one per entry; empty until made
};
