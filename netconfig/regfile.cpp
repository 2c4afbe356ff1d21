// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

#include "regfile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

// A new content for `target`, written beside it. `journaled` (the registration file): once
// whole and synced, the new content takes the name of the edit's journal beside the file,
// and only then goes in place, by a rename or, for a file with more than one name (hard
// links), written into the file itself so that every name sees it; the journal goes when
// the file holds the new content. A killed edit thus leaves the old file untouched (no
// journal yet) or a whole journal, which the next command under the lock completes.
// `error` holds the errno of the step that failed; `damaged` tells that the old content
// could not be put back after a failed write in place (the journal then stays).
struct AtomicFile {
    std::string target;
    std::string temp;
    FILE *fp = nullptr;
    int error = 0;
    bool journaled = false;
    bool damaged = false;
};

// The name of a temporary file beside `target`: a hidden name ending in six characters.
std::string temp_template(const std::string &target) {
    return dir_of(target) + "/." + base_of(target) + ".XXXXXX";
}

// The journal of an edit of `target`: its whole new content, beside it.
const char kJournalTail[] = "commit";
std::string journal_of(const std::string &target) {
    return dir_of(target) + "/." + base_of(target) + "." + kJournalTail;
}

// Makes the renames and removals in `dir` last through a power cut.
void sync_dir(const std::string &dir) {
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

int atomic_begin(AtomicFile *af, const std::string &target, bool journaled = false) {
    af->target = target;
    af->journaled = journaled;
    const std::string dir = dir_of(af->target);
    if (make_dirs(dir) != 0) {
        af->error = errno;
        return -1;
    }
    af->temp = temp_template(af->target);
    int fd = mkstemp(&af->temp[0]);
    if (fd < 0) {
        af->error = errno;
        return -1;
    }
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
        af->error = errno;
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

bool read_whole(int fd, std::string *out) {
    out->clear();
    char buf[8192];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(buf, static_cast<size_t>(n));
        at += n;
    }
}

// Makes `fd`'s content `content`: written from the start, cut to its length, synced.
bool write_whole(int fd, const std::string &content) {
    for (size_t done = 0; done < content.size();) {
        const ssize_t n = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return ftruncate(fd, static_cast<off_t>(content.size())) == 0 && fsync(fd) == 0;
}

// Room for `need` bytes in `fd`, which holds `have`: reserved where the file system can, so
// that a full one refuses before the file is touched.
bool reserve(int fd, size_t need, size_t have) {
    if (need <= have || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(need)) == 0)
        return true;
    return errno == EOPNOTSUPP || errno == ENOSYS;
}

// Writes the content of the journal `journal` into the target file itself. When the writing
// fails after all, the old content is written back.
bool write_in_place(AtomicFile *af, const std::string &journal) {
    errno = 0;
    std::string fresh, old;
    const int in = open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int fd = open(af->target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    bool ok = in >= 0 && fd >= 0 && read_whole(in, &fresh) && fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    ok = ok && read_whole(fd, &old) && reserve(fd, fresh.size(), old.size());
    if (ok && !write_whole(fd, fresh)) {
        af->error = errno != 0 ? errno : EIO;
        af->damaged = !write_whole(fd, old);
        ok = false;
    } else if (!ok) {
        af->error = errno != 0 ? errno : EIO;
    }
    if (in >= 0)
        close(in);
    if (fd >= 0)
        close(fd);
    return ok;
}

// True when `path` is a regular file with more than one name.
bool has_other_names(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

// Puts the whole new content of `journal` in place of `af`'s target. The journal is
// removed once the target holds it. After a failure it is removed too when `keep` is not
// set and the target is whole with its old content; it stays when the target may be torn
// (`damaged`).
bool apply_journal(AtomicFile *af, const std::string &journal, bool keep) {
    const std::string dir = dir_of(af->target);
    bool ok;
    if (has_other_names(af->target)) {
        ok = write_in_place(af, journal);
    } else {
        ok = rename(journal.c_str(), af->target.c_str()) == 0;
        if (!ok)
            af->error = errno;
    }
    if (ok || (!keep && !af->damaged))
        unlink(journal.c_str());
    sync_dir(dir);
    return ok;
}

int atomic_commit(AtomicFile *af) {
    errno = 0;
    bool ok = std::fflush(af->fp) == 0 && !std::ferror(af->fp) && fsync(fileno(af->fp)) == 0;
    if (!ok)
        af->error = errno != 0 ? errno : EIO;
    if (std::fclose(af->fp) != 0 && ok) {
        af->error = errno;
        ok = false;
    }
    af->fp = nullptr;
    // The content is whole on disk before it takes the name that says so.
    const std::string name = af->journaled ? journal_of(af->target) : af->target;
    if (ok && rename(af->temp.c_str(), name.c_str()) != 0) {
        af->error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(af->temp.c_str());
        return -1;
    }
    sync_dir(dir_of(af->target));
    if (af->journaled && !apply_journal(af, name, false))
        return -1;
    return 0;
}

// Says in one line, on standard error, that `af`'s file was not replaced and why.
void report_not_written(const AtomicFile &af) {
    std::fflush(stdout);
    std::fprintf(stderr, "tamrixscan4config: cannot write %s: %s; %s\n", af.target.c_str(),
                 std::strerror(af.error != 0 ? af.error : EIO),
                 af.damaged ? "the file may be torn; the next command of the tool completes the edit"
                            : "the file is unchanged");
}

// Commits `af` unless a step before failed (`error` set); says what failed otherwise.
bool finish_atomic(AtomicFile *af) {
    if (af->error != 0)
        atomic_abort(af);
    else if (atomic_commit(af) == 0)
        return true;
    report_not_written(*af);
    return false;
}

bool copy_stream(FILE *in, FILE *out) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, n, out) != n)
            return false;
    return !std::ferror(in);
}

