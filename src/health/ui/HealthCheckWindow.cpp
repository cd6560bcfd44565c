/*
 * Dialog that runs the local checks and, on request, the link check, lists their findings by group
 * in a tree and offers the actions that fit the selected one. The local checks start as soon as
 * the window is built. A completed check hands its findings to both the tree's model and the
 * shared marks; a cancelled one changes neither. A click on an action goes through trigger(),
 * which looks up the selected finding and calls the method for it; once the problem is settled,
 * dealtWith() takes the finding off the list.
 */
#include "health/ui/HealthCheckWindow.h"

#include "health/HealthMarks.h"
#include "health/ui/HealthFindingsModel.h"
#include "health/ui/LinkChecker.h"
#include "platform/Prompter.h"
#include "platform/Workspace.h"
#include "records/LinkStore.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

using Health::Group;

// The groups a local check answers for. They are passed along with its findings so that a group
// with no finding this time is emptied too, while the dead links, which only the link check can
// judge, keep their marks.
const QList<Group> kLocalGroups { Group::missingTarget, Group::missingCopy, Group::unattachedCopy, Group::duplicate,
    Group::unknownCategory };

// The actions of each group, in button order.
QStringList actionsOf(Group group)
{
    // The labels are also keys: the constructor makes one button per distinct text and trigger()
    // compares against the same texts. A label changed here must be changed there as well, or its
    // button does nothing.
    switch (group) {
    case Group::missingTarget:
        return { QStringLiteral("Afficher la fiche"), QStringLiteral("Choisir le nouvel emplacement…") };
    case Group::missingCopy:
        return { QStringLiteral("Afficher la fiche"), QStringLiteral("Retirer de la fiche") };
    case Group::unattachedCopy:
        return { QStringLiteral("Rattacher à une fiche…"), QStringLiteral("Afficher dans le gestionnaire de fichiers"),
            QStringLiteral("Supprimer") };
    case Group::duplicate:
        return { QStringLiteral("Afficher"), QStringLiteral("Fusionner…") };
    case Group::unknownCategory:
        return { QStringLiteral("Ajouter à la liste") };
    case Group::deadLink:
        return { QStringLiteral("Afficher"), QStringLiteral("Ouvrir") };
    }
    return {};
}

// The path stands beside the title because fiches may share a title. attachCopy() and
// mergeDuplicates() build their choices with it.
QString itemChoice(const LinkItem &item)
{
    return QStringLiteral("%1 — %2").arg(item.title, item.path);
}

} // namespace

