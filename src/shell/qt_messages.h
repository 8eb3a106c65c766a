// The message boxes of the desktop: modal, one OK button, over the window in use.
#pragma once

#include "support/io_messages.h"

class QWidget;

namespace komavil {

// The window a box or dialog asked for now belongs to: the program's active window (the Run
// Summary, when the user works there), else `fallback`, usually the main window.
QWidget* dialog_owner(QWidget* fallback);

class QtMessages : public Messages {
public:
    explicit QtMessages(QWidget* parent = nullptr) : parent_(parent) {}
    void error_message(std::string_view message) override;
    void info_message(std::string_view message) override;

private:
    QWidget* parent_;
};

} // namespace komavil
