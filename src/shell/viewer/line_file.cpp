#include "shell/viewer/line_file.h"

#include <QByteArrayView>
#include <QSaveFile>
#include <algorithm>
#include <cstring>

namespace komavil {

namespace {
// The bytes read in one go, while indexing, searching and copying.
constexpr qint64 block_size = 1 << 20;
// Lines decoded in one go by a search that cannot work on the bytes.
constexpr int lines_per_batch = 4096;

bool is_utf8(QByteArrayView bytes) {
    return bytes.isValidUtf8();
}

QString decode_line(QByteArrayView bytes) {
    return is_utf8(bytes) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// A line's bytes without its end: "\n", "\r\n" or a lone "\r".
QByteArrayView without_end(QByteArrayView bytes) {
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    return bytes;
}

unsigned char fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

bool is_letter(char c) {
    return fold(c) >= 'a' && fold(c) <= 'z';
}

// Where `needle`, plain ASCII, first occurs in `haystack`, letter case aside; -1 when nowhere.
// The library's byte scan looks for one byte of the needle, in both cases, and the rest is
// compared only there. That byte is a letter when the needle has one: letters are rare among
// the numbers of a result file, so there are few places to compare.
qsizetype find_folded(QByteArrayView haystack, QByteArrayView needle) {
    const qsizetype n = needle.size();
    if (n == 0 || haystack.size() < n)
        return -1;
    const auto letter = std::find_if(needle.begin(), needle.end(), is_letter);
    const qsizetype anchor = letter == needle.end() ? 0 : letter - needle.begin();
    const auto lower = static_cast<char>(fold(needle[anchor]));
    const auto upper = is_letter(lower) ? static_cast<char>(lower - ('a' - 'A')) : lower;
    const char* const begin = haystack.data();
    const char* const last = begin + haystack.size() - n + anchor; // the last place for it
    const auto matches_at = [&](const char* at) {
        const char* start = at - anchor;
        for (qsizetype i = 0; i < n; ++i)
            if (fold(start[i]) != fold(needle[i]))
                return false;
        return true;
    };
    // The next place of each case, kept while it lies ahead; null once there is none.
    const char* next_lower = begin + anchor;
    const char* next_upper = lower == upper ? nullptr : begin + anchor;
    bool first = true;
    for (const char* p = begin + anchor; p <= last;) {
        const auto len = static_cast<std::size_t>(last - p + 1);
        if (next_lower && (first || next_lower < p))
            next_lower = static_cast<const char*>(std::memchr(p, lower, len));
        if (next_upper && (first || next_upper < p))
            next_upper = static_cast<const char*>(std::memchr(p, upper, len));
        first = false;
        const char* at = next_lower;
        if (next_upper && (!at || next_upper < at))
            at = next_upper;
        if (!at)
            return -1;
        if (matches_at(at))
            return at - anchor - begin;
        p = at + 1;
    }
    return -1;
}
} // namespace

QString decode_text(const QByteArray& bytes) {
    return decode_line(bytes);
}

bool LineFile::open(const QString& path, QString* error) {
    file_.close();
    starts_.clear();
    longest_ = 0;
    scanned_ = 0;
    after_cr_ = false;
    indexed_ = false;
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file_.errorString();
        return false;
    }
    // Result files have lines of some tens of characters: room for that many saves growing the
    // index step by step.
    starts_.reserve(static_cast<std::size_t>(file_.size() / 32 + 2));
    starts_.push_back(0);
    if (!index_block(error)) {
        file_.close();
        starts_.clear();
        return false;
    }
    return true;
}

void LineFile::index_rest() {
    QString error;
    while (!indexed_) {
        if (!index_block(&error))
            end_index(); // what could be read is what there is
    }
}

int LineFile::line_count() {
    index_rest();
    return indexed_lines();
}

qint64 LineFile::size() {
    index_rest();
    return starts_.back();
}

bool LineFile::index_block(QString* error) {
    QByteArray buffer(block_size, Qt::Uninitialized);
    if (!file_.seek(scanned_)) {
        *error = file_.errorString();
        return false;
    }
    const qint64 n = file_.read(buffer.data(), block_size);
    if (n < 0) {
        *error = file_.errorString();
        return false;
    }
    if (n == 0) {
        end_index();
        return true;
    }
    const std::size_t known = starts_.size();
    const qint64 base = scanned_;
    const char* data = buffer.constData();
    const char* p = data;
    const char* const end = data + n;
    if (after_cr_) {
        if (*p == '\n')
            ++p;
        starts_.push_back(base + (p - data));
        after_cr_ = false;
    }
    if (!std::memchr(p, '\r', static_cast<std::size_t>(end - p))) {
        // The common case, Unix line ends only: the library's scan for one byte is fastest.
        while (const void* q = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
            p = static_cast<const char*>(q) + 1;
            starts_.push_back(base + (p - data));
        }
    } else {
        for (; p < end; ++p) {
            if (*p == '\n') {
                starts_.push_back(base + (p - data) + 1);
            } else if (*p == '\r') {
                if (p + 1 == end) {
                    after_cr_ = true; // "\r" or "\r\n": the next block tells
                } else {
                    if (p[1] == '\n')
                        ++p;
                    starts_.push_back(base + (p - data) + 1);
                }
            }
        }
    }
    scanned_ += n;
    note_longest(known);
    return true;
}

void LineFile::end_index() {
    const std::size_t known = starts_.size();
    if (after_cr_)
        starts_.push_back(scanned_);
    starts_.push_back(scanned_); // the end of the last line
    after_cr_ = false;
    indexed_ = true;
    note_longest(known);
}

void LineFile::note_longest(std::size_t from) {
    for (std::size_t i = std::max<std::size_t>(from, 1); i < starts_.size(); ++i)
        longest_ = std::max(
            longest_, static_cast<int>(std::min<qint64>(starts_[i] - starts_[i - 1], 1 << 30)));
}

QByteArray LineFile::read_range(qint64 from, qint64 to) {
    if (to <= from || !file_.seek(from))
        return {};
    return file_.read(to - from);
}

std::vector<QString> LineFile::lines(int first, int count) {
    std::vector<QString> result;
    if (first + count > indexed_lines())
        index_rest();
    first = std::clamp(first, 0, indexed_lines());
    const int last = std::clamp(first + count, first, indexed_lines());
    if (first == last)
        return result;
    result.reserve(static_cast<std::size_t>(last - first));
    const qint64 base = starts_[static_cast<std::size_t>(first)];
    const QByteArray data = read_range(base, starts_[static_cast<std::size_t>(last)]);
    for (int i = first; i < last; ++i) {
        const qint64 from = starts_[static_cast<std::size_t>(i)] - base;
        const qint64 to =
            std::min<qint64>(starts_[static_cast<std::size_t>(i) + 1] - base, data.size());
        if (from >= to)
            result.emplace_back();
        else
            result.push_back(
                decode_line(without_end(QByteArrayView(data).sliced(from, to - from))));
    }
    return result;
}

QString LineFile::line(int index) {
    std::vector<QString> one = lines(index, 1);
    return one.empty() ? QString() : one.front();
}

int LineFile::line_at(qint64 offset) {
    index_rest();
    // The last line whose start is at or before the offset (the end entry excluded).
    const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, offset);
    return static_cast<int>(after - starts_.begin()) - 1;
}