HealthCheckWindow::HealthCheckWindow(LinkStore &store, HealthMarks &marks, Prompter &prompter, Workspace &workspace,
    std::function<void(const QUuid &)> showItem, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_marks(marks)
    , m_prompter(prompter)
    , m_workspace(workspace)
    , m_showItem(std::move(showItem))
    , m_check(new HealthCheck(this))
    , m_links(new LinkChecker(this))
    , m_model(new HealthFindingsModel(store, this))
{
    setWindowTitle(QStringLiteral("Vérifier la collection"));
    setAccessibleName(QStringLiteral("Vérification de la collection"));
    resize(760, 520);

    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    // Read by its text, which a screen reader is told of as it changes (a name of its own
    // would hide both); what it is goes in the description.
    m_status->setAccessibleDescription(QStringLiteral("État de la vérification"));
    layout->addWidget(m_status);
    m_progress = new QProgressBar(this);
    m_progress->setAccessibleName(QStringLiteral("Avancement"));
    // Progress is shown in thousandths, whatever the number of steps: 30 done of 120 gives 30 *
    // 1000 / 120 = 250.
    m_progress->setRange(0, 1000);
    layout->addWidget(m_progress);

    m_view = new QTreeView(this);
    m_view->setModel(m_model);
    m_view->setHeaderHidden(true);
    m_view->setUniformRowHeights(true);
    m_view->setAccessibleName(QStringLiteral("Problèmes trouvés"));
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_view, 1);

    auto *actions = new QHBoxLayout;
    QStringList labels;
    // Groups share some labels, so the twelve actions come down to ten buttons; "Afficher", for
    // one, serves both duplicates and dead links. refreshActions() shows those the selected
    // finding needs.
    for (const Group group : Health::kAllGroups) {
        for (const QString &label : actionsOf(group)) {
            if (!labels.contains(label))
                labels.append(label);
        }
    }
    for (const QString &label : std::as_const(labels)) {
        auto *button = new QPushButton(label, this);
        // In a dialog a push button is auto-default unless told otherwise, and Enter in the list
        // would then click one. The same goes for the buttons of the bottom row.
        button->setAutoDefault(false);
        button->setVisible(false);
        actions->addWidget(button);
        m_actions.insert(label, button);
        connect(button, &QPushButton::clicked, this, [this, label] { trigger(label); });
    }
    actions->addStretch();
    layout->addLayout(actions);

    auto *bottom = new QHBoxLayout;
    m_rerunButton = new QPushButton(QStringLiteral("Vérifier à nouveau"), this);
    m_rerunButton->setAutoDefault(false);
    m_linkButton = new QPushButton(QStringLiteral("Vérifier les liens"), this);
    m_linkButton->setAutoDefault(false);
    m_linkButton->setToolTip(QStringLiteral("Interroge chaque site des liens web"));
    m_cancelButton = new QPushButton(QStringLiteral("Annuler"), this);
    m_cancelButton->setAutoDefault(false);
    auto *close = new QPushButton(QStringLiteral("Fermer"), this);
    close->setAutoDefault(false);
    bottom->addWidget(m_rerunButton);
    bottom->addWidget(m_linkButton);
    bottom->addStretch();
    bottom->addWidget(m_cancelButton);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(m_rerunButton, &QPushButton::clicked, this, &HealthCheckWindow::startLocalChecks);
    connect(m_linkButton, &QPushButton::clicked, this, &HealthCheckWindow::startLinkCheck);
    connect(m_cancelButton, &QPushButton::clicked, this, &HealthCheckWindow::cancelChecks);
    connect(close, &QPushButton::clicked, this, &HealthCheckWindow::close);
    // The selection model exists only once setModel() has run, and another setModel() would
    // replace it, so this connection has to come after that call.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &HealthCheckWindow::refreshActions);
    // Activating a row acts like the show button. showSelectedItem() does nothing when the row has
    // no finding or the finding has no fiche.
    connect(m_view, &QTreeView::activated, this, [this] { showSelectedItem(); });

    // A total of zero shows an empty bar instead of dividing by zero.
    connect(m_check, &HealthCheck::progressed, this,
        [this](qint64 done, qint64 total) { m_progress->setValue(total > 0 ? int(done * 1000 / total) : 0); });
    connect(m_check, &HealthCheck::finished, this, [this](const Health::Report &report) {
        // A cancelled report is incomplete: taking its findings would wipe problems it never got
        // to look for. The list and the marks therefore keep what the last full check gave them.
        if (report.cancelled) {
            m_status->setText(QStringLiteral("Vérification annulée."));
        } else {
            m_model->setFindings(report.findings, kLocalGroups);
            m_marks.setFindings(report.findings, kLocalGroups);
            qsizetype found = 0;
            // Only the local groups are counted, so dead links still listed from an earlier link
            // check don't enter the total.
            for (const Group group : kLocalGroups)
                found += m_model->count(group);
            m_status->setText(found == 0 ? QStringLiteral("Aucun problème trouvé sur le disque.")
                                         : QStringLiteral("Problèmes trouvés : %1.").arg(found));
            m_view->expandAll();
        }
        // The bar is filled however the check ended, and localChecksFinished() is sent after a
        // cancelled check too.
        m_progress->setValue(1000);
        refreshActions();
        emit localChecksFinished();
    });
    connect(m_links, &LinkChecker::progressed, this, [this](int done, int total) {
        m_progress->setValue(total > 0 ? done * 1000 / total : 0);
        m_status->setText(QStringLiteral("Vérification des liens : %1 sur %2…").arg(done).arg(total));
    });
    connect(m_links, &LinkChecker::finished, this, [this](const QList<LinkChecker::Result> &results, bool cancelled) {
        if (cancelled) {
            m_status->setText(QStringLiteral("Vérification des liens annulée."));
        } else if (m_links->offline()) {
            // Nothing was learnt about the sites: what an earlier check found stays as it was.
            m_status->setText(QStringLiteral("Pas de connexion : la vérification des liens n’a pas pu se faire"));
        } else {
            // Only a clear "dead" becomes a finding. An unknown outcome is merely counted for the
            // status line, so a site that gave no clear answer doesn't mark its fiche.
            QList<Health::Finding> dead;
            int unanswered = 0;
            for (const LinkChecker::Result &result : results) {
                if (result.outcome == LinkChecker::Outcome::dead)
                    dead.append({ Group::deadLink, { result.id }, {}, result.address, {}, result.detail });
                else if (result.outcome == LinkChecker::Outcome::unknown)
                    ++unanswered;
            }
            // Passing the group replaces the earlier dead links even when `dead` is empty, so a
            // link that answers again loses its finding and its mark.
            m_model->setFindings(dead, { Group::deadLink });
            m_marks.setFindings(dead, { Group::deadLink });
            m_status->setText(
                QStringLiteral("Liens morts : %1. Sans réponse claire : %2.").arg(dead.size()).arg(unanswered));
            m_view->expand(m_model->groupIndex(Group::deadLink));
        }
        m_progress->setValue(1000);
        refreshActions();
        emit linkCheckFinished();
    });

    refreshActions();
    // Started last, when the widgets exist and the signals are connected, since it writes to the
    // status and the bar and its result arrives through finished().
    startLocalChecks();
}

