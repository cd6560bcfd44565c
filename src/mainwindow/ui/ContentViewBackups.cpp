// The view's backup commands, and the bars above it that tell of the data file: an export or
// a restore runs as a long work, and the outcome comes back to the window to tell.
#include "mainwindow/ui/ContentView.h"

#include "backups/BackupService.h"
#include "mainwindow/ui/MessageBar.h"
#include "platform/DateText.h"
#include "platform/Paths.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "platform/ui/LongWork.h"
#include "records/LinkStore.h"
#include "sync/ReceivedChanges.h"
#include "sync/SyncService.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace
{

// Dates as the window shows them everywhere: numeric date, hours and minutes.
QString dateText(Timestamp date)
{
    return DateText::shortDateTime(date.toDateTime());
}

// French takes the singular for zero as well as one, so the test is above 1: 0 and 1 give "0
// fiche" and "1 fiche", 2 gives "2 fiches".
QString ficheCount(qsizetype count)
{
    return (count > 1 ? QStringLiteral("%1 fiches") : QStringLiteral("%1 fiche")).arg(count);
}

// A reason from the store as the end of a sentence: one final stop, never two.
QString asSentence(const QString &reason)
{
    // The emptiness test has to come first, since back() needs a character to look at. "Disque
    // plein" becomes "Disque plein.", while "Disque plein…" and an empty reason come back as they
    // are.
    const QString text = reason.trimmed();
    if (text.isEmpty() || QStringLiteral(".!?…").contains(text.back()))
        return text;
    return text + QLatin1Char('.');
}

// The second paragraph of the completion alert: what the archive lacks.
QString leftOutText(const QStringList &names)
{
    // An empty result leaves the completion alert with its title alone.
    if (names.isEmpty())
        return {};
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(QStringLiteral("« %1 »").arg(name));
    return (names.size() > 1 ? QStringLiteral("Pièces jointes non sauvegardées, car hors du dossier de Vorn : %1.")
                             : QStringLiteral("Pièce jointe non sauvegardée, car hors du dossier de Vorn : %1."))
        .arg(quoted.join(QStringLiteral(", ")));
}

// Export and restore both hand this question to the long work, so its wording has to suit either.
const QString kQuitDuringBackup = QStringLiteral("Une sauvegarde est en cours. Quitter quand même ?");

} // namespace

// Builds the four bars hidden and ties each button to its action; the refresh methods decide later
// what is shown. Those methods use the bars and the kept buttons without a null check, so this has
// to run before any of them.
void ContentView::buildBars()
{
    m_dataFileBar
        = new MessageBar(QStringLiteral("Fichier de données illisible"), MessageBar::ButtonPlacement::below, this);
    m_dataFileBar->setObjectName(QStringLiteral("dataFileBar"));
    // Kept in a member because two methods steer it: refreshDataFileBar hides it when no snapshot
    // is readable, and refreshBackupCommands disables it during a long work.
    m_snapshotButton = m_dataFileBar->addButton(
        QStringLiteral("Restaurer le dernier instantané"), [this] { restoreLatestSnapshot(); });
    // Kept so that refreshBackupCommands can disable it along with the toolbar's own export and
    // restore buttons.
    m_barRestoreButton
        = m_dataFileBar->addButton(QStringLiteral("Restaurer une sauvegarde…"), [this] { restoreBackup(); });
    m_dataFileBar->addButton(QStringLiteral("Afficher le fichier"),
        [this] { m_services.workspace.reveal(m_store.folder().dataFilePath()); });
    m_dataFileBar->addButton(
        QStringLiteral("Continuer avec une collection vide"), [this] { m_store.dismissDataFileReadError(); });
    m_dataFileBar->hide();

    m_saveBar
        = new MessageBar(QStringLiteral("Modifications non enregistrées"), MessageBar::ButtonPlacement::trailing, this);
    m_saveBar->setObjectName(QStringLiteral("saveFailureBar"));
    m_saveBar->addButton(QStringLiteral("Réessayer"), [this] { m_store.retrySave(); });
    m_saveBar->hide();

    m_receivedBar = new MessageBar(
        QStringLiteral("Modifications reçues d’un autre appareil"), MessageBar::ButtonPlacement::trailing, this);
    m_receivedBar->setObjectName(QStringLiteral("receivedChangesBar"));
    // Kept because refreshReceivedBar shows it only while there is a loss to undo; the two buttons
    // after it stay as long as the bar does.
    m_undoLossButton = m_receivedBar->addButton(QStringLiteral("Annuler"), [this] { m_services.sync.undoLoss(); });
    m_undoLossButton->setObjectName(QStringLiteral("undoLossButton"));
    m_receivedBar->addButton(QStringLiteral("Voir"), [this] { showReceivedFiches(); })
        ->setObjectName(QStringLiteral("showReceivedButton"));
    m_receivedBar->addButton(QStringLiteral("OK"), [this] { m_services.sync.dismissReceived(); });
    m_receivedBar->hide();

    m_syncNoticeBar = new MessageBar(QStringLiteral("Dossier de données"), MessageBar::ButtonPlacement::trailing, this);
    m_syncNoticeBar->setObjectName(QStringLiteral("syncNoticeBar"));
    m_syncNoticeBar->addButton(QStringLiteral("OK"), [this] { m_services.sync.dismissNotice(); });
    m_syncNoticeBar->hide();
}

