#include "regfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace {

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int make_dirs(const std::string &dir) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

// A new content for the registration file, written beside it and renamed over it.
struct AtomicFile {
    std::string target;
    std::string temp;
    FILE *fp = nullptr;
};

int atomic_begin(AtomicFile *af) {
    af->target = registration_target(TAMRIX_TOOL_NETDEVICE_FILE);
    const std::string dir = dir_of(af->target);
    if (make_dirs(dir) != 0)
        return -1;
    af->temp = dir + "/." + base_of(af->target) + ".XXXXXX";
    int fd = mkstemp(&af->temp[0]);
    if (fd < 0)
        return -1;
    struct stat st;
    if (stat(af->target.c_str(), &st) == 0) {
        // Keep the file's owner and mode. Only the mode matters when the owner cannot be kept.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {}
        fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    af->fp = fdopen(fd, "w");
    if (af->fp == nullptr) {
        close(fd);
        unlink(af->temp.c_str());
        return -1;
    }
    return 0;
}

void atomic_abort(AtomicFile *af) {
    if (af->fp != nullptr)
        std::fclose(af->fp);
    af->fp = nullptr;
    unlink(af->temp.c_str());
}

int atomic_commit(AtomicFile *af) {
    bool ok = std::fflush(af->fp) == 0 && !std::ferror(af->fp) && fsync(fileno(af->fp)) == 0;
    ok = (std::fclose(af->fp) == 0) && ok;
    af->fp = nullptr;
    if (!ok || rename(af->temp.c_str(), af->target.c_str()) != 0) {
        unlink(af->temp.c_str());
        return -1;
    }
    int dfd = open(dir_of(af->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

bool copy_stream(FILE *in, FILE *out) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, n, out) != n)
            return false;
    return !std::ferror(in);
}

} // namespace

FILE *open_regular_file(const char *path) {
    // Opened without blocking, so that a FIFO or a device at the path cannot stop the tool.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "r");
    if (f == nullptr)
        close(fd);
    return f;
}

int file_exists(const char *path) {
    FILE *f = open_regular_file(path);
    if (f == nullptr)
        return 0;
    std::fclose(f);
    return 1;
}

int copy_file(const char *from, const char *to, const char *mode) {
    FILE *in = open_regular_file(from);
    if (in == nullptr)
        return 0;
    FILE *out = std::fopen(to, mode);
    if (out == nullptr) {
        std::fclose(in);
        return 0;
    }
    bool ok = copy_stream(in, out);
    std::fclose(in);
    ok = (std::fclose(out) == 0) && ok;
    return ok ? 1 : 0;
}

std::string registration_target(const char *path) {
    std::string cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        ssize_t n = readlink(cur.c_str(), buf, sizeof buf - 1);
        if (n < 0)
            break; // not a link (or missing): this is the file
        buf[n] = '\0';
        if (buf[0] == '/')
            cur = buf;
        else
            cur = dir_of(cur) + "/" + buf;
    }
    return cur;
}

int lock_registration(RegLock *lock) {
    const std::string target = registration_target(TAMRIX_TOOL_NETDEVICE_FILE);
    if (make_dirs(dir_of(target)) != 0)
        return -1;
    const std::string lock_path = target + ".lock";
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    lock->fd = fd;
    return 0;
}

void unlock_registration(RegLock *lock) {
    if (lock->fd >= 0)
        close(lock->fd);
    lock->fd = -1;
}

int rewrite_registration_file(const char *staging, const char *cut) {
    FILE *in = open_regular_file(staging);
    if (in == nullptr)
        return -1;
    AtomicFile af;
    if (atomic_begin(&af) != 0) {
        std::fclose(in);
        return -1;
    }
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t n;
    std::string prev;
    bool have_prev = false;
    bool ok = true;
    while (ok && (n = getline(&raw, &cap, in)) >= 0) {
        std::string line(raw, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (cut != nullptr) {
            size_t at = line.find(cut);
            if (at != std::string::npos)
                line.resize(at);
        }
        if (have_prev && line == prev)
            continue;
        line.push_back('\n');
        ok = std::fwrite(line.data(), 1, line.size(), af.fp) == line.size();
        line.pop_back();
        prev.swap(line);
        have_prev = true;
    }
    std::free(raw);
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (!ok) {
        atomic_abort(&af);
        return -1;
    }
    return atomic_commit(&af);
}

int replace_registration_with_copy(const char *from) {
    FILE *in = open_regular_file(from);
    if (in == nullptr)
        return 0;
    AtomicFile af;
    if (atomic_begin(&af) != 0) {
        std::fclose(in);
        return 0;
    }
    bool ok = copy_stream(in, af.fp);
    std::fclose(in);
    if (!ok) {
        atomic_abort(&af);
        return 0;
    }
    return atomic_commit(&af) == 0 ? 1 : 0;
}
