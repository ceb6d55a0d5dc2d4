/*
 * Shows the settings of m_config in a form and writes them back when the user presses OK.
 * ui_setWidget fills the fields, both at the start and after a reset; onAccepted collects them
 * with editedSettings, checks them, then stores and saves them. A reset changes the file before OK
 * is pressed, so the constructor keeps the file's bytes and reject writes them back if m_resetDone
 * is set. Colours are edited in m_colors, which shares its index with COLOR_KEYS and
 * m_colorButtons.
 */
#include "PreferenceDialog.h"

#include "ConfigManager.h"
#include "Debug.h"
#include "InfoDialog.h"
#include "Minisign.h"

#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>

#include "ui_PreferenceDialog.h"

const QStringList PreferenceDialog::COLOR_KEYS = {QStringLiteral("base"), QStringLiteral("equal"),
                                                  QStringLiteral("down"), QStringLiteral("up")};

namespace {
const QString COLOR = QStringLiteral("color");
const QString LOCALCONFIG = QStringLiteral("localconfig");
const QString WEBCONFIG = QStringLiteral("webconfig");
const QString DOWNLOAD_FOLDER = QStringLiteral("downloadFolder");
const QString BASE_URL = QStringLiteral("baseURL");
const QString CSV_PATH = QStringLiteral("csvPath");
const QString CSV_SEPARATOR = QStringLiteral("csvSeparator");
const QString SOFT_PATH = QStringLiteral("softPath");
const QString PUBLIC_KEY = QStringLiteral("publicKey");
} // namespace

// The configuration is held by reference and must outlive the dialog.
PreferenceDialog::PreferenceDialog(ConfigManager &config, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::PreferenceDialog>())
    , m_config(config)
{
    ui->setupUi(this);

    // The file as it was before any reset, to put back if the user backs out.
    QFile file(m_config.filePath());
    // If the file cannot be read the backup stays empty, and reject then leaves the file alone.
    if (file.open(QIODevice::ReadOnly))
        m_configBackup = file.readAll();

    ui_init();
}

// Defined here because the unique_ptr needs the complete Ui::PreferenceDialog to delete it, and
// the header only declares that class.
PreferenceDialog::~PreferenceDialog() = default;

void PreferenceDialog::ui_init()
{
    setFixedSize(400, 520);
    // Has to be filled before the calls below, which reach the buttons through it. The position
    // links button and key: colorButton_1 edits "equal", colorButton_3 edits "up".
    m_colorButtons = {ui->colorButton_0, ui->colorButton_1, ui->colorButton_2, ui->colorButton_3};
    ui_setWidget();
    ui_connect();
    ui_shortcut();
}

void PreferenceDialog::loadColor()
{
    // This runs again after a reset; without the clear the list would grow to eight colours and
    // run past the four buttons.
    m_colors.clear();
    for (const QString &key : COLOR_KEYS)
        m_colors.append(QColor::fromString(m_config.getParameter(COLOR, key)));
}

void PreferenceDialog::showColor(int index)
{
    m_colorButtons.at(index)->setStyleSheet(QStringLiteral("background-color: %1").arg(m_colors.at(index).name()));
}

void PreferenceDialog::ui_setWidget()
{
    loadColor();
    for (int index = 0; index < m_colors.size(); ++index)
        showColor(index);

    QString folder = m_config.getParameter(LOCALCONFIG, DOWNLOAD_FOLDER);
    // Only the leading character is replaced: ~/Downloads becomes the home path followed by
    // /Downloads. The field then holds the full path, and that is what OK stores.
    if (folder.startsWith(QLatin1Char('~')))
        folder.replace(0, 1, QDir::homePath());
    ui->lineEdit_downloadFolder->setText(folder);

    ui->lineEdit_baseURL->setText(m_config.getParameter(WEBCONFIG, BASE_URL));
    ui->lineEdit_csvPath->setText(m_config.getParameter(WEBCONFIG, CSV_PATH));
    ui->lineEdit_csvSeparator->setText(m_config.getParameter(WEBCONFIG, CSV_SEPARATOR));
    ui->lineEdit_softPath->setText(m_config.getParameter(WEBCONFIG, SOFT_PATH));
    ui->lineEdit_publicKey->setText(m_config.getParameter(WEBCONFIG, PUBLIC_KEY));
}

