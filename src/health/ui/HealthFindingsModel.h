#pragma once

#include "health/HealthCheck.h"

#include <QStandardItemModel>

#include <optional>

class LinkStore;

// The findings of a check as a tree: one row per group, with its count, over one row per
// finding. The groups are always there, the links' one saying so until its check has run.
class HealthFindingsModel final : public QStandardItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HealthFindingsModel)

public:
    explicit HealthFindingsModel(const LinkStore &store, QObject *parent = nullptr);

    // Replaces the findings of `groups` by those given (of these groups).
    void setFindings(const QList<Health::Finding> &findings, const QList<Health::Group> &groups);
    // The finding a row shows; nullopt for a group's row.
    std::optional<Health::Finding> findingAt(const QModelIndex &index) const;
    // Takes out a finding that was dealt with.
    void removeFinding(const QModelIndex &index);
    qsizetype count(Health::Group group) const;
    QModelIndex groupIndex(Health::Group group) const;

private:
    QString findingText(const Health::Finding &finding) const;
    void refreshTitle(Health::Group group);

    const LinkStore &m_store;
    QList<QList<Health::Finding>> m_findings;
    bool m_linksChecked = false;
};
