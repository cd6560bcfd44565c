#pragma once

#include "health/HealthCheck.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>

class LinkStore;

// The fiches with a known problem from the last check, and what it is. A fiche's mark goes as
// soon as the fiche changes (or goes), since the problem may be gone with it; a new check
// replaces every mark of the groups it looked at.
class HealthMarks final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HealthMarks)

public:
    explicit HealthMarks(const LinkStore &store, QObject *parent = nullptr);

    bool isMarked(const QUuid &id) const { return m_marks.contains(id); }
    // The problems of the fiche, one line each, in French; empty without a mark.
    QStringList problems(const QUuid &id) const;
    qsizetype count() const { return m_marks.size(); }

    // Replaces the marks of `groups` by those of the findings (of these groups).
    void setFindings(const QList<Health::Finding> &findings, const QList<Health::Group> &groups);
    void clear();

signals:
    void changed();

private:
    struct Mark {
        LinkItem item; // the fiche as it was checked
        QList<QPair<Health::Group, QString>> problems;
    };
    void refresh();

    const LinkStore &m_store;
    QHash<QUuid, Mark> m_marks;
};
