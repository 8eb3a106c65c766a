/*
 * Paints and navigates a read-only text view over a LineFile, reading from it only the lines on
 * screen at each paint. The vertical scroll bar's value is the first shown line and the horizontal
 * one's is the first shown character cell, so both ranges come from the indexed line count and
 * from widest_. Opening indexes only a first block. The first paint queues index_whole_file, and
 * any key, click, drag, go-to or find indexes the rest at once before it uses line counts. Cursor
 * and anchor are Positions in decoded characters, turned into screen cells with tabs laid out
 * whenever the code paints or scrolls.
 */
#include "shell/viewer/large_file_view.h"

#include "shell/viewer/fixed_font.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace komavil {

namespace {
// Tab stops fall on every eighth cell; cell_of, column_at_cell and expand_tabs all use this value,
// so painted text, selection bands and click positions agree.
constexpr int tab_width = 8;
constexpr int margin = 4; // pixels left of the text, as an editor leaves

// The screen cell at which the character `column` of `line` starts, tabs laid out.
int cell_of(const QString& line, int column) {
    // A column past the line's end counts as the end, so a cursor beyond a shorter line still gets
    // a cell.
    column = std::min<int>(column, static_cast<int>(line.size()));
    int cell = 0;
    for (int i = 0; i < column; ++i)
        cell = line[i] == QLatin1Char('\t') ? (cell / tab_width + 1) * tab_width : cell + 1;
    return cell;
}

// The column nearest to the screen cell boundary `cell`.
int column_at_cell(const QString& line, int cell) {
    int at = 0;
    for (int i = 0; i < line.size(); ++i) {
        const int next = line[i] == QLatin1Char('\t') ? (at / tab_width + 1) * tab_width : at + 1;
        if (cell < next)
            return cell - at <= next - cell ? i : i + 1;
        at = next;
    }
    // A cell at or past the laid-out end maps to the line's end.
    return static_cast<int>(line.size());
}

// Replaces each tab with spaces up to the next stop, so the painted string has one character per
// cell; shown.size() is the cell reached so far.
QString expand_tabs(const QString& line) {
    if (!line.contains(QLatin1Char('\t')))
        return line;
    QString shown;
    for (const QChar c : line) {
        if (c == QLatin1Char('\t'))
            shown += QString(tab_width - shown.size() % tab_width, QLatin1Char(' '));
        else
            shown += c;
    }
    return shown;
}
} // namespace

LargeFileView::LargeFileView(QWidget* parent) : QAbstractScrollArea(parent) {
    // All cell arithmetic takes every character as one char_width wide, which needs a fixed-pitch
    // font.
    setFont(fixed_pitch_font());
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

bool LargeFileView::open(const QString& path, QString* error) {
    if (!file_.open(path, error))
        return false;
    cursor_ = anchor_ = {};
    // Only the first block is indexed at this point, so widest_ and the scroll ranges are
    // provisional until index_whole_file runs.
    widest_ = file_.longest_line();
    whole_ = false;
    update_scroll_ranges();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    // Listeners hear of the reset cursor even when it was already at the top.
    emit cursor_moved();
    return true;
}

// Fractional: a whole number of pixels would drift from the glyphs along a long line.
qreal LargeFileView::char_width() const {
    // At least 1, because the scroll and click arithmetic divides by it.
    return std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
}

int LargeFileView::line_height() const {
    // At least 1, because viewport heights and pointer y coordinates are divided by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int LargeFileView::first_visible_line() const {
    return verticalScrollBar()->value();
}

int LargeFileView::visible_lines() const {
    // Counts whole lines only, at least one; the partly shown bottom line is painted but not
    // counted.
    return std::max(1, viewport()->height() / line_height());
}

// The first screen shows before the whole file is indexed; the rest follows right after it, or
// at once when something needs it, so that nothing ever acts on a part of the file.
void LargeFileView::index_whole_file() {
    if (whole_)
        return;
    file_.index_rest();
    whole_ = true;
    // paintEvent may already have widened widest_ for tabs beyond the byte length, so widest_ only
    // grows here.
    widest_ = std::max(widest_, file_.longest_line());
    update_scroll_ranges();
}

void LargeFileView::update_scroll_ranges() {
    const int lines = visible_lines();
    // The top value leaves one screen of lines below it: 100 lines with 30 on screen give 0 to 70.
    verticalScrollBar()->setRange(0, std::max(0, file_.indexed_lines() - lines));
    verticalScrollBar()->setPageStep(lines);
    verticalScrollBar()->setSingleStep(1);
    const int cells = std::max(1, static_cast<int>((viewport()->width() - margin) / char_width()));
    // One extra cell leaves room for the cursor or a selection past the end of the widest line:
    // widest 120 with 80 cells on screen gives 0 to 41.
    horizontalScrollBar()->setRange(0, std::max(0, widest_ + 1 - cells));
    horizontalScrollBar()->setPageStep(cells);
    horizontalScrollBar()->setSingleStep(1);
}

void LargeFileView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_ranges();
}

