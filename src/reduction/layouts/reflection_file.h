// The text of a reflection file, as the layouts read it: the file's own bytes or, for a file
// compressed with gzip, the bytes it inflates to; a UTF-16 file (known by its byte order mark)
// converted to UTF-8, a UTF-8 byte order mark dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace komavil::reduction {

class ReflectionFile {
public:
    ReflectionFile();
    ~ReflectionFile();
    ReflectionFile(const ReflectionFile&) = delete;
    ReflectionFile& operator=(const ReflectionFile&) = delete;

    // Only a regular file that may be read is opened: a folder, a pipe or a device gives the
    // reason in `error`, as does a file whose mode grants no reading (also to root, who could).
    bool open(const std::string& path, std::string& error);

    // Up to n bytes of text; 0 at the end, -1 when the file cannot be read further (error()).
    long read(char* out, std::size_t n);

    // From now on read() fails at the first NUL byte of the text, which no text file holds,
    // with where it is in error(); holds_nul() then tells that from a failure of the system.
    // Each block is looked at as it is read, so that a file that turns into NUL bytes part way
    // is refused there rather than read to its end.
    void stop_at_nul();
    bool holds_nul() const;

    // Back to the start for another pass.
    bool rewind();

    // How far through the file's own bytes reading is, against its size: for a progress
    // figure, also of a compressed file.
    std::uint64_t position() const;
    std::uint64_t size() const;

    // Whether the file still has the size and modification time it had when opened: a file
    // read more than once must be the same file each time.
    bool unchanged() const;

    bool compressed() const;
    const std::string& error() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace komavil::reduction
