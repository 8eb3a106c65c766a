// The job form addressed by control identifier, so that the form procedures read like the
// steps they carry out. Putting a value never counts as a user's edit: no field-change
// signal leaves a put.
#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;
class QTableWidget;

namespace komavil {

// Control states: a field or a grid cell can be disabled or enabled; a grid cell can also be
// shown but not editable.
inline constexpr int Disabled = 0;
inline constexpr int Enabled = 1;
inline constexpr int DialogReadOnly = 2;

// Identifier of a job form control by its object name, 0 when it is none.
int form_control_id(const QString& object_name);

class JobForm {
public:
    // Builds the job form's widgets from its resource, unparented.
    static QWidget* create_widget();

    // Addresses the form `root` (created by create_widget); it must outlive this object.
    explicit JobForm(QWidget* root);

    QWidget* widget() const { return root_; }
    // Confirms what is still being typed into the domain spin or a grid cell, as leaving the
    // control would (the cell's editor closes); the change signals go out as for the user's
    // own confirmation.
    void commit_pending_edits();
    // The control with identifier id; nullptr when the form has none.
    QWidget* control(int id) const;
    // Identifier of the form control that w is or lies inside, 0 when none.
    int id_of(const QWidget* w) const;

    void put_string(int id, const std::string& text);
    std::string get_string(int id) const;

    // Real-number fields show the text they are given already formatted; reading one gives no
    // value unless it holds one finite number (blanks around it allowed).
    void put_real_text(int id, const std::string& formatted);
    std::optional<float> get_real(int id) const;

    void put_integer(int id, int value);
    int get_integer(int id) const;

    void put_checkbox(int id, bool checked);
    bool get_checkbox(int id) const;

    // Lists: entries count from 1; 0 selects none (and a number outside the list does too).
    void put_option(int id, int entry);
    int get_menu(int id) const;

    void field_state(int id, int state);
    bool is_enabled(int id) const;

    // The domain grid (one column); rows and columns count from 1.
    void grid_rows(int id, int rows);
    int grid_row_count(int id) const;
    void grid_delete_rows(int id, int row, int count);
    void grid_label_row(int id, int row, const std::string& label);
    std::string grid_row_label(int id, int row) const;
    void grid_state_cell(int id, int column, int row, int state);
    int grid_cell_state(int id, int column, int row) const;
    void grid_put_cell_string(int id, int column, int row, const std::string& text);
    std::string grid_get_cell_string(int id, int column, int row) const;

private:
    QTableWidget* grid(int id) const;
    // The file or its layout was put: the reflection preview looks again.
    void preview_changed();

    QWidget* root_;
};

} // namespace komavil