// Painting reads the scroll bar values itself, so scrolling needs only a repaint rather than a
// shift of the viewport's pixels.
void LargeFileView::scrollContentsBy(int, int) {
    viewport()->update();
}

// The cursor shows only while the view has the keyboard.
void LargeFileView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LargeFileView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LargeFileView::paintEvent(QPaintEvent*) {
    // The call is deferred so that the first screen shows before the rest of a large file is
    // indexed; extra queued calls return at once once whole_ is set.
    if (!whole_)
        QTimer::singleShot(0, this, &LargeFileView::index_whole_file);
    QPainter painter(viewport());
    const int height = line_height();
    const qreal width = char_width();
    const int ascent = fontMetrics().ascent();
    const int first = first_visible_line();
    const int first_cell = horizontalScrollBar()->value();
    // Two extra cells cover the partly shown cells at either edge.
    const int cells = static_cast<int>(viewport()->width() / width) + 2;
    // The selection runs from the smaller end to the larger, whichever of them holds the cursor.
    const Position from = std::min(cursor_, anchor_);
    const Position to = std::max(cursor_, anchor_);
    const QPalette& colours = palette();
    // One line past the screen covers the partly shown bottom line.
    const std::vector<QString> texts = file_.lines(first, visible_lines() + 1);
    int widest = widest_;
    for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
        const int line = first + i;
        const int top = i * height;
        const QString& text = texts[static_cast<std::size_t>(i)];
        const QString shown = expand_tabs(text);
        widest = std::max(widest, static_cast<int>(shown.size()));
        const QString part = shown.mid(first_cell, cells);
        const int left = margin;
        painter.setPen(colours.color(QPalette::Text));
        painter.drawText(left, top + ascent, part);
        if (from != to && line >= from.line && line <= to.line) {
            // Columns become cells on the raw line, so a tab widens the band just as it widens the
            // text.
            const int begin = line == from.line ? cell_of(text, from.column) : 0;
            // A selection that goes on past the line's end covers one cell for the line end.
            const int end =
                line == to.line ? cell_of(text, to.column) : static_cast<int>(shown.size()) + 1;
            const QRectF band(left + (begin - first_cell) * width, top, (end - begin) * width,
                              height);
            painter.fillRect(band, colours.brush(QPalette::Highlight));
            painter.save();
            // Drawing the same text again, clipped to the band, gives the highlighted text colour
            // only inside the selection.
            painter.setClipRect(band);
            painter.setPen(colours.color(QPalette::HighlightedText));
            painter.drawText(left, top + ascent, part);
            painter.restore();
        }
        // The cursor is a one-pixel bar at the left edge of its cell.
        if (line == cursor_.line && hasFocus()) {
            const qreal x = left + (cell_of(text, cursor_.column) - first_cell) * width;
            painter.fillRect(QRectF(x, top, 1, height), colours.brush(QPalette::Text));
        }
    }
    if (widest > widest_) {
        // A line with tabs is wider than its bytes said.
        widest_ = widest;
        // Since widest_ only grows, the ranges settle once the widest tabbed line has been
        // painted.
        update_scroll_ranges();
    }
}

LargeFileView::Position LargeFileView::position_at(const QPoint& point) {
    // The whole file is indexed first, so the clamp uses the final line count and the scroll
    // ranges cover the whole file.
    index_whole_file();
    const int line =
        std::clamp(first_visible_line() + point.y() / line_height(), 0, file_.line_count() - 1);
    // Gives x in content pixels: the margin is taken off and the cells scrolled out of view are
    // added back.
    const qreal x = point.x() - margin + horizontalScrollBar()->value() * char_width();
    // Rounds to the nearest cell boundary: at 7 pixels a cell, x = 18.2 gives 2.6 cells and so
    // boundary 3; points left of the margin give 0.
    const int cell = std::max(0, static_cast<int>(x / char_width() + 0.5));
    return {line, column_at_cell(file_.line(line), cell)};
}

void LargeFileView::move_cursor(Position to, bool keep_anchor) {
    cursor_ = to;
    // Without keep_anchor the selection collapses onto the cursor.
    if (!keep_anchor)
        anchor_ = to;
    viewport()->update();
    emit cursor_moved();
}