namespace
{

// "3 fiches ajoutées", "1 fiche modifiée".
QString fichesDone(qsizetype count, const QString &one, const QString &many)
{
    // The noun and the participle switch on the same test, so they agree: 1 with "modifiée" gives
    // "1 fiche modifiée", 3 gives "3 fiches modifiées".
    return (count > 1 ? QStringLiteral("%1 fiches %2") : QStringLiteral("%1 fiche %2"))
        .arg(count)
        .arg(count > 1 ? many : one);
}

// Names the first `shown` fiches of one kind, in list order, and only counts the rest. Five
// conflicts with `shown` at 3 give three quoted titles followed by " et 2 de plus".
QString quotedTitles(const QList<ReceivedChanges::Fiche> &fiches, ReceivedChanges::Kind kind, qsizetype shown)
{
    QStringList titles;
    qsizetype more = 0;
    for (const ReceivedChanges::Fiche &fiche : fiches) {
        if (fiche.kind != kind)
            continue;
        if (titles.size() < shown)
            titles.append(QStringLiteral("« %1 »").arg(fiche.title));
        else
            ++more;
    }
    QString text = titles.join(QStringLiteral(", "));
    if (more > 0)
        text += QStringLiteral(" et %1 de plus").arg(more);
    return text;
}

QString kindLabel(ReceivedChanges::Kind kind)
{
    switch (kind) {
    case ReceivedChanges::Kind::added:
        return QStringLiteral("Ajoutée");
    case ReceivedChanges::Kind::changed:
        return QStringLiteral("Modifiée");
    case ReceivedChanges::Kind::deleted:
        return QStringLiteral("Supprimée");
    case ReceivedChanges::Kind::conflict:
        return QStringLiteral("Conflit");
    }
    // Reached only for a value outside the four kinds. The switch has no default, so a compiler
    // that warns of unhandled enumerators can point here when a kind is added.
    return {};
}

} // namespace

// Builds the bar's text from its arguments alone: a headline, the counts of each kind, then a
// second line if a loss can be undone. Two fiches added and one conflict on « A » read
// "Modifications reçues d’un autre appareil : 2 fiches ajoutées, 1 conflit : « A »."
QString ContentView::receivedChangesText(const ReceivedChanges &changes, bool lossUndoable)
{
    using Kind = ReceivedChanges::Kind;
    QStringList parts;
    // A count of zero is false in the condition, so a kind without fiches adds no part and no
    // stray comma.
    if (const qsizetype n = changes.count(Kind::added))
        parts.append(fichesDone(n, QStringLiteral("ajoutée"), QStringLiteral("ajoutées")));
    if (const qsizetype n = changes.count(Kind::changed))
        parts.append(fichesDone(n, QStringLiteral("modifiée"), QStringLiteral("modifiées")));
    if (const qsizetype n = changes.count(Kind::deleted))
        parts.append(fichesDone(n, QStringLiteral("supprimée"), QStringLiteral("supprimées")));
    const QList<ReceivedChanges::Fiche> fiches = changes.fiches();
    // Conflicts are the one kind named by title here, three at most, which keeps the bar short;
    // showReceivedFiches lists them all.
    if (const qsizetype n = changes.count(Kind::conflict)) {
        parts.append((n > 1 ? QStringLiteral("%1 conflits : %2") : QStringLiteral("%1 conflit : %2"))
                         .arg(n)
                         .arg(quotedTitles(fiches, Kind::conflict, 3)));
    }
    QString text = changes.restore()
        ? QStringLiteral("Restauration faite sur un autre appareil (toutes ses fiches ont été remplacées par celles "
                         "d’une sauvegarde)")
        : QStringLiteral("Modifications reçues d’un autre appareil");
    // With no counts to tell, the headline stands alone and the final stop follows it directly.
    if (!parts.isEmpty())
        text += QStringLiteral(" : ") + parts.join(QStringLiteral(", "));
    text += QLatin1Char('.');
    if (lossUndoable)
        text += QStringLiteral("\nUn instantané automatique a été pris avant ces suppressions ; « Annuler » remet "
                               "les fiches supprimées.");
    return text;
}