void PreferenceDialog::ui_connect()
{
    for (int index = 0; index < m_colorButtons.size(); ++index)
        connect(m_colorButtons.at(index), &QPushButton::clicked, this, [this, index] { colorDialog(index); });
    connect(ui->browseButton, &QPushButton::clicked, this, &PreferenceDialog::chooseFolder);
    connect(ui->resetButton, &QPushButton::clicked, this, &PreferenceDialog::onReset);
    // The form routes only the box's rejected signal, to reject(), where backing out is handled; OK
    // ends here alone, so the dialog closes only once the settings are saved.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &PreferenceDialog::onAccepted);
}

void PreferenceDialog::ui_shortcut()
{
    // Closes as accepted without writing anything: the window reloads with the settings it already has.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    // The shortcut works whichever field of the dialog has the focus. On macOS Qt takes CTRL as
    // the Command key.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QDialog::accept);
}

void PreferenceDialog::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Download Folder"),
                                                             ui->lineEdit_downloadFolder->text(),
                                                             QFileDialog::ShowDirsOnly);
    // The result is empty when the user cancels, and the field then keeps its text.
    if (!folder.isEmpty())
        ui->lineEdit_downloadFolder->setText(folder);
}

// Changes m_colors and the button; the configuration gets the colour when OK is pressed.
// Cancelling returns an invalid colour, which changes nothing.
void PreferenceDialog::colorDialog(int index)
{
    const QColor chosen = QColorDialog::getColor(m_colors.at(index), this, tr("Choisissez une couleur"));
    if (!chosen.isValid())
        return;
    // Stored as #rrggbb, so any transparency is dropped.
    m_colors[index] = QColor::fromString(chosen.name());
    showColor(index);
}

void PreferenceDialog::onReset()
{
    if (!m_config.restoreDefault()) {
        InfoDialog::warning(this, tr("Error"), tr("Failed to restore default configuration."));
        return;
    }
    // Tells reject that the file now differs from the backup. It is set only after a successful
    // restore, so a failed one leaves the form and the flag as they were.
    m_resetDone = true;
    // Fills the form from the restored configuration, replacing edits that were not saved yet.
    ui_setWidget();
    InfoDialog::information(this, tr("Success"), tr("Default configuration restored."));
}

QList<PreferenceDialog::Setting> PreferenceDialog::editedSettings() const
{
    QList<Setting> settings;
    // Colours have no text field, hence the two null pointers; checkStorable passes over such
    // settings.
    for (int index = 0; index < m_colors.size(); ++index)
        settings.append({COLOR, COLOR_KEYS.at(index), m_colors.at(index).name(), nullptr, nullptr});
    settings.append({LOCALCONFIG, DOWNLOAD_FOLDER, ui->lineEdit_downloadFolder->text(), ui->lineEdit_downloadFolder,
                     ui->label_downloadFolder});
    settings.append({WEBCONFIG, BASE_URL, ui->lineEdit_baseURL->text(), ui->lineEdit_baseURL, ui->label_baseURL});
    settings.append({WEBCONFIG, CSV_PATH, ui->lineEdit_csvPath->text(), ui->lineEdit_csvPath, ui->label_csvPath});
    settings.append({WEBCONFIG, CSV_SEPARATOR, ui->lineEdit_csvSeparator->text(), ui->lineEdit_csvSeparator,
                     ui->label_csvSeparator});
    settings.append({WEBCONFIG, SOFT_PATH, ui->lineEdit_softPath->text(), ui->lineEdit_softPath, ui->label_softPath});
    // Trimmed in the same way as in checkPublicKey, so the text that was checked is the text that
    // is stored.
    settings.append({WEBCONFIG, PUBLIC_KEY, ui->lineEdit_publicKey->text().trimmed(), ui->lineEdit_publicKey,
                     ui->label_publicKey});
    return settings;
}

