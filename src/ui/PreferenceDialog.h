#pragma once

#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <memory>

class ConfigManager;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class PreferenceDialog;
}

// Edits the main window's settings in place: OK writes and saves them, "Reset to default" restores the defaults on
// disk at once, and backing out puts back the file as it was when the dialog opened.
class PreferenceDialog : public QDialog
{
    Q_OBJECT

public:
    PreferenceDialog(ConfigManager &config, QWidget *parent);
    ~PreferenceDialog() override;

    // Cancel, Escape and the window's close button all end here, so each of them undoes a reset.
    void reject() override;

private slots:
    void colorDialog(int index);
    void onAccepted();
    void onReset();

private:
    void ui_init();
    void ui_setWidget();
    void ui_connect();
    void ui_shortcut();
    void loadColor();
    void chooseFolder();
    void showColor(int index);

    // A setting as the form holds it: where it goes, the field that edits it and the field's label.
    struct Setting
    {
        QString section;
        QString key;
        QString value;
        QLineEdit *edit;
        QLabel *label;
    };
    QList<Setting> editedSettings() const;
    // Tells the user about the first value the file cannot hold; false when there is one.
    bool checkStorable(const QList<Setting> &settings);
    // Tells the user when the public key field holds something that is not a key; false then.
    bool checkPublicKey();
    void store(const QList<Setting> &settings);

    // The keys of section "color", in the order of the dialog's rows and m_colors.
    static const QStringList COLOR_KEYS;

    std::unique_ptr<Ui::PreferenceDialog> ui;
    ConfigManager &m_config;
    QList<QPushButton *> m_colorButtons;
    QList<QColor> m_colors;
    QByteArray m_configBackup;
    bool m_resetDone = false;
};
