// Replacing a file without ever leaving it half written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace komavil {

// Writes contents to a new file beside path, flushes it to the disk and renames it over path.
// On any failure (the directory or an existing file not writable, a write, the flush or the
// rename failing) it returns false, removes the new file and leaves path as it was.
//
// A file or directory counts as not writable when its permission bits deny writing to the
// caller's class (owner, group or others), for root as well: the bits are the user's way of
// protecting a job file, and renaming over a file needs no write permission on it.
// An existing file keeps its permission bits; a symbolic link is followed and its target
// replaced, or created when it does not exist yet. Anything but a regular file at path is
// refused.
bool replace_file_contents(const std::filesystem::path& path, std::string_view contents);

// The same, giving 0 on success and otherwise the errno value that says why: the system's own
// where a call failed, EACCES for the permission bits, EISDIR or EINVAL for what is no regular
// file, ELOOP for a loop of links.
int replace_file_contents_error(const std::filesystem::path& path, std::string_view contents);

// The whole path of a file as a message names it: the current folder may not be the one the
// user thinks the program is looking in.
std::string shown_path(const std::filesystem::path& path);

// 0 when new files may be made in dir, by the same rule (its permission bits count for root),
// else the errno value that says why not, the system's own where the system refuses: EROFS on
// a read-only mount, ENOENT for a folder that does not exist, EACCES for the bits.
int directory_write_error(const std::filesystem::path& dir);

// Whether new files may be made in dir; when not, errno holds directory_write_error(dir).
bool may_write_directory(const std::filesystem::path& dir);

// Under a file-size limit (ulimit -f) the system ends a process whose write passes the limit,
// unless the signal for it is ignored; ignored, the write fails (EFBIG) as on a full disk,
// which every save reports without losing anything. Each program calls this first in main.
void ignore_file_size_signal();

} // namespace komavil
