/*
 * Builds the settings window and keeps it in step with the stored settings. The constructor lays
 * out the controls, fills them through showSettings and then connects them, so a user's change
 * goes straight to the notifier. The notifier's changed signal leads back to showSettings, which
 * reloads the controls with their signals blocked. The static readers supply the value or its
 * default for a missing key. Moving the data folder takes a separate path through moveData, which
 * records the new place from a callback and reports the outcome through the prompter.
 */
#include "shell/ui/PreferencesDialog.h"

#include "commands/VornLink.h"
#include "shell/ui/BookmarkletLink.h"

#include "detail/ui/NoteFace.h"
#include "platform/Paths.h"
#include "platform/Prompter.h"
#include "platform/Settings.h"
#include "platform/ui/TextStyle.h"
#include "records/LinkStore.h"
#include "sync/DataFolderMove.h"
#include "sync/SyncService.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace
{

// Bounds in points for the slider and the label beside it; a stored size outside them is still
// returned unchanged by noteFontSize.
constexpr int kMinimumSize = 10;
constexpr int kMaximumSize = 30;

// An invalid QVariant means the key is absent, which is how the readers below tell a missing value
// from a stored false.
QVariant stored(const char *key)
{
    return Settings::store().value(QString::fromLatin1(key));
}

QString sizeText(int points)
{
    return QStringLiteral("%1 pt").arg(points);
}

// Rounds to a whole point, then clamps: 12.4 gives 12, 12.5 gives 13, 7 gives 10 and 48 gives 30.
int sliderPosition(double size)
{
    return std::clamp(static_cast<int>(std::lround(size)), kMinimumSize, kMaximumSize);
}

// The box takes ownership of the layout but has no parent itself, so the caller must add it to a
// parented layout.
QGroupBox *group(const QString &title, QLayout *content)
{
    auto *box = new QGroupBox(title);
    box->setLayout(content);
    return box;
}

} // namespace

bool PreferencesDialog::askDeleteConfirmation()
{
    const QVariant value = stored(Settings::kAskDeleteConfirmation);
    return value.isValid() ? value.toBool() : true;
}

bool PreferencesDialog::warnOldBackup()
{
    const QVariant value = stored(Settings::kWarnOldBackup);
    return value.isValid() ? value.toBool() : true;
}

QString PreferencesDialog::backupReminderDay()
{
    const QVariant value = stored(Settings::kBackupReminderDay);
    // With no key written, the first day of the list is the default, so reordering that list
    // changes it and emptying it breaks this call.
    return value.isValid() ? value.toString() : Settings::reminderDays().first();
}

QString PreferencesDialog::noteFontName()
{
    const QVariant value = stored(Settings::kNoteFontName);
    return value.isValid() ? value.toString() : Settings::defaultNoteFontName();
}

double PreferencesDialog::noteFontSize()
{
    // Text that isn't a number falls back to the default like a missing key. Zero and negative
    // numbers do pass, which is why showSample checks the sign.
    const QVariant value = stored(Settings::kNoteFontSize);
    bool ok = false;
    const double size = value.toDouble(&ok);
    return value.isValid() && ok ? size : Settings::kDefaultNoteFontSize;
}

