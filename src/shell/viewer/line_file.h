// A text file read a line at a time: an index of where each line starts, built in one pass
// over the file, and reads of just the lines asked for. The file is never held whole, so a
// result file of any size opens at once and costs only its index in memory.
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

    // Indexes `path`; false with `error` set when it cannot be read.
    bool open(const QString& path, QString* error);

    QString path() const { return file_.fileName(); }
    qint64 size() const { return starts_.empty() ? 0 : starts_.back(); }
    // Lines as an editor counts them: a final line end starts one more, empty line.
    int line_count() const { return static_cast<int>(starts_.size()) - 1; }
    // Bytes in the longest line, its end included: the widest a line can be in characters
    // (tabs aside).
    int longest_line() const { return longest_; }

    // Lines `first` to `first + count - 1` (those that exist), decoded, without their ends.
    // A line the file no longer holds (it was cut short meanwhile) reads as empty.
    std::vector<QString> lines(int first, int count);
    QString line(int index);

    // The first occurrence of `text`, letter case aside, after `line`/`column`, going on
    // from the top when there is none below.
    std::optional<Match> find(const QString& text, int line, int column);

    // Writes an exact copy of the file to `path`, replacing it only once the copy is whole.
    bool copy_to(const QString& path, QString* error);

    // The whole file decoded (for printing).
    QString whole_text();

private:
    QByteArray read_range(qint64 from, qint64 to);
    qint64 offset_of(int line, int column);
    int line_at(qint64 offset) const;
    std::optional<Match> find_ascii(const QByteArray& needle, qint64 from, qint64 to);
    std::optional<Match> find_decoded(const QString& text, int line, int column, int last_line);
    Match match_at(qint64 offset, int length);

    QFile file_;
    // The offset at which each line starts, then the file's size.
    std::vector<qint64> starts_;
    int longest_ = 0;
};

} // namespace komavil
