// Run > Export for Refinement...: the formula and Z that the SHELX instruction file's SFAC and
// UNIT are made from. They belong to the crystal, not to the reduction, so they are kept per
// job in the settings and the job file keeps its layout.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QSettings;
class QString;

namespace komavil {

struct RefinementInput {
    std::string formula; // as typed; empty: a carbon-only placeholder
    std::string z;       // formula units in the cell; empty: not given
};

// Why the input cannot be handed to the reduction program, or empty when it can.
std::string refinement_input_problem(const RefinementInput& input);

// The reduction program's options for the input: --formula=... and --z=... for those given.
std::vector<std::string> refinement_options(const RefinementInput& input);

// What was last given for the job file at `job_path` (absolute), and keeping it.
RefinementInput remembered_refinement_input(QSettings* settings, const QString& job_path);
void remember_refinement_input(QSettings* settings, const QString& job_path,
                               const RefinementInput& input);

class RefinementDialog : public QDialog {
    Q_OBJECT
public:
    RefinementDialog(const RefinementInput& initial, QWidget* parent);
    RefinementInput input() const;
    QLineEdit* formula_field() const { return formula_; }
    QLineEdit* z_field() const { return z_; }
    QLabel* problem_label() const { return problem_; }

    void accept() override; // stays open, saying why, while the input cannot be used

private:
    QLineEdit* formula_;
    QLineEdit* z_;
    QLabel* problem_;
};

// The modal dialog; nothing when the user cancelled.
std::optional<RefinementInput> ask_refinement_input_box(QWidget* parent,
                                                        const RefinementInput& initial);

} // namespace komavil
