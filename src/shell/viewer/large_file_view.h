// A read-only view of a text file of any size: only the lines on screen are read and painted.
#pragma once

#include "shell/viewer/line_file.h"

#include <QAbstractScrollArea>
#include <QString>

namespace komavil {

class LargeFileView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // A place in the text: a line and a column, both from 0, the column counted in characters.
    struct Position {
        int line = 0;
        int column = 0;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    explicit LargeFileView(QWidget* parent = nullptr);

    // Indexes `path` and shows its top; false with `error` set when it cannot be read.
    bool open(const QString& path, QString* error);
    LineFile& file() { return file_; }

    Position cursor() const { return cursor_; }
    QString selected_text();
    // The first screen line and how many lines fill the screen.
    int first_visible_line() const;
    int visible_lines() const;

    // Puts the cursor at the start of `line` (from 0) and scrolls it into the middle.
    void go_to_line(int line);
    // Selects the next occurrence of `text` after the cursor, going on from the top (then
    // `wrapped` is set); false when the file does not hold it. Letter case and whole words
    // as LineFile::find takes them.
    bool find(const QString& text, bool* wrapped = nullptr, bool match_case = false,
              bool whole_words = false);
    void copy();

signals:
    void cursor_moved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void update_scroll_ranges();
    void index_whole_file();
    void move_cursor(Position to, bool keep_anchor);
    void ensure_visible(Position at, bool center);
    Position position_at(const QPoint& point);
    qreal char_width() const;
    int line_height() const;

    LineFile file_;
    Position cursor_;
    Position anchor_;    // the other end of the selection; equal to the cursor when none
    int widest_ = 0;     // in character cells, once tabs are laid out
    bool whole_ = false; // the scroll ranges take in the whole file
};

} // namespace komavil
