// The About box.
#pragma once

class QWidget;
class QDialog;

namespace komavil {

// The About box with the version text filled in, not yet shown.
QDialog* create_about_dialog(QWidget* parent);

// Shows the About box and returns when OK closes it.
void show_about_dialog(QWidget* parent);

} // namespace komavil
