#pragma once

#include <QListView>

// A list whose rows are drawn, so that what a row offers is no widget a screen reader could
// find: each row of this list offers rowActions as its own accessible actions (the first is a
// screen reader's "activate"), beside the focus action that makes it the current row. A row
// whose model flags make it checkable reads as checked or not.
class ActionListView : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActionListView)

public:
    explicit ActionListView(QWidget *parent = nullptr);

    // The names of the actions of the row at `index`, as a screen reader lists them.
    virtual QStringList rowActions(const QModelIndex &index) const;
    // Does the action named `action` of the row at `index`.
    virtual void triggerRowAction(const QModelIndex &index, const QString &action);
};