// Either reason is enough to show the bar. When the list of changes is empty but a loss can still
// be undone, the bar stays, with the plain headline and the line about the snapshot, so that «
// Annuler » remains within reach.
void ContentView::refreshReceivedBar()
{
    const SyncService &sync = m_services.sync;
    if (sync.received().isEmpty() && !sync.canUndoLoss()) {
        m_receivedBar->hide();
        return;
    }
    m_receivedBar->setText(receivedChangesText(sync.received(), sync.canUndoLoss()));
    // Plain news, unless something asks the user to look: a loss to undo, or a conflict.
    m_receivedBar->setWarning(sync.canUndoLoss() || sync.received().count(ReceivedChanges::Kind::conflict) > 0);
    m_undoLossButton->setVisible(sync.canUndoLoss());
    m_receivedBar->show();
}

// Two independent messages share this bar, one per line. An empty one is skipped, so a single
// message leaves no blank line, and two empty ones hide the bar.
void ContentView::refreshSyncNoticeBar()
{
    QStringList lines;
    for (const QString &line : { m_services.sync.notice(), m_services.sync.conflictCopiesText() }) {
        if (!line.isEmpty())
            lines.append(line);
    }
    const QString notice = lines.join(QLatin1Char('\n'));
    m_syncNoticeBar->setText(notice);
    m_syncNoticeBar->setVisible(!notice.isEmpty());
}

void ContentView::showReceivedFiches()
{
    // A copy of the list, held while the prompt is open: the index that comes back is looked up in
    // the very fiches that were offered, even if the service's list changes meanwhile.
    const QList<ReceivedChanges::Fiche> fiches = m_services.sync.received().fiches();
    if (fiches.isEmpty())
        return;
    QStringList choices;
    // One choice for each fiche, in the same order and with none skipped, because the chosen index
    // is used directly on `fiches`. Both texts go into a single arg() call, so a title that itself
    // contains "%1" is left alone.
    for (const ReceivedChanges::Fiche &fiche : fiches)
        choices.append(QStringLiteral("%1 — %2").arg(kindLabel(fiche.kind), fiche.title));
    const std::optional<int> chosen = m_prompter.chooseFromList(QStringLiteral("Modifications reçues"),
        QStringLiteral("Fiches reçues d’un autre appareil depuis le dernier « OK » :"), choices,
        QStringLiteral("Afficher la fiche"));
    // No choice ends the method, and the range test guards the list access that follows.
    if (!chosen || *chosen < 0 || *chosen >= fiches.size())
        return;
    const QUuid id = fiches[*chosen].id;
    // A fiche listed as deleted may be gone from the store; the selection then stays where it is.
    if (m_store.item(id))
        setSelectedItemID(id);
}

// The store's error text is the only state read here: empty hides the bar, anything else is shown
// after the fixed opening. Calling this again is harmless, since it rebuilds the text each time.
void ContentView::refreshSaveBar()
{
    const QString &error = m_store.saveError();
    if (error.isEmpty()) {
        m_saveBar->hide();
        return;
    }
    m_saveBar->setText(QStringLiteral("Les modifications ne sont pas enregistrées : ") + error);
    m_saveBar->show();
}