void LargeFileView::ensure_visible(Position at, bool center) {
    index_whole_file();
    QScrollBar* lines = verticalScrollBar();
    const int shown = visible_lines();
    if (center)
        lines->setValue(at.line - shown / 2);
    else if (at.line < lines->value())
        lines->setValue(at.line);
    else if (at.line >= lines->value() + shown)
        lines->setValue(at.line - shown + 1);

    QScrollBar* cells = horizontalScrollBar();
    // Horizontal scrolling works in cells, so tabs before the column count at their laid-out
    // width.
    const int cell = cell_of(file_.line(at.line), at.column);
    if (cell < cells->value())
        cells->setValue(cell);
    else if (cell >= cells->value() + cells->pageStep())
        cells->setValue(cell - cells->pageStep() + 1);
}

void LargeFileView::keyPressEvent(QKeyEvent* event) {
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool whole = event->modifiers() & Qt::ControlModifier;
    // Navigation needs the final last line, so indexing finishes before any key is handled.
    index_whole_file();
    const int last = file_.line_count() - 1;
    Position to = cursor_;
    switch (event->key()) {
    case Qt::Key_Up:
        to.line -= 1;
        break;
    case Qt::Key_Down:
        to.line += 1;
        break;
    case Qt::Key_PageUp:
        to.line -= visible_lines();
        break;
    case Qt::Key_PageDown:
        to.line += visible_lines();
        break;
    case Qt::Key_Left:
        // Left at a line's start moves to the end of the previous line, and Right at a line's end
        // moves to the start of the next.
        if (to.column > 0)
            to.column -= 1;
        else if (to.line > 0)
            to = {to.line - 1, static_cast<int>(file_.line(to.line - 1).size())};
        break;
    case Qt::Key_Right:
        if (to.column < file_.line(to.line).size())
            to.column += 1;
        else if (to.line < last)
            to = {to.line + 1, 0};
        break;
    case Qt::Key_Home:
        // With Ctrl, Home goes to the top of the file and End to the end of its last line.
        to = whole ? Position{} : Position{to.line, 0};
        break;
    case Qt::Key_End:
        if (whole)
            to.line = last;
        to.column = static_cast<int>(file_.line(to.line).size());
        break;
    default:
        // Everything else, typing above all, is not for a read-only view.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Up, Down and the page keys can leave the file or land on a shorter line, so the position is
    // clamped: Down from column 40 onto a 10-character line lands on column 10.
    to.line = std::clamp(to.line, 0, last);
    to.column = std::min(to.column, static_cast<int>(file_.line(to.line).size()));
    // Shift keeps the anchor, which extends the selection.
    move_cursor(to, extend);
    ensure_visible(to, false);
    event->accept();
}

void LargeFileView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A Shift-click extends the selection from the current anchor; a plain click collapses it at
    // the point.
    move_cursor(position_at(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LargeFileView::mouseMoveEvent(QMouseEvent* event) {
    // Moves without the left button held do nothing, so the view follows drags only.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const Position to = position_at(event->position().toPoint());
    // A drag keeps the anchor that the press set, and it scrolls when the pointer goes past the
    // viewport's edge.
    move_cursor(to, true);
    ensure_visible(to, false);
}

void LargeFileView::go_to_line(int line) {
    index_whole_file();
    const Position to{std::clamp(line, 0, file_.line_count() - 1), 0};
    move_cursor(to, false);
    ensure_visible(to, true);
    horizontalScrollBar()->setValue(0);
}

bool LargeFileView::find(const QString& text, bool* wrapped, bool match_case, bool whole_words) {
    index_whole_file();
    // The search starts at the later end of the selection, so a repeated find moves past the
    // current match.
    const Position from = std::max(cursor_, anchor_);
    const auto match = file_.find(text, from.line, from.column, match_case, whole_words);
    if (!match)
        return false;
    if (wrapped)
        *wrapped = Position{match->line, match->end} <= from;
    anchor_ = {match->line, match->begin};
    move_cursor({match->line, match->end}, true);
    // The match's start is centred first, and then its end is scrolled into view without centring,
    // so a long match shows its end too.
    ensure_visible(anchor_, true);
    ensure_visible(cursor_, false);
    return true;
}

QString LargeFileView::selected_text() {
    const Position from = std::min(cursor_, anchor_);
    const Position to = std::max(cursor_, anchor_);
    if (from == to)
        return {};
    // All selected lines are read in one call; LineFile returns them without their ends, so they
    // are joined with '\n' whatever the file's own line ends are.
    const std::vector<QString> texts = file_.lines(from.line, to.line - from.line + 1);
    QString text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int line = from.line + static_cast<int>(i);
        const int begin = line == from.line ? from.column : 0;
        const int end = line == to.line ? to.column : static_cast<int>(texts[i].size());
        if (i > 0)
            text += QLatin1Char('\n');
        text += texts[i].mid(begin, end - begin);
    }
    return text;
}

void LargeFileView::copy() {
    const QString text = selected_text();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

} // namespace komavil