PreferencesDialog::PreferencesDialog(
    Settings::Notifier &settings, SyncService &sync, Prompter &prompter, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_sync(sync)
    , m_store(sync.store())
    , m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("Préférences"));
    setFixedWidth(540);

    auto *root = new QVBoxLayout(this);
    // The sample grows with the chosen size; the window grows with it rather than cut it.
    root->setSizeConstraint(QLayout::SetMinimumSize);

    auto *security = new QVBoxLayout;
    m_askDelete = new QCheckBox(QStringLiteral("Demander une confirmation avant de supprimer une fiche"));
    security->addWidget(m_askDelete);
    auto *trashRow = new QFormLayout;
    m_trashDays = new QComboBox;
    m_trashDays->setObjectName(QStringLiteral("trashDaysChoice"));
    // The number of days travels as item data, so showSettings can find the entry and the write
    // can store it without parsing the label. Zero reads "toujours".
    for (const int days : Settings::trashDayChoices())
        m_trashDays->addItem(days > 0 ? QStringLiteral("%1 jours").arg(days) : QStringLiteral("toujours"), days);
    trashRow->addRow(QStringLiteral("Conserver les fiches supprimées"), m_trashDays);
    security->addLayout(trashRow);
    root->addWidget(group(QStringLiteral("Sécurité"), security));

    auto *backup = new QVBoxLayout;
    m_warnOldBackup = new QCheckBox(QStringLiteral("Avertir si la dernière sauvegarde est ancienne"));
    backup->addWidget(m_warnOldBackup);
    root->addWidget(group(QStringLiteral("Sauvegarde"), backup));

    auto *notes = new QFormLayout;
    m_font = new QComboBox;
    for (const QString &family : Settings::noteFonts()) {
        m_font->addItem(family);
        QFont font(family);
        font.setPointSizeF(13);
        // The row just added is count() - 1; its font role draws each family name in its own face.
        m_font->setItemData(m_font->count() - 1, font, Qt::FontRole);
    }
    notes->addRow(QStringLiteral("Police des notes"), m_font);

    auto *sizeRow = new QHBoxLayout;
    m_size = new QSlider(Qt::Horizontal);
    // The range has to be set before showSettings gives a value, since a slider clamps what it is
    // given to its current range.
    m_size->setRange(kMinimumSize, kMaximumSize);
    m_size->setSingleStep(1);
    m_size->setPageStep(1);
    // Named after what it sets, not after its group.
    m_size->setAccessibleName(QStringLiteral("Taille du texte des notes"));
    m_sizeLabel = new QLabel;
    // A fixed width keeps the slider from changing length as the text beside it changes.
    m_sizeLabel->setFixedWidth(50);
    m_sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(m_size, 1);
    sizeRow->addWidget(m_sizeLabel);
    notes->addRow(QStringLiteral("Taille des notes"), sizeRow);

    auto *preview = new QVBoxLayout;
    preview->setContentsMargins(0, 4, 0, 0);
    preview->setSpacing(4);
    auto *previewLabel = new QLabel(QStringLiteral("Aperçu :"));
    TextStyle::apply(previewLabel, TextStyle::Style::caption);
    TextStyle::applySecondary(previewLabel);
    m_sample = new QLabel(QStringLiteral("Exemple de texte de note."));
    // The name must match the selector in the style sheet below, or the background and padding are
    // lost.
    m_sample->setObjectName(QStringLiteral("notePreview"));
    m_sample->setStyleSheet(
        QStringLiteral("QLabel#notePreview { background-color: palette(base); border-radius: 4px; padding: 6px; }"));
    preview->addWidget(previewLabel);
    // Left alignment lets the sample take its own text width instead of filling the row.
    preview->addWidget(m_sample, 0, Qt::AlignLeft);
    notes->addRow(preview);
    root->addWidget(group(QStringLiteral("Affichage des notes"), notes));

    auto *reminder = new QFormLayout;
    m_day = new QComboBox;
    m_day->addItems(Settings::reminderDays());
    reminder->addRow(QStringLiteral("Jour du rappel"), m_day);
    root->addWidget(group(QStringLiteral("Rappel hebdomadaire"), reminder));

    auto *data = new QVBoxLayout;
    auto *locationTitle = new QLabel(QStringLiteral("Emplacement des données"));
    m_location = new QLabel;
    m_location->setObjectName(QStringLiteral("dataLocation"));
    m_location->setWordWrap(true);
    m_location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextStyle::apply(m_location, TextStyle::Style::caption);
    TextStyle::applySecondary(m_location);
    auto *locationButtons = new QHBoxLayout;
    m_chooseLocation = new QPushButton(QStringLiteral("Choisir…"));
    // "Choisir…" alone doesn't tell a screen reader what is being chosen.
    m_chooseLocation->setAccessibleName(QStringLiteral("Choisir l’emplacement des données"));
    m_defaultLocation = new QPushButton(QStringLiteral("Par défaut"));
    m_defaultLocation->setAccessibleName(QStringLiteral("Remettre les données à l’emplacement par défaut"));
    locationButtons->addWidget(m_chooseLocation);
    locationButtons->addWidget(m_defaultLocation);
    locationButtons->addStretch(1);
    data->addWidget(locationTitle);
    data->addWidget(m_location);
    data->addLayout(locationButtons);
    root->addWidget(group(QStringLiteral("Données"), data));

    // The bookmarklet: any page of the browser into a new fiche, through the vorn: link.
    auto *browser = new QVBoxLayout;
    auto *browserRow = new QHBoxLayout;
    // One line: a label that wraps would upset the window's minimum size.
    auto *browserText = new QLabel(QStringLiteral("Glissez dans la barre de favoris :"));
    browserText->setToolTip(QStringLiteral("Un clic sur ce favori ouvre « Nouvelle fiche » dans Vorn avec "
                                           "l’adresse et le titre de la page affichée."));
    browserRow->addWidget(browserText);
    m_bookmarklet = new BookmarkletLink;
    browserText->setBuddy(m_bookmarklet);
    browserRow->addWidget(m_bookmarklet);
    browserRow->addStretch(1);
    m_copyBookmarklet = new QPushButton(QStringLiteral("Copier le lien"));
    m_copyBookmarklet->setObjectName(QStringLiteral("copyBookmarkletButton"));
    m_copyBookmarklet->setAccessibleDescription(
        QStringLiteral("Copie le favori « Ajouter à Vorn » dans le presse-papiers"));
    browserRow->addWidget(m_copyBookmarklet);
    browser->addLayout(browserRow);
    root->addWidget(group(QStringLiteral("Navigateur"), browser));
    connect(m_copyBookmarklet, &QPushButton::clicked, this,
        [] { QGuiApplication::clipboard()->setText(VornLink::bookmarklet()); });
    connect(m_chooseLocation, &QPushButton::clicked, this, &PreferencesDialog::chooseLocation);
    connect(m_defaultLocation, &QPushButton::clicked, this,
        [this] { moveData(Paths::applicationSupportDirectory(), true); });

    // Filling comes before the connections below. Adding the first item to an empty combo box
    // selects it and emits a change, which would overwrite the stored setting if the writers were
    // already connected.
    showSettings();

    connect(m_askDelete, &QCheckBox::toggled, this,
        [this](bool on) { m_settings.setValue(Settings::kAskDeleteConfirmation, on); });
    connect(m_warnOldBackup, &QCheckBox::toggled, this,
        [this](bool on) { m_settings.setValue(Settings::kWarnOldBackup, on); });
    connect(m_font, &QComboBox::currentTextChanged, this,
        [this](const QString &family) { m_settings.setValue(Settings::kNoteFontName, family); });
    connect(m_size, &QSlider::valueChanged, this,
        [this](int points) { m_settings.setValue(Settings::kNoteFontSize, double(points)); });
    // The index is -1 when nothing is selected; that state has no day count to write.
    connect(m_trashDays, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_settings.setValue(Settings::kTrashDays, m_trashDays->itemData(index));
    });
    connect(m_day, &QComboBox::currentTextChanged, this,
        [this](const QString &day) { m_settings.setValue(Settings::kBackupReminderDay, day); });
    connect(&m_settings, &Settings::Notifier::changed, this, &PreferencesDialog::showSettings);
}

