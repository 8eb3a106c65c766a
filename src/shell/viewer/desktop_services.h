// The desktop services with their parts exchangeable, for tests and benchmarks.
#pragma once

#include "shell/viewer/reduction_runner.h"
#include "shell/viewer/shell_services.h"
#include "shell/viewer/text_printer.h"
#include "shell/viewer/viewer_dialogs.h"

#include <QString>
#include <functional>
#include <memory>

namespace komavil {

struct DesktopParts {
    std::unique_ptr<ViewerDialogs> dialogs;  // default: Qt's dialogs
    std::unique_ptr<PrintSetup> print_setup; // default: the print dialog
    std::unique_ptr<ReductionRunner> runner; // default: the run window
    // The reduction program's path, empty when not found. Default: next to the running
    // executable, then on PATH.
    std::function<QString()> locate_program;
};

std::unique_ptr<ShellServices> make_desktop_services(QWidget* main_window, Messages& messages,
                                                     DesktopParts parts);

// The user manual as Markdown, from the program's resources; empty when missing.
QString manual_text();

} // namespace komavil
