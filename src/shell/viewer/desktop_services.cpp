#include "shell/viewer/shell_services.h"

namespace komavil {

namespace {
class DesktopServices : public ShellServices {
public:
    void view_file_with_editor(const std::string&) override {}
    bool run_reduction(const std::string&) override { return false; }
    void print_text_file(const std::string&) override {}
    void show_manual() override {}
};
} // namespace

std::unique_ptr<ShellServices> make_desktop_services(QWidget*, Messages&) {
    return std::make_unique<DesktopServices>();
}

} // namespace komavil