HealthCheckWindow::~HealthCheckWindow() = default;

// True while either check runs. The two share one status line, one bar and one cancel button, so
// the buttons that start them are disabled together.
bool HealthCheckWindow::isChecking() const
{
    return m_check->isRunning() || m_links->isRunning();
}

void HealthCheckWindow::startLocalChecks()
{
    m_status->setText(QStringLiteral("Vérification des fichiers et des fiches…"));
    m_progress->setValue(0);
    // The check works on a copy of the store taken here, and start() cancels a check still under
    // way. The buttons are refreshed afterwards because their state depends on isChecking().
    m_check->start(Health::Snapshot::of(m_store));
    refreshActions();
}

void HealthCheckWindow::startLinkCheck()
{
    QList<LinkChecker::Target> targets;
    // Files and folders are left out: only web links have a site to ask. The fiche's id travels
    // with the address so that a result can be turned back into a finding for that fiche.
    for (const LinkItem &item : m_store.items()) {
        if (item.kind == LinkKind::url)
            targets.append({ item.id, item.path });
    }
    m_progress->setValue(0);
    m_links->start(targets);
    refreshActions();
}

// The local check is only asked to stop here; the status text and the buttons change when its
// finished() arrives.
void HealthCheckWindow::cancelChecks()
{
    m_check->cancel();
    m_links->cancel();
}

// Closing the window by its frame or by the close button comes through here. Escape goes straight
// to reject() without a close event, which is why both of them cancel the checks.
void HealthCheckWindow::closeEvent(QCloseEvent *event)
{
    cancelChecks();
    QDialog::closeEvent(event);
}

void HealthCheckWindow::reject()
{
    cancelChecks();
    QDialog::reject();
}

// With single selection there is at most one index. With nothing selected it is invalid, and the
// callers rely on findingAt() giving no finding for it.
QModelIndex HealthCheckWindow::selectedIndex() const
{
    const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

// `row` counts within the group, not over the whole tree. Making the row current also selects it,
// which brings refreshActions() into play through selectionChanged.
void HealthCheckWindow::selectFinding(Group group, int row)
{
    m_view->expand(m_model->groupIndex(group));
    m_view->setCurrentIndex(m_model->index(row, 0, m_model->groupIndex(group)));
}

void HealthCheckWindow::refreshActions()
{
    // The selected finding's group decides which buttons are visible, and a running check decides
    // whether they are enabled. Without a finding, `shown` is empty and all action buttons are
    // hidden.
    const std::optional<Health::Finding> finding = m_model->findingAt(selectedIndex());
    const QStringList shown = finding ? actionsOf(finding->group) : QStringList();
    // Changing the data while a check reads it would only make its findings stale.
    const bool checking = isChecking();
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        it.value()->setVisible(shown.contains(it.key()));
        it.value()->setEnabled(!checking);
    }
    m_rerunButton->setEnabled(!checking);
    m_linkButton->setEnabled(!checking);
    m_cancelButton->setEnabled(checking);
}

