/*
 * Checks the formula and Z typed for a refinement export, turns them into the reduction program's
 * options, and keeps them per job file in the settings. The checked, passed-on and stored values
 * are trimmed copies, while input() returns the fields' text as typed. RefinementDialog::accept
 * runs refinement_input_problem, so OK cannot close the dialog on input it rejects.
 * ask_refinement_input_box wraps the dialog as a modal call that returns nothing on cancel.
 */
#include "shell/refinement_dialog.h"

#include "support/chemical_formula.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <vector>

namespace komavil {

namespace {

// Strips spaces and tabs at the two ends only; a string of nothing else gives empty. Example: "
// C6 H6\t" gives "C6 H6".
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// One settings key per job file: a path holds the separators that QSettings takes for groups.
QString settings_key(const QString& job_path) {
    // The key is the SHA-1 hex of the path's UTF-8 bytes under one "refinement/" group, so the
    // path's own separators never reach QSettings.
    return QStringLiteral("refinement/") +
           QString::fromLatin1(
               QCryptographicHash::hash(job_path.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

std::string refinement_input_problem(const RefinementInput& input) {
    const std::string formula = trimmed(input.formula), z = trimmed(input.z);
    std::string why;
    // An empty formula is allowed and is not parsed; parse_formula fills `why` when it fails.
    if (!formula.empty() && !parse_formula(formula, why))
        return "The formula cannot be used: " + why + ".";
    if (!z.empty()) {
        double v = 0;
        const auto res = std::from_chars(z.data(), z.data() + z.size(), v);
        // The whole trimmed text must parse, to a finite value above zero. "4" and "2.5" pass,
        // while "4x", "0" and "-2" fail; !(v > 0) also rejects NaN, and isfinite rejects infinity.
        if (res.ec != std::errc() || res.ptr != z.data() + z.size() || !(v > 0) ||
            !std::isfinite(v))
            return "Z must be a positive number of formula units in the cell (\"4\"), not \"" + z +
                   "\".";
    }
    return {};
}

std::vector<std::string> refinement_options(const RefinementInput& input) {
    // As --name=value: a value is never taken for an option of its own.
    std::vector<std::string> options;
    if (const std::string f = trimmed(input.formula); !f.empty())
        options.push_back("--formula=" + f);
    if (const std::string z = trimmed(input.z); !z.empty())
        options.push_back("--z=" + z);
    return options;
}

// Gives empty input when there is no store, no path or no matching entry, so the dialog then
// starts blank.
RefinementInput remembered_refinement_input(QSettings* settings, const QString& job_path) {
    if (!settings || job_path.isEmpty())
        return {};
    const QStringList v = settings->value(settings_key(job_path)).toStringList();
    // The path is kept beside the values, so that a clash of keys cannot hand one job another's.
    if (v.size() != 3 || v[0] != job_path)
        return {};
    return {v[1].toStdString(), v[2].toStdString()};
}

void remember_refinement_input(QSettings* settings, const QString& job_path,
                               const RefinementInput& input) {
    if (!settings || job_path.isEmpty())
        return;
    // Stores the path first and then the trimmed values, as the three-item list that
    // remembered_refinement_input checks for.
    settings->setValue(settings_key(job_path),
                       QStringList{job_path, QString::fromStdString(trimmed(input.formula)),
                                   QString::fromStdString(trimmed(input.z))});
}

RefinementDialog::RefinementDialog(const RefinementInput& initial, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Export for Refinement"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        tr("The job is run and its SHELX files (NAME-shelx.ins and NAME-shelx.hkl) are written "
           "with the crystal's formula and Z. Either may be left empty: the instruction file then "
           "holds a carbon-only placeholder, or the group's own Z."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    formula_ = new QLineEdit(QString::fromStdString(initial.formula), this);
    formula_->setPlaceholderText(QStringLiteral("C12 H10 N2 O4"));
    z_ = new QLineEdit(QString::fromStdString(initial.z), this);
    z_->setPlaceholderText(QStringLiteral("4"));
    form->addRow(tr("&Formula:"), formula_);
    form->addRow(tr("&Z:"), z_);
    layout->addLayout(form);
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00020"));
    problem_->hide();
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("&Run and Export"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    formula_->setFocus();
}

RefinementInput RefinementDialog::input() const {
    return {formula_->text().toStdString(), z_->text().toStdString()};
}

// On a problem the reason goes into the red label and the dialog stays open for the user to
// correct the fields.
void RefinementDialog::accept() {
    const std::string problem = refinement_input_problem(input());
    if (!problem.empty()) {
        problem_->setText(QString::fromStdString(problem));
        problem_->show();
        return;
    }
    QDialog::accept();
}

std::optional<RefinementInput> ask_refinement_input_box(QWidget* parent,
                                                        const RefinementInput& initial) {
    RefinementDialog dialog(initial, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // This is the raw field text; refinement_options and remember_refinement_input do the
    // trimming.
    return dialog.input();
}

} // namespace komavil