// Sets the text, the snapshot button and the bar's visibility together from the store's read error
// and the newest readable snapshot, so the bar never offers a snapshot its text does not mention.
void ContentView::refreshDataFileBar()
{
    const QString &error = m_store.dataFileReadError();
    if (error.isEmpty()) {
        m_dataFileBar->hide();
        return;
    }
    // The reason sits in the middle of the text, so it needs its own stop: "accès refusé" gives "…
    // lu : accès refusé. Il est conservé tel quel."
    QString text = QStringLiteral("Le fichier de données n’a pas pu être lu : %1 Il est conservé tel quel.")
                       .arg(asSentence(error));
    const std::optional<SnapshotInfo> snapshot = m_services.backups.newestReadableSnapshot();
    if (snapshot)
        text += QStringLiteral("\nDernier instantané automatique : %1, %2.")
                    .arg(dateText(snapshot->date), ficheCount(snapshot->itemCount));
    else
        text += QStringLiteral("\nAucun instantané automatique lisible.");
    m_dataFileBar->setText(text);
    m_snapshotButton->setVisible(snapshot.has_value());
    m_dataFileBar->show();
}

// Enables or disables the four export and restore buttons together, and gives the keyboard focus
// back afterwards. With the focus on the export button, a starting work records that button and
// the control the focus lands on; when the work ends, the focus returns only if it is still on
// that control.
void ContentView::refreshBackupCommands()
{
    // Only one long work at a time: a second export or a restore would race the first. Neither
    // runs before the fiches are in.
    const bool idle = !m_services.longWorks.busy() && !m_store.isLoading();
    // A disabled button hands the keyboard on to the next control, and nothing brings it back.
    QWidget *focused = window()->focusWidget();
    // The toolbar buttons are picked by object name, so renaming either one takes it out of this
    // list; the other tools stay usable during a work.
    QList<QWidget *> commands;
    for (QToolButton *button : std::as_const(m_toolButtons)) {
        const QString name = button->objectName();
        if (name == QLatin1String("exportButton") || name == QLatin1String("restoreButton"))
            commands.append(button);
    }
    commands << m_snapshotButton << m_barRestoreButton;
    // Noted before the loop below, because disabling the button moves the focus and the answer
    // would be lost.
    if (!idle && focused && commands.contains(focused))
        m_focusBeforeWork = focused;
    for (QWidget *command : std::as_const(commands))
        command->setEnabled(idle);
    // True only in the call that took the focus away. In a later call during the same work the
    // focus is already elsewhere, so the landing place first recorded is kept.
    if (!idle && m_focusBeforeWork && focused == m_focusBeforeWork) {
        m_focusDuringWork = window()->focusWidget();
    } else if (idle && m_focusBeforeWork) {
        // If the user has moved the focus since, or the button is now hidden, the focus is left
        // alone.
        if (m_focusBeforeWork->isVisible() && window()->focusWidget() == m_focusDuringWork)
            m_focusBeforeWork->setFocus(Qt::OtherFocusReason);
        // Both are cleared even when the focus was not given back, so the next work starts with
        // nothing remembered.
        m_focusBeforeWork = nullptr;
        m_focusDuringWork = nullptr;
    }
}

// Asks for a destination, writes the archive as a long work, then lets the backup service finish
// and the window tell the outcome. While another work runs the call does nothing; while the fiches
// load it says why it refuses.
void ContentView::exportBackup()
{
    if (m_services.longWorks.busy())
        return;
    if (m_store.isLoading()) {
        // Neither done nor cancelled, so showExportOutcome presents the refusal as a failed
        // export.
        showExportOutcome({ false, LinkStore::loadingRefusal(), false, {} });
        return;
    }
    const std::optional<QString> chosen = m_prompter.chooseSaveFile(BackupWork::destinationPanel());
    if (!chosen || chosen->isEmpty())
        return;
    const QString destination = *chosen;
    // The archive is written under a hidden temporary name; the user knows only the one chosen.
    const QString shownName = QFileInfo(destination).fileName();
    // Three parts are handed over: the texts to show, the work, and what to do with its result.
    // The request is made in the capture, before the work starts, so the work itself uses neither
    // the view nor the store.
    m_services.longWorks.start<BackupWork::ExportResult>(
        this,
        { QStringLiteral("Sauvegarde"), QStringLiteral("Sauvegarde en cours…"), kQuitDuringBackup,
            QStringLiteral("La sauvegarde sera annulée ; un fichier déjà présent à cet emplacement reste intact.") },
        [request = m_services.backups.exportRequest(destination), shownName](const LongWork::Progress &progress) {
            return BackupWork::writeArchive(
                request, [&progress, &shownName](qint64 done, qint64 total, const QString &) {
                    // The writer's own name for the entry is dropped in favour of the chosen file
                    // name; the answer of `progress` goes back to the writer unchanged.
                    return progress(done, total, shownName);
                });
        },
        [this, destination](const BackupWork::ExportResult &result, bool quitting) {
            // finishExport is called even when the application is quitting; only the alert is left
            // out then.
            const BackupOutcome outcome = m_services.backups.finishExport(destination, result);
            if (!quitting)
                showExportOutcome(outcome);
        });
}