// Copies every byte of `from` to `to` opened with `mode`: 1, 0 when `from` cannot be opened
// (`to` untouched), or -1 with errno set when `to` could not be opened or written whole.
int copy_into(const char *from, const char *to, const char *mode) {
    FILE *in = open_regular_file(from);
    if (in == nullptr)
        return 0;
    FILE *out = std::fopen(to, mode);
    bool ok = out != nullptr && copy_stream(in, out);
    int error = errno;
    std::fclose(in);
    if (out != nullptr && std::fclose(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    errno = error != 0 ? error : EIO;
    return ok ? 1 : -1;
}

} // namespace

int file_exists(const char *path) {
    FILE *f = open_regular_file(path);
    if (f == nullptr)
        return 0;
    std::fclose(f);
    return 1;
}

int stage_registration_file(const char *to, const char *mode) {
    if (copy_into(TAMRIX_TOOL_NETDEVICE_FILE, to, mode) >= 0)
        return 0;
    const int error = errno;
    std::fflush(stdout);
    std::fprintf(stderr, "tamrixscan4config: cannot write %s: %s; the registration file is unchanged\n", to,
                 std::strerror(error));
    return -1;
}

std::string plain_path(const std::string &path) {
    std::string out;
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out.push_back(c);
    return out;
}

std::string registration_target(const char *path) {
    std::string cur = plain_path(path);
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        ssize_t n = readlink(cur.c_str(), buf, sizeof buf - 1);
        if (n < 0)
            break; // not a link (or missing): this is the file
        buf[n] = '\0';
        if (buf[0] == '/')
            cur = plain_path(buf);
        else
            cur = plain_path(dir_of(cur) + "/" + buf);
    }
    return cur;
}