qint64 LineFile::offset_of(int line, int column) {
    if (line >= line_count())
        return size();
    const qint64 start = starts_[static_cast<std::size_t>(line)];
    const QByteArray bytes = read_range(start, starts_[static_cast<std::size_t>(line) + 1]);
    const QByteArrayView text = without_end(bytes);
    if (!is_utf8(text))
        return start + std::min<qint64>(column, text.size());
    return start + QString::fromUtf8(text).left(column).toUtf8().size();
}

LineFile::Match LineFile::match_at(qint64 offset, int length) {
    const int line = line_at(offset);
    const qint64 start = starts_[static_cast<std::size_t>(line)];
    const QByteArray bytes = read_range(start, starts_[static_cast<std::size_t>(line) + 1]);
    const QByteArrayView text = without_end(bytes);
    const qint64 before = offset - start;
    const int column = is_utf8(text)
                           ? static_cast<int>(QString::fromUtf8(text.first(before)).size())
                           : static_cast<int>(before);
    return {line, column, column + length};
}

std::optional<LineFile::Match> LineFile::find_ascii(const QByteArray& needle, qint64 from,
                                                    qint64 to) {
    const qint64 n = needle.size();
    for (qint64 pos = from; pos + n <= to;) {
        const qint64 end = std::min(to, pos + block_size);
        const QByteArray data = read_range(pos, end);
        const qsizetype found = find_folded(data, needle);
        if (found >= 0)
            return match_at(pos + found, static_cast<int>(n));
        if (end >= to || data.size() < end - pos)
            break;
        pos = end - (n - 1); // a match may straddle two blocks
    }
    return std::nullopt;
}