void ContentView::showExportOutcome(const BackupOutcome &outcome)
{
    // The user stopped it: nothing changed, and that is no failure to report.
    if (outcome.cancelled)
        return;
    // Completion is announced only when the archive was really written.
    if (outcome.ok)
        m_prompter.alert(
            Prompter::Style::information, QStringLiteral("Sauvegarde terminée"), leftOutText(outcome.leftOut));
    else
        m_prompter.alert(Prompter::Style::critical, QStringLiteral("Échec de la sauvegarde"), outcome.error);
}

void ContentView::showRestoreOutcome(const RestoreOutcome &outcome)
{
    using Outcome = BackupWork::RestoreResult::Outcome;
    // A completed restore and a stopped one both pass without a word; only a missing data file and
    // a failure raise an alert.
    switch (outcome.outcome) {
    case Outcome::restored:
    case Outcome::cancelled:
        return;
    case Outcome::noDataFile:
        m_prompter.alert(Prompter::Style::warning, QStringLiteral("Erreur restauration"),
            QStringLiteral("VornData.json introuvable."));
        return;
    case Outcome::failed:
        m_prompter.alert(Prompter::Style::warning, QStringLiteral("Erreur restauration :"), outcome.error);
        return;
    }
}

// The command for a restore chosen by hand. While a work runs or the fiches load it does nothing,
// unlike restoreBackupFrom, which puts the archive off until later; that method also checks again,
// since things may have changed while the panel was open.
void ContentView::restoreBackup()
{
    if (m_services.longWorks.busy() || m_store.isLoading())
        return;
    Prompter::FilePanel panel;
    panel.nameFilters = { QStringLiteral("Sauvegarde Vorn (*.vornbackup)") };
    const std::optional<QString> path = m_prompter.chooseOpenFile(panel);
    if (!path || path->isEmpty())
        return;
    restoreBackupFrom(*path);
}

// Waits for the fiches, then for any running work, then asks, and only then restores. Each wait
// ends by calling this method again from the top, so both conditions are tested afresh before the
// question appears.
void ContentView::restoreBackupFrom(const QString &archivePath)
{
    if (m_store.isLoading()) {
        // An archive opened at start is offered once the fiches are in.
        auto waiting = std::make_shared<QMetaObject::Connection>();
        *waiting = connect(&m_store, &LinkStore::loadingChanged, this, [this, archivePath, waiting] {
            if (m_store.isLoading())
                return;
            // Without this, each later end of loading would offer the same archive again.
            disconnect(*waiting);
            // A zero timer runs once control is back in the event loop, so the question does not
            // open in the middle of the store's signal.
            QTimer::singleShot(0, this, [this, archivePath] { restoreBackupFrom(archivePath); });
        });
        return;
    }
    if (m_services.longWorks.busy()) {
        // An archive opened from the file manager meanwhile is offered once the work has ended.
        auto waiting = std::make_shared<QMetaObject::Connection>();
        *waiting
            = connect(&m_services.longWorks, &LongWorks::busyChanged, this, [this, archivePath, waiting](bool busy) {
                  if (busy)
                      return;
                  disconnect(*waiting);
                  // Put off for the same reason as above: the question opens after the signal has
                  // been handled, not within it.
                  QTimer::singleShot(0, this, [this, archivePath] { restoreBackupFrom(archivePath); });
              });
        return;
    }
    const int answer = m_prompter.ask(Prompter::Style::warning, QStringLiteral("Restaurer les données ?"),
        QStringLiteral("Cette opération écrasera toutes les données actuelles."),
        { QStringLiteral("Restaurer"), QStringLiteral("Annuler") });
    // "Restaurer" is the first button, so only answer 0 goes on; every other answer leaves the
    // data as it is.
    if (answer != 0)
        return;
    // The attachments folder and the named copies are read from the store in the captures, before
    // the work starts, so the work never reaches into the store. It only produces a result; the
    // current data is replaced afterwards, through applyRestore.
    m_services.longWorks.start<BackupWork::RestoreResult>(
        this,
        { QStringLiteral("Restauration"), QStringLiteral("Restauration en cours…"), kQuitDuringBackup,
            QStringLiteral("La restauration sera annulée ; les données actuelles restent inchangées.") },
        [archivePath, folder = m_store.folder().attachmentsFolder(),
            named = BackupWork::namedCopies(m_store.items(), m_store.folder().attachmentsFolder())](
            const LongWork::Progress &progress) {
            return BackupWork::readArchive(
                archivePath, folder,
                [&progress](qint64 done, qint64 total, const QString &entry) {
                    return progress(done, total, Paths::lastPathComponent(entry));
                },
                named);
        },
        [this](BackupWork::RestoreResult result, bool quitting) {
            // Quitting, a failure is not worth an alert; a restore that completed is still taken,
            // or its copies would stay in the attachments folder unnamed.
            if (quitting && result.outcome != BackupWork::RestoreResult::Outcome::restored)
                return;
            // The outcome was tested above, before the result is moved away; from here on only
            // what applyRestore returns is used.
            const RestoreOutcome outcome = m_services.backups.applyRestore(std::move(result));
            if (!quitting)
                showRestoreOutcome(outcome);
        });
}

