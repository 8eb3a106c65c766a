/*
 * Builds the About box from its Designer form, with the program icon scaled to fit 64 by 64 pixels
 * and the version text in blue. create_about_dialog returns it unshown and parented to `parent`;
 * show_about_dialog runs it modally, then deletes it.
 */
#include "shell/about_dialog.h"

#include "job/data_param.h"
#include "ui_about.h"

#include <QDialog>
#include <QPalette>
#include <QPixmap>

namespace komavil {

QDialog* create_about_dialog(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    Ui::AboutUi ui;
    ui.setupUi(dialog);
    ui.ID_IMG_About->setPixmap(QPixmap(QStringLiteral(":/icons/komavil.png"))
                                   .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    QPalette blue = ui.ID_Lver->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    ui.ID_Lver->setPalette(blue);
    ui.ID_Lver->setText(QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
    return dialog;
}

void show_about_dialog(QWidget* parent) {
    QDialog* dialog = create_about_dialog(parent);
    dialog->exec();
    delete dialog;
}

} // namespace komavil