void PreferencesDialog::showSettings()
{
    // Without the blockers, showing a value would write it back: a stored size of 48 puts the
    // slider at 30, and 30 would then replace 48. Any new control with a writing connection needs
    // its blocker here.
    const QSignalBlocker b1(m_askDelete), b2(m_warnOldBackup), b3(m_font), b4(m_size), b5(m_day), b6(m_trashDays);
    m_askDelete->setChecked(askDeleteConfirmation());
    // The day count comes from the store rather than from the key. If it matches no entry,
    // findData gives -1 and the box shows no choice.
    m_trashDays->setCurrentIndex(m_trashDays->findData(m_store.trashDays()));
    m_warnOldBackup->setChecked(warnOldBackup());
    // A value not among the choices is shown as no choice rather than rewritten.
    m_font->setCurrentIndex(m_font->findText(noteFontName()));
    m_size->setValue(sliderPosition(noteFontSize()));
    m_day->setCurrentIndex(m_day->findText(backupReminderDay()));
    showSample();
    showLocation();
}

// Reads the folder from the store, so the label follows where the data is now. The default button
// is enabled just while a chosen location is set.
void PreferencesDialog::showLocation()
{
    const QString root = QDir::toNativeSeparators(m_store.folder().root());
    m_location->setText(Settings::hasChosenDataRoot() ? root : QStringLiteral("%1 (par défaut)").arg(root));
    m_defaultLocation->setEnabled(Settings::hasChosenDataRoot());
}

