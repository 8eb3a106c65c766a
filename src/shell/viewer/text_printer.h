// Printing plain text files: the print dialog behind an interface, and the page layout.
#pragma once

#include <QString>
#include <memory>

class QPrinter;
class QWidget;

namespace komavil {

// Characters that fill the printable width of a page.
inline constexpr int print_columns = 85;

class PrintSetup {
public:
    virtual ~PrintSetup() = default;
    // Lets the user choose the printer and its options; false when the user cancelled.
    virtual bool choose(QPrinter& printer, QWidget* parent) = 0;
};

// The standard print dialog.
std::unique_ptr<PrintSetup> make_print_dialog_setup();

// Lays `text` out on `printer` in a fixed-pitch font sized so that print_columns characters
// fill the printable width; longer lines go on over the next lines. False when the printer
// could not be opened.
bool print_plain_text(QPrinter& printer, const QString& text);

enum class PrintResult { printed, cancelled, failed };

// Portrait, the print dialog, then the text under the document name `title`.
PrintResult print_text(PrintSetup& setup, QWidget* parent, const QString& title,
                       const QString& text);

} // namespace komavil
