#pragma once

#include <QDialog>

#include <memory>

class QMainWindow;

namespace Ui {
class aboutDialog;
}

// The About box: the program's icon beside its name, maker, contact links, version, build date and Qt version.
class aboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit aboutDialog(QMainWindow *parent);
    ~aboutDialog() override;

    // Fills %1 to %7 of the form's text in one pass, so a value holding "%2" is shown as it is.
    static QString fillTemplate(const QString &html, const QString &name, const QString &author,
                                const QString &mail, const QString &website, const QString &version,
                                const QString &buildDate, const QString &qtVersion);

private:
    void ui_init();
    void ui_setText();
    void ui_setPix();
    void ui_connect();

    std::unique_ptr<Ui::aboutDialog> ui;
};