void PreferencesDialog::chooseLocation()
{
    Prompter::FilePanel panel;
    panel.title = QStringLiteral("Emplacement des données");
    panel.directory = m_store.folder().root();
    panel.acceptLabel = QStringLiteral("Choisir");
    panel.directories = true;
    const std::optional<QString> chosen = m_prompter.chooseOpenFile(panel);
    // A dismissed panel or an empty path leaves the data where it is.
    if (chosen && !chosen->isEmpty())
        moveData(*chosen, false);
}

// Hands the move a callback that records the location, then tells the user what happened. With
// toDefault, root is still the destination of the files, but its path isn't stored.
void PreferencesDialog::moveData(const QString &root, bool toDefault)
{
    const DataFolderMove::Outcome outcome = DataFolderMove::move(m_store, m_sync, root, [&] {
        // The default is expressed by removing the key. A chosen folder is stored as an absolute
        // path, so it doesn't depend on the working directory of a later start.
        if (toDefault)
            m_settings.remove(Settings::kDataLocation);
        else
            m_settings.setValue(Settings::kDataLocation, QFileInfo(root).absoluteFilePath());
        // QSettings may delay its writes; syncing first makes the status cover this one, so the
        // callback returns false if it couldn't be saved.
        Settings::store().sync();
        return Settings::store().status() == QSettings::NoError;
    });
    // Done before the outcome is examined, so the label is right after a failure too.
    showLocation();
    if (!outcome.ok) {
        m_prompter.alert(Prompter::Style::warning, QStringLiteral("Les données n’ont pas été déplacées"),
            outcome.error + QStringLiteral("\n\nElles restent dans %1.").arg(m_store.folder().root()));
        return;
    }
    // Collects what deserves telling: a merge with existing data, or old files left in place. A
    // plain move leaves the list empty and shows no message.
    QStringList told;
    if (outcome.joined) {
        told.append(QStringLiteral("Le dossier choisi contenait déjà des données de Vorn : vos fiches y ont été "
                                   "ajoutées à celles qui s’y trouvaient."));
        if (!outcome.keptDataFile.isEmpty())
            told.append(QStringLiteral("L’ancien fichier de données, fusionné, est conservé sous %1.")
                            .arg(QDir::toNativeSeparators(outcome.keptDataFile)));
    }
    if (!outcome.leftBehind.isEmpty())
        told.append(QStringLiteral("Ces fichiers n’ont pas pu être retirés de l’ancien emplacement :\n%1")
                        .arg(outcome.leftBehind.join(QLatin1Char('\n'))));
    if (!told.isEmpty())
        m_prompter.alert(
            Prompter::Style::information, QStringLiteral("Données déplacées"), told.join(QStringLiteral("\n\n")));
}

// The label shows the slider's whole number while the sample uses the stored size: 12.5 reads "13
// pt" and is drawn at 12.5.
void PreferencesDialog::showSample()
{
    const double size = noteFontSize();
    m_sizeLabel->setText(sizeText(sliderPosition(size)));
    // The face the notes will show, resolved the same way.
    QFont font(resolvedNoteFamily(noteFontName()));
    // Qt rejects a point size of zero or less, so the default stands in for it.
    font.setPointSizeF(size > 0 ? size : Settings::kDefaultNoteFontSize);
    m_sample->setFont(font);
}

// The QPointer goes null if the dialog is destroyed, and the next call creates another. Closing
// just hides it, so it is normally reused, and the other arguments are then ignored. The dialog
// keeps references to them, so they must outlive it.
PreferencesDialog *showPreferencesWindow(
    QPointer<PreferencesDialog> &window, Settings::Notifier &settings, SyncService &sync, Prompter &prompter)
{
    if (!window) {
        window = new PreferencesDialog(settings, sync, prompter);
        // Set before showing, because changing the flags hides a visible window.
        // CustomizeWindowHint drops the default decorations, leaving the title and close button
        // asked for here.
        window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        window->adjustSize();
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