std::optional<LineFile::Match> LineFile::find_decoded(const QString& text, int line, int column,
                                                      int last_line) {
    for (int first = line; first < last_line; first += lines_per_batch) {
        const std::vector<QString> batch =
            lines(first, std::min(lines_per_batch, last_line - first));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const int index = first + static_cast<int>(i);
            const qsizetype at =
                batch[i].indexOf(text, index == line ? column : 0, Qt::CaseInsensitive);
            if (at >= 0)
                return Match{index, static_cast<int>(at), static_cast<int>(at + text.size())};
        }
    }
    return std::nullopt;
}

std::optional<LineFile::Match> LineFile::find(const QString& text, int line, int column,
                                              bool match_case, bool whole_words) {
    if (text.isEmpty() || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return std::nullopt;
    // Whole words as the editor's own search takes them: no letter or digit either side.
    const auto word_character = [](QChar c) { return c.isLetterOrNumber(); };
    // The quick search finds the text in any letter case; each place it finds is then taken
    // or passed over, until the search comes round to the first one again.
    std::optional<Match> first;
    for (;;) {
        const std::optional<Match> found = find_any_case(text, line, column);
        if (!found || (first && found->line == first->line && found->begin == first->begin))
            return std::nullopt;
        if (!first)
            first = found;
        if (!match_case && !whole_words)
            return found;
        const QString whole = this->line(found->line);
        const QStringView at = QStringView(whole).mid(found->begin, found->end - found->begin);
        bool taken = !match_case || at == text;
        if (taken && whole_words)
            taken = !(found->begin > 0 && word_character(whole[found->begin - 1])) &&
                    !(found->end < whole.size() && word_character(whole[found->end]));
        if (taken)
            return found;
        line = found->line;
        column = found->begin + 1;
    }
}

std::optional<LineFile::Match> LineFile::find_any_case(const QString& text, int line, int column) {
    line = std::clamp(line, 0, line_count() - 1);
    const bool ascii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        // Plain ASCII is the same bytes in UTF-8 and Latin-1: the file is searched as it lies.
        const QByteArray needle = text.toLatin1();
        const qint64 from = offset_of(line, column);
        if (auto match = find_ascii(needle, from, size()))
            return match;
        return find_ascii(needle, 0, std::min(size(), from + needle.size() - 1));
    }
    if (auto match = find_decoded(text, line, column, line_count()))
        return match;
    return find_decoded(text, 0, 0, line + 1);
}

bool LineFile::copy_to(const QString& path, QString* error) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    if (!file_.seek(0)) {
        *error = file_.errorString();
        return false;
    }
    QByteArray buffer(block_size, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file_.read(buffer.data(), block_size);
        if (n < 0) {
            *error = file_.errorString();
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            break; // the error stays with the file and is reported by commit
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

QString LineFile::whole_text() {
    if (!file_.seek(0))
        return {};
    return decode_text(file_.readAll());
}

} // namespace komavil