void HealthCheckWindow::trigger(const QString &label)
{
    const std::optional<Health::Finding> finding = m_model->findingAt(selectedIndex());
    // The handlers below that dereference findingAt() without a test depend on this guard, so they
    // must be reached through trigger(). It also refuses a label that doesn't belong to the
    // selected finding's group.
    if (!finding || isChecking() || !actionsOf(finding->group).contains(label))
        return;
    if (label == u"Afficher la fiche" || label == u"Afficher")
        showSelectedItem();
    else if (label == u"Ouvrir")
        openSelected();
    else if (label == u"Choisir le nouvel emplacement…")
        chooseNewLocation();
    else if (label == u"Retirer de la fiche")
        removeMissingCopy();
    else if (label == u"Rattacher à une fiche…")
        attachCopy();
    else if (label == u"Afficher dans le gestionnaire de fichiers")
        revealCopy();
    else if (label == u"Supprimer")
        deleteCopy();
    else if (label == u"Fusionner…")
        mergeDuplicates();
    else if (label == u"Ajouter à la liste")
        addCategory();
}

// Only the list is updated here. The marks follow the store by themselves: HealthMarks drops a
// mark when its fiche changes or goes.
void HealthCheckWindow::dealtWith()
{
    m_model->removeFinding(selectedIndex());
    refreshActions();
}

void HealthCheckWindow::showSelectedItem()
{
    const std::optional<Health::Finding> finding = m_model->findingAt(selectedIndex());
    // For duplicates this shows the first fiche of the set. A fiche deleted since the check, or a
    // window made without a callback, leaves the call without effect.
    if (finding && !finding->itemIds.isEmpty() && m_store.item(finding->itemIds.first()) && m_showItem)
        m_showItem(finding->itemIds.first());
}

void HealthCheckWindow::openSelected()
{
    const std::optional<Health::Finding> finding = m_model->findingAt(selectedIndex());
    // Spaces around the address are dropped before it is parsed; the fiche itself keeps its text.
    if (finding)
        m_workspace.openUrl(QUrl(finding->path.trimmed()));
}

void HealthCheckWindow::chooseNewLocation()
{
    const Health::Finding finding = *m_model->findingAt(selectedIndex());
    const LinkItem *item = m_store.item(finding.itemIds.first());
    // With the fiche gone there is nothing left to repair, so the finding leaves the list at once.
    if (!item)
        return dealtWith();
    Prompter::FilePanel panel;
    panel.title = QStringLiteral("Nouvel emplacement de « %1 »").arg(item->title);
    panel.directories = item->kind == LinkKind::directory;
    panel.acceptLabel = QStringLiteral("Choisir");
    const std::optional<QString> chosen = m_prompter.chooseOpenFile(panel);
    // Looked up again because the store may have changed while the panel was open, which could
    // leave the earlier pointer dangling. If the user chose nothing or the fiche has gone, the
    // finding stays as it was.
    item = m_store.item(finding.itemIds.first());
    if (!chosen || chosen->isEmpty() || !item)
        return;
    // Only the path is new; title, category, notes and kind are passed back as they stand.
    m_store.updateItem(item->id, item->title, *chosen, item->category, item->notes, item->kind);
    dealtWith();
}

void HealthCheckWindow::removeMissingCopy()
{
    const Health::Finding finding = *m_model->findingAt(selectedIndex());
    const LinkItem *item = m_store.item(finding.itemIds.first());
    if (!item)
        return dealtWith();
    const int answer = m_prompter.ask(Prompter::Style::warning,
        QStringLiteral("Retirer « %1 » de la fiche « %2 » ?").arg(QFileInfo(finding.path).fileName(), item->title),
        QStringLiteral("La copie de cette pièce jointe est introuvable dans le dossier des pièces jointes."),
        { QStringLiteral("Retirer"), QStringLiteral("Annuler") });
    // The answer is the position of the button, so 0 is "Retirer" and any other value leaves the
    // fiche alone. The other confirmations in this window are read the same way.
    if (answer != 0)
        return;
    // Uses the ids kept in the finding, not `item`, which may no longer be valid after the prompt.
    m_store.removeAttachment(finding.itemIds.first(), finding.attachmentId, finding.path);
    dealtWith();
}

void HealthCheckWindow::attachCopy()
{
    const Health::Finding finding = *m_model->findingAt(selectedIndex());
    // A copy of the list, so that the position chosen still points to the fiche the user saw, even
    // if the store changes during the prompt. `choices` must keep the same order.
    const QList<LinkItem> items = m_store.items();
    if (items.isEmpty())
        return;
    QStringList choices;
    choices.reserve(items.size());
    for (const LinkItem &item : items)
        choices.append(itemChoice(item));
    const std::optional<int> chosen = m_prompter.chooseFromList(
        QStringLiteral("Rattacher « %1 » à une fiche").arg(QFileInfo(finding.path).fileName()),
        QStringLiteral("Fiche à laquelle rattacher ce fichier :"), choices, QStringLiteral("Rattacher"));
    if (!chosen)
        return;
    // The store can refuse when the file or the fiche is no longer what the check saw. The finding
    // then stays in the list and the user is told why.
    if (m_store.attachUnattachedCopy(items[*chosen].id, finding.path))
        dealtWith();
    else
        m_prompter.alert(Prompter::Style::warning, QStringLiteral("Rattachement impossible"),
            QStringLiteral("Ce fichier n’est plus un fichier sans fiche du dossier des pièces jointes, ou la fiche a "
                           "été supprimée."));
}