void ContentView::restoreLatestSnapshot()
{
    // Looked up again: the bar may have been up for a while.
    const std::optional<SnapshotInfo> snapshot = m_services.backups.newestReadableSnapshot();
    // The snapshot that was offered is no longer there to restore: the bar is refreshed so that
    // its text and button say so.
    if (!snapshot) {
        refreshDataFileBar();
        return;
    }
    const int answer = m_prompter.ask(Prompter::Style::warning, QStringLiteral("Restaurer les données ?"),
        QStringLiteral("Les données actuelles seront remplacées par celles de l’instantané automatique du %1 (%2).")
            .arg(dateText(snapshot->date), ficheCount(snapshot->itemCount)),
        { QStringLiteral("Restaurer"), QStringLiteral("Annuler") });
    if (answer != 0)
        return;
    QString error;
    // On failure the reason comes back through `error`. The bar is then rebuilt, since the newest
    // readable snapshot may no longer be the one it names.
    if (!m_services.backups.restoreSnapshot(snapshot->path, &error)) {
        m_prompter.alert(Prompter::Style::warning, QStringLiteral("Erreur restauration"), error);
        refreshDataFileBar();
    }
}

// Warns of an old manual backup, after ruling out the cases where the warning would be wrong or
// unwanted. It gives one alert at most per call and changes nothing.
void ContentView::checkBackupAge()
{
    if (m_store.isLoading()) {
        // The date of the last backup comes with the fiches.
        auto waiting = std::make_shared<QMetaObject::Connection>();
        *waiting = connect(&m_store, &LinkStore::loadingChanged, this, [this, waiting] {
            if (m_store.isLoading())
                return;
            // Disconnected before the call below, so that one end of loading leads to one check.
            // That second pass finds the loading over and goes straight on.
            disconnect(*waiting);
            checkBackupAge();
        });
        return;
    }
    // Without a stored choice the warning is on, as the default passed here is true.
    if (!Settings::store().value(QString::fromLatin1(Settings::kWarnOldBackup), true).toBool())
        return;
    if (!m_services.backups.isBackupOverdue())
        return;
    // A collection without a fiche has nothing to back up yet.
    if (m_store.items().isEmpty())
        return;
    // With an unreadable data file the date is unknown, not old; the bar above says what is wrong.
    if (!m_store.dataFileReadError().isEmpty())
        return;
    // The limit itself is applied by isBackupOverdue; the 3 days are only written out here, so a
    // change of limit has to be made in both places.
    m_prompter.alert(Prompter::Style::warning, QStringLiteral("⚠️ Sauvegarde ancienne"),
        QStringLiteral("Votre dernière sauvegarde manuelle date de plus de 3 jours."));
}
