// The three directions between the job parameters and the job form: population
// (write_dialog_info), the reactions to the user's edits (evento_fieldchanged,
// evento_pushbutton) and harvesting with validation (read_dialog_info).
#pragma once

#include "job/data_param.h"
#include "job/job_form.h"
#include "support/io_messages.h"
#include "support/string_utilities.h"

#include <array>
#include <optional>
#include <string>

namespace komavil {

class FileDialogs;

// Enables or greys a menu item together with its tool bar button.
class MenuStates {
public:
    virtual ~MenuStates() = default;
    virtual void menu_set_state(int item, bool enabled) = 0;
};

// What the form procedures work on; one for the whole process.
struct FormContext {
    JobParams& p;
    JobForm& form;
    MenuStates& menu;
    Messages& messages;
    FileDialogs& dialogs;
    StringErrorState& string_errors;
    // What was typed in the grid rows that stepping the domain count down has hidden, so
    // that stepping it up again brings it back; forgotten when the form is filled or saved.
    std::array<std::optional<std::string>, nmax + 1> hidden_domains{};
};

// Shows the job parameters in the form. Changes no job parameter.
void write_dialog_info(FormContext& c);

// Reacts to a field change: mensaje.VALUE1 the control left, VALUE2 the control entered
// (both the control's identifier when the user worked a box, list, spin or grid cell).
void evento_fieldchanged(FormContext& c);

// Reacts to a push button: mensaje.VALUE1 the button's identifier.
void evento_pushbutton(FormContext& c);

// Copies the form into the job parameters with the numeric checks. The first failing check
// shows its message and sets exit_code to 1; the parameters read before it keep their new
// values.
void read_dialog_info(FormContext& c);

} // namespace komavil
