#include "textutil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

void strip_blanks(char *text) {
    if (text == nullptr) return;
    char *out = text;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r') continue;
        *out++ = *p;
    }
    *out = '\0';
}

void copy_cut(char *out, int capacity, const char *src) {
    if (out == nullptr || capacity <= 0) return;
    if (src == nullptr) src = "";
    size_t n = std::strlen(src);
    if (n > static_cast<size_t>(capacity - 1)) n = static_cast<size_t>(capacity - 1);
    std::memcpy(out, src, n);
    out[n] = '\0';
}

int spawn_and_wait(const char *program, const char *const argv[], bool search_path) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        char *const *args = const_cast<char *const *>(argv);
        if (search_path)
            execvp(program, args);
        else
            execv(program, args);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}
