#include "jobfile/safe_file.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace komavil {

namespace {

namespace fs = std::filesystem;

bool in_group(gid_t gid) {
    if (gid == getegid())
        return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// 0 when path may be written, else the system's reason as an errno value: access() gives the
// system's own (EROFS on a read-only mount), but answers yes to root for every file, so the
// class's write bit must be set too (EACCES when it is not).
int write_denial(const fs::path& path, const struct stat& st, int access_mode) {
    if (access(path.c_str(), access_mode) != 0)
        return errno;
    mode_t bit = S_IWOTH;
    if (st.st_uid == geteuid())
        bit = S_IWUSR;
    else if (in_group(st.st_gid))
        bit = S_IWGRP;
    return (st.st_mode & bit) != 0 ? 0 : EACCES;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string random_suffix() {
    static std::mt19937 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, 35);
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += digits[pick(gen)];
    return s;
}

// Creates a new file in dir; its name is short so that it fits whatever the target's name.
int create_temporary(const fs::path& dir, mode_t mode, fs::path& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = dir / (".komavil-save-" + random_suffix());
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void sync_directory(const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd); // the rename is done; a failure here loses nothing that was not lost anyway
        close(fd);
    }
}

// The file that path names once every symbolic link on the way is followed, whether that file
// exists or not: the rename must land on it, not on a link (which it would replace). A link
// whose target is missing thus has its target created. False for a loop of links.
bool final_target(const fs::path& path, fs::path& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(target, ec))
            return !ec || ec == std::errc::no_such_file_or_directory;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            return false;
        // A relative target counts from the directory that holds the link.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return false;
}

} // namespace

int replace_file_contents_error(const fs::path& path, std::string_view contents) {
    if (path.empty())
        return ENOENT;
    fs::path target;
    if (!final_target(path, target))
        return ELOOP;

    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    if (exists && !S_ISREG(st.st_mode))
        return EINVAL;
    if (exists)
        if (const int denied = write_denial(target, st, W_OK); denied != 0)
            return denied;

    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    struct stat dir_st {};
    if (stat(dir.c_str(), &dir_st) != 0)
        return errno;
    if (!S_ISDIR(dir_st.st_mode))
        return ENOTDIR;
    if (const int denied = write_denial(dir, dir_st, W_OK | X_OK); denied != 0)
        return denied;

    fs::path temporary;
    const int fd = create_temporary(dir, 0666, temporary);
    if (fd < 0)
        return errno;
    // The first failure's reason is the one told; what follows it is only tidying up.
    int error = write_all(fd, contents) ? 0 : errno;
    // The new file takes over the old one's permissions; a new job file gets the usual ones.
    if (error == 0 && exists && fchmod(fd, st.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    sync_directory(dir);
    return 0;
}

bool replace_file_contents(const fs::path& path, std::string_view contents) {
    return replace_file_contents_error(path, contents) == 0;
}

std::string shown_path(const fs::path& path) {
    std::error_code ec;
    const fs::path whole = std::filesystem::absolute(path, ec);
    return (ec ? path : whole.lexically_normal()).string();
}

int directory_write_error(const fs::path& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return write_denial(dir, st, W_OK | X_OK);
}

bool may_write_directory(const fs::path& dir) {
    const int error = directory_write_error(dir);
    if (error != 0)
        errno = error;
    return error == 0;
}

void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace komavil