void HealthCheckWindow::revealCopy()
{
    const std::optional<Health::Finding> finding = m_model->findingAt(selectedIndex());
    if (finding)
        m_workspace.reveal(finding->path);
}

void HealthCheckWindow::deleteCopy()
{
    const Health::Finding finding = *m_model->findingAt(selectedIndex());
    const int answer = m_prompter.ask(Prompter::Style::warning,
        QStringLiteral("Supprimer « %1 » ?").arg(QFileInfo(finding.path).fileName()),
        QStringLiteral("Aucune fiche ne nomme ce fichier du dossier des pièces jointes. Il sera supprimé "
                       "définitivement."),
        { QStringLiteral("Supprimer"), QStringLiteral("Annuler") });
    if (answer != 0)
        return;
    // The finding may be out of date by now, for instance if a fiche has come to name the file, so
    // the store's answer decides. The finding goes only when the deletion succeeded.
    if (m_store.deleteUnattachedCopy(finding.path))
        dealtWith();
    else
        m_prompter.alert(Prompter::Style::warning, QStringLiteral("Suppression impossible"),
            QStringLiteral("Ce fichier n’a pas été supprimé : une fiche le nomme désormais, ou il n’est plus dans le "
                           "dossier des pièces jointes."));
}

void HealthCheckWindow::mergeDuplicates()
{
    const Health::Finding finding = *m_model->findingAt(selectedIndex());
    QList<LinkItem> items;
    // Fiches are read afresh by id, and those deleted since the check are left out. If three were
    // found and one has gone, two remain and `others` below is 1; with fewer than two there is no
    // duplicate left to merge.
    for (const QUuid &id : finding.itemIds) {
        if (const LinkItem *item = m_store.item(id))
            items.append(*item);
    }
    if (items.size() < 2)
        return dealtWith();
    QStringList choices;
    for (const LinkItem &item : std::as_const(items))
        choices.append(itemChoice(item));
    const std::optional<int> keep = m_prompter.chooseFromList(QStringLiteral("Fusionner les doublons"),
        QStringLiteral("Fiche à garder (elle reçoit les pièces jointes et les notes des autres) :"), choices,
        QStringLiteral("Continuer"));
    if (!keep)
        return;
    // The fiches are held as copies, so neither the prompts nor the merges below can invalidate
    // them.
    const LinkItem kept = items[*keep];
    const int others = int(items.size()) - 1;
    const int answer = m_prompter.ask(Prompter::Style::warning,
        QStringLiteral("Fusionner dans « %1 » ?").arg(kept.title),
        others == 1 ? QStringLiteral("L’autre fiche sera supprimée après avoir donné ses pièces jointes et ses notes.")
                    : QStringLiteral("Les %1 autres fiches seront supprimées après avoir donné leurs pièces jointes "
                                     "et leurs notes.")
                          .arg(others),
        { QStringLiteral("Fusionner"), QStringLiteral("Annuler") });
    if (answer != 0)
        return;
    // The others are merged into the kept fiche one at a time, in list order; the kept one is
    // skipped so that it is never merged into itself.
    for (const LinkItem &item : std::as_const(items)) {
        if (item.id != kept.id)
            m_store.mergeItems(kept.id, item.id);
    }
    dealtWith();
}

void HealthCheckWindow::addCategory()
{
    const Health::Finding finding = *m_model->findingAt(selectedIndex());
    const int answer = m_prompter.ask(Prompter::Style::information,
        QStringLiteral("Ajouter « %1 » à la liste des catégories ?").arg(finding.category),
        QStringLiteral("Des fiches portent cette catégorie, absente de la liste."),
        { QStringLiteral("Ajouter"), QStringLiteral("Annuler") });
    if (answer != 0)
        return;
    // The category joins the list under the exact name the fiches carry, so the fiches themselves
    // need no change.
    m_store.addCategory(finding.category);
    dealtWith();
}
