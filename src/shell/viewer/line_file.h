// A text file read a line at a time: an index of where each line starts, built in one pass
// over the file, and reads of just the lines asked for. The file is never held whole, so a
// result file of any size costs only its index in memory. Opening indexes the first block,
// enough for a screen; the rest is indexed by index_rest or by the first call that needs it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>
#include <vector>

namespace komavil {

// Decodes a text file's bytes: UTF-8, or Latin-1 when they are not valid UTF-8.
QString decode_text(const QByteArray& bytes);

class LineFile {
public:
    // Where a text was found: its line and its first and past-the-end columns, counted in the
    // characters of the decoded line.
    struct Match {
        int line = 0;
        int begin = 0;
        int end = 0;
    };

    // Opens `path` and indexes its first block; false with `error` set when it cannot be read.
    bool open(const QString& path, QString* error);
    // Indexes the rest of the file. A read error ends the file where it happened.
    void index_rest();
    bool indexed() const { return indexed_; }

    QString path() const { return file_.fileName(); }
    qint64 size();
    // Lines as an editor counts them: a final line end starts one more, empty line.
    int line_count();
    // The lines indexed so far: all of them once the file is indexed.
    int indexed_lines() const { return static_cast<int>(starts_.size()) - 1; }
    // Bytes in the longest line indexed so far, its end included: the widest a line can be in
    // characters (tabs aside).
    int longest_line() const { return longest_; }

    // Lines `first` to `first + count - 1` (those that exist), decoded, without their ends.
    // A line the file no longer holds (it was cut short meanwhile) reads as empty.
    std::vector<QString> lines(int first, int count);
    QString line(int index);

    // The first occurrence of `text` after `line`/`column`, going on from the top when there
    // is none below: letter case aside unless `match_case`, and with `whole_words` only where
    // no letter or digit joins it on either side.
    std::optional<Match> find(const QString& text, int line, int column, bool match_case = false,
                              bool whole_words = false);

    // Writes an exact copy of the file to `path`, replacing it only once the copy is whole.
    bool copy_to(const QString& path, QString* error);

    // The whole file decoded (for printing).
    QString whole_text();

private:
    bool index_block(QString* error);
    void end_index();
    void note_longest(std::size_t from);
    QByteArray read_range(qint64 from, qint64 to);
    qint64 offset_of(int line, int column);
    int line_at(qint64 offset);
    std::optional<Match> find_ascii(const QByteArray& needle, qint64 from, qint64 to);
    std::optional<Match> find_decoded(const QString& text, int line, int column, int last_line);
    std::optional<Match> find_any_case(const QString& text, int line, int column);
    Match match_at(qint64 offset, int length);

    QFile file_;
    // The offset at which each line starts; once the whole file is indexed, then its size.
    std::vector<qint64> starts_;
    int longest_ = 0;
    qint64 scanned_ = 0;    // the bytes indexed so far
    bool after_cr_ = false; // they end in "\r", which may start a "\r\n"
    bool indexed_ = false;
};

} // namespace komavil
