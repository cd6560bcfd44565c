#pragma once

#include "health/HealthCheck.h"

#include <QDialog>
#include <QHash>

#include <functional>

class HealthFindingsModel;
class HealthMarks;
class LinkChecker;
class LinkStore;
class Prompter;
class QLabel;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QTreeView;
class Workspace;

// "Vérifier la collection…": runs the local checks when it opens (off the main thread, with
// progress), the link check when asked, and lists what they found in groups with the actions
// of each group. Every action asks first and goes through the store's operations; closing the
// window or "Annuler" midway stops the checks, which change nothing.
class HealthCheckWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HealthCheckWindow)

public:
    // `showItem` selects a fiche in a main window and brings it to the front. What it finds goes
    // to `marks`; its actions change `store` and ask through `prompter`.
    HealthCheckWindow(LinkStore &store, HealthMarks &marks, Prompter &prompter, Workspace &workspace,
        std::function<void(const QUuid &)> showItem, QWidget *parent = nullptr);
    ~HealthCheckWindow() override;

    void startLocalChecks();
    void startLinkCheck();
    void cancelChecks();
    bool isChecking() const;

    HealthFindingsModel *model() const { return m_model; }
    QTreeView *findingsView() const { return m_view; }
    LinkChecker &linkChecker() const { return *m_links; }
    // The action buttons by their labels ("Afficher la fiche", "Supprimer"...).
    QPushButton *actionButton(const QString &label) const { return m_actions.value(label); }
    QPushButton *linkButton() const { return m_linkButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QLabel *statusLabel() const { return m_status; }
    // Selects the n-th finding of a group.
    void selectFinding(Health::Group group, int row);
    // Runs an action on the selected finding, as its button does.
    void trigger(const QString &label);

signals:
    void localChecksFinished();
    void linkCheckFinished();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void refreshActions();
    void showSelectedItem();
    void openSelected();
    void chooseNewLocation();
    void removeMissingCopy();
    void attachCopy();
    void revealCopy();
    void deleteCopy();
    void mergeDuplicates();
    void addCategory();
    void dealtWith();
    QModelIndex selectedIndex() const;

    LinkStore &m_store;
    HealthMarks &m_marks;
    Prompter &m_prompter;
    Workspace &m_workspace;
    std::function<void(const QUuid &)> m_showItem;
    HealthCheck *m_check;
    LinkChecker *m_links;
    HealthFindingsModel *m_model;
    QTreeView *m_view;
    QLabel *m_status;
    QProgressBar *m_progress;
    QPushButton *m_rerunButton;
    QPushButton *m_linkButton;
    QPushButton *m_cancelButton;
    QHash<QString, QPushButton *> m_actions;
};
