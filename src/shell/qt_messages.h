// The message boxes of the desktop: modal, one OK button.
#pragma once

#include "support/io_messages.h"

class QWidget;

namespace komavil {

class QtMessages : public Messages {
public:
    explicit QtMessages(QWidget* parent = nullptr) : parent_(parent) {}
    void error_message(std::string_view message) override;
    void info_message(std::string_view message) override;

private:
    QWidget* parent_;
};

} // namespace komavil
