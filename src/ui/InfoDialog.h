#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Modal message boxes that carry the program's own icons in place of the platform's.
class InfoDialog
{
public:
    InfoDialog() = delete;

    static void information(QWidget *parent, const QString &title, const QString &text);
    static void warning(QWidget *parent, const QString &title, const QString &text);
    static void show(QWidget *parent, const QString &title, const QString &text, const QString &iconPath);
    // True only when the user pressed Ok; the text may carry HTML markup.
    static bool confirm(QWidget *parent, const QString &title, const QString &text);

private:
    static void setIcon(QMessageBox &box, const QString &iconPath);
};