namespace {

// The six characters that mkstemp puts in place of "XXXXXX".
bool is_unique_tail(const std::string &text, size_t from) {
    if (text.size() != from + 6)
        return false;
    for (size_t i = from; i < text.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Removes the regular files of `dir` whose name `ours` accepts. In a directory that others
// may write to, only files of the tool's own user.
template <class Accept> void remove_temporaries(const std::string &dir, Accept ours) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    const int dfd = dirfd(d);
    struct stat dir_st;
    const bool shared = fstat(dfd, &dir_st) != 0 || (dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    while (const struct dirent *e = readdir(d)) {
        struct stat st;
        if (!ours(std::string(e->d_name)) || fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || (shared && st.st_uid != geteuid()))
            continue;
        unlinkat(dfd, e->d_name, 0);
    }
    closedir(d);
}

// An edit that was killed leaves its temporary files: the staging file and the hidden copies
// beside the registration file and the saved copies. Every editing command makes them only
// while it holds the lock, so with the lock held none of them belongs to a running edit.
void remove_left_temporaries(const std::string &target) {
    const std::string staging = TAMRIX_TOOL_TEMPFILE_TEMPLATE;
    const std::string staging_name = base_of(staging).substr(0, base_of(staging).size() - 6);
    remove_temporaries(dir_of(staging), [&](const std::string &name) {
        return name.compare(0, staging_name.size(), staging_name) == 0 &&
               is_unique_tail(name, staging_name.size());
    });
    const std::string copy_of_target = "." + base_of(target) + ".";
    const std::string journal = base_of(journal_of(target));
    remove_temporaries(dir_of(target), [&](const std::string &name) {
        return name.compare(0, copy_of_target.size(), copy_of_target) == 0 &&
               is_unique_tail(name, copy_of_target.size()) && name != journal;
    });
    const std::string saved_tail = std::string(kSavedCopySuffix) + ".";
    remove_temporaries(dir_of(TAMRIX_TOOL_NETDEVICE_FILE), [&](const std::string &name) {
        return name[0] == '.' && name.size() > 6 && ends_with(name.substr(0, name.size() - 6), saved_tail) &&
               is_unique_tail(name, name.size() - 6);
    });
}

// Completes the edit that a kill or a power cut stopped after its new content was whole:
// its journal, a regular file of one name beside the registration file, goes in place. An
// edit gives its journal the registration file's owner (atomic_begin), so the journal is
// taken from the tool's own user or the file's owner, who may write the file anyway. (A
// second name is no journal of the tool's: it is another file that somebody linked there,
// where links to others' files are allowed.) 0, also when there is none; -1 after a line
// on standard error when it cannot be put in place (the journal is kept for the next try).
int complete_left_edit(const std::string &target) {
    const std::string journal = journal_of(target);
    struct stat st, target_st;
    if (lstat(journal.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return 0;
    if (st.st_uid != geteuid() && (stat(target.c_str(), &target_st) != 0 || st.st_uid != target_st.st_uid))
        return 0;
    AtomicFile af;
    af.target = target;
    af.journaled = true;
    if (apply_journal(&af, journal, true))
        return 0;
    std::fflush(stdout);
    std::fprintf(
        stderr,
        "tamrixscan4config: cannot complete the interrupted edit of %s: %s; its new content stays in %s\n",
        target.c_str(), std::strerror(af.error != 0 ? af.error : EIO), journal.c_str());
    return -1;
}

} // namespace

int lock_registration(RegLock *lock) {
    const std::string target = registration_target(TAMRIX_TOOL_NETDEVICE_FILE);
    const std::string lock_path = target + ".lock";
    int fd = -1;
    if (make_dirs(dir_of(target)) == 0)
        // The lock is never a link (whatever it points to would be created or opened as root)
        // and never anything but a regular file (a FIFO or device would not lock the file).
        fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    struct stat st;
    const char *reason = nullptr;
    if (fd < 0)
        reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    else if (fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    while (reason == nullptr && flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            reason = std::strerror(errno);
    }
    if (reason != nullptr) {
        // Without the rights to the tool's directory (an ordinary user): say what it takes.
        const bool no_rights = fd < 0 && (errno == EACCES || errno == EPERM) && geteuid() != 0;
        if (fd >= 0)
            close(fd);
        std::fflush(stdout);
        std::fprintf(stderr, "tamrixscan4config: cannot lock %s: %s%s\n", lock_path.c_str(), reason,
                     no_rights ? "; changing the registrations needs root: run it as root or with sudo" : "");
        return -1;
    }
    if (complete_left_edit(target) != 0) {
        close(fd);
        return -1;
    }
    lock->fd = fd;
    remove_left_temporaries(target);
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
    if (atomic_begin(&af, registration_target(TAMRIX_TOOL_NETDEVICE_FILE), true) != 0) {
        std::fclose(in);
        report_not_written(af);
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
    if (!ok || std::ferror(in))
        af.error = errno != 0 ? errno : EIO;
    std::free(raw);
    std::fclose(in);
    return finish_atomic(&af) ? 0 : -1;
}

namespace {

int copy_over(const char *from, const char *to, bool journaled) {
    FILE *in = open_regular_file(from);
    if (in == nullptr)
        return 0;
    AtomicFile af;
    if (atomic_begin(&af, to, journaled) != 0) {
        std::fclose(in);
        report_not_written(af);
        return 0;
    }
    if (!copy_stream(in, af.fp))
        af.error = errno != 0 ? errno : EIO;
    std::fclose(in);
    return finish_atomic(&af) ? 1 : 0;
}

} // namespace

int replace_with_copy(const char *from, const char *to) {
    return copy_over(from, to, false);
}

int replace_registration_with_copy(const char *from) {
    return copy_over(from, registration_target(TAMRIX_TOOL_NETDEVICE_FILE).c_str(), true);
}