bool PreferenceDialog::checkStorable(const QList<Setting> &settings)
{
    for (const Setting &setting : settings) {
        // Gives the position of the offending character, or a negative number when the value can
        // be stored.
        const qsizetype at = ConfigManager::unstorableAt(setting.value);
        if (at < 0 || !setting.edit)
            continue;
        // A pasted control character does not show in the field: the message names it.
        const QString code =
            QStringLiteral("U+%1").arg(uint(setting.value.at(at).unicode()), 4, 16, QLatin1Char('0')).toUpper();
        // The code is padded to four hexadecimal digits: character 27 would be shown as U+001B.
        InfoDialog::warning(this, tr("Error"),
                            tr("%1 holds a character that cannot be saved (%2). Remove it and try again.")
                                .arg(setting.label->text(), code));
        setting.edit->setFocus();
        // Puts the cursor at the reported position, since the user may not be able to see the
        // character there.
        setting.edit->setCursorPosition(int(at));
        return false;
    }
    return true;
}

bool PreferenceDialog::checkPublicKey()
{
    const QString key = ui->lineEdit_publicKey->text().trimmed();
    QString reason;
    // An empty field is accepted without parsing. Otherwise the text has to decode to a key, and
    // reason says why it did not.
    if (key.isEmpty() || MinisignKey::fromBase64(key, &reason))
        return true;
    InfoDialog::warning(this, tr("Error"),
                        tr("The public key is not a minisign public key: %1.").arg(reason));
    ui->lineEdit_publicKey->setFocus();
    return false;
}

// Changes the values held by m_config; writing the file is left to save(). onAccepted uses it a
// second time to take the changes back.
void PreferenceDialog::store(const QList<Setting> &settings)
{
    for (const Setting &setting : settings)
        m_config.setParameter(setting.section, setting.key, setting.value);
}

void PreferenceDialog::onAccepted()
{
    Debug(2) << "PreferenceDialog:Accepted";

    const QList<Setting> edited = editedSettings();
    // Returning without accept() keeps the dialog open with the input intact, so the user can
    // correct it.
    if (!checkStorable(edited) || !checkPublicKey())
        return;
    // Copied for its sections and keys; the loop then swaps in the current values. This must
    // happen before store(edited), or the new values would be read back as the old ones.
    QList<Setting> previous = edited;
    for (Setting &setting : previous)
        setting.value = m_config.getParameter(setting.section, setting.key);

    store(edited);
    if (!m_config.save()) {
        // The store goes on matching the file, and the user can mend the cause and press OK again.
        store(previous);
        InfoDialog::warning(this, tr("Error"),
                            tr("Failed to save configuration file — check that it isn't read-only."));
        return;
    }
    m_config.print();
    accept();
}

void PreferenceDialog::reject()
{
    Debug(2) << "PreferenceDialog:Rejected";

    if (m_resetDone && !m_configBackup.isEmpty()) {
        // Written whole or not at all: a half-written restore would lose the settings the reset was meant to keep.
        QSaveFile file(m_config.filePath());
        // The steps run in this order and stop at the first failure. QSaveFile replaces the real
        // file only in commit(), and the byte count makes sure that the whole backup was written.
        if (file.open(QIODevice::WriteOnly) && file.write(m_configBackup) == m_configBackup.size()
            && file.commit()) {
            m_resetDone = false;
            // Only after the commit does the file hold the old settings again, so that is when the
            // configuration in memory is read anew.
            m_config.reloadFromDisk();
            Debug(2) << "PreferenceDialog: reset was cancelled, original configuration restored";
        }
    }

    // The dialog closes whether or not there was something to restore.
    QDialog::reject();
}
