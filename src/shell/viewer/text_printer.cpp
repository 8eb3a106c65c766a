/*
 * Prints plain text on a QPrinter. print_text sets portrait, a document name and margins of at
 * least 15 mm, lets a PrintSetup (normally the standard print dialog) choose the printer, enforces
 * those margins again, then calls print_plain_text. That function sizes a fixed-pitch font so
 * print_columns characters span the printable width, and normalises line ends. It then expands
 * tabs and draws each line in print_columns-wide pieces from the top down, starting a new page
 * when the next piece would not fit.
 */
#include "shell/viewer/text_printer.h"

#include "shell/viewer/fixed_font.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>
#include <algorithm>

namespace komavil {

namespace {
class PrintDialogSetup : public PrintSetup {
public:
    bool choose(QPrinter& printer, QWidget* parent) override {
        QPrintDialog dialog(&printer, parent);
        return dialog.exec() == QDialog::Accepted;
    }
};

// A fixed-pitch font whose print_columns characters are as wide as `width` on `printer`.
QFont font_for_columns(QPrinter& printer, qreal width) {
    QFont font = fixed_pitch_font();
    font.setPointSizeF(10.0);
    // Measures at 10 pt and scales linearly. If 85 'M's take 4000 device pixels at 10 pt and the
    // page is 6000 wide, the size becomes 15 pt.
    const qreal advance =
        QFontMetricsF(font, &printer).horizontalAdvance(QString(print_columns, QLatin1Char('M')));
    // A zero advance keeps 10 pt rather than dividing by zero.
    if (advance > 0)
        font.setPointSizeF(10.0 * width / advance);
    return font;
}

QString expand_tabs(const QString& line) {
    if (!line.contains(QLatin1Char('\t')))
        return line;
    QString out;
    for (QChar c : line) {
        if (c == QLatin1Char('\t'))
            out += QString(8 - out.size() % 8, QLatin1Char(' '));
        else
            out += c;
    }
    return out;
}
} // namespace

std::unique_ptr<PrintSetup> make_print_dialog_setup() {
    return std::make_unique<PrintDialogSetup>();
}

bool print_plain_text(QPrinter& printer, const QString& text) {
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QFont font = font_for_columns(printer, page.width());
    painter.setFont(font);
    const QFontMetricsF metrics(font, &printer);
    const qreal step = metrics.lineSpacing();

    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Runs after the CRLF replacement; otherwise each CRLF would turn into an extra empty line.
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = normalised.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line end opens no line of its own

    // The painter's origin is the top left corner of the printable area.
    qreal y = 0;
    for (const QString& raw : lines) {
        const QString line = expand_tabs(raw);
        // from == 0 gives an empty line one row of its own. A 200-character line is drawn in
        // pieces starting at 0, 85 and 170.
        for (qsizetype from = 0; from == 0 || from < line.size(); from += print_columns) {
            // y > 0 makes the first line of every page print even when it is taller than the page,
            // so there is no endless run of empty pages.
            if (y + step > page.height() && y > 0) {
                printer.newPage();
                y = 0;
            }
            painter.drawText(QPointF(0, y + metrics.ascent()), line.mid(from, print_columns));
            y += step;
        }
    }
    return painter.end();
}

PrintResult print_text(PrintSetup& setup, QWidget* parent, const QString& title,
                       const QString& text) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(title);
    // A punched or bound page keeps its text clear of the edge.
    constexpr qreal least_margin_mm = 15;
    printer.setPageMargins(
        QMarginsF(least_margin_mm, least_margin_mm, least_margin_mm, least_margin_mm),
        QPageLayout::Millimeter);
    if (!setup.choose(printer, parent))
        return PrintResult::cancelled;
    // Whatever the dialog left, no margin is narrower than that.
    const QMarginsF chosen = printer.pageLayout().margins(QPageLayout::Millimeter);
    printer.setPageMargins(QMarginsF(std::max(chosen.left(), least_margin_mm),
                                     std::max(chosen.top(), least_margin_mm),
                                     std::max(chosen.right(), least_margin_mm),
                                     std::max(chosen.bottom(), least_margin_mm)),
                           QPageLayout::Millimeter);
    return print_plain_text(printer, text) ? PrintResult::printed : PrintResult::failed;
}

} // namespace komavil
