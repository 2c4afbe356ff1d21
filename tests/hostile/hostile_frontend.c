// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

/* A SANE front end written the way a careless or hostile one is: it loads the backend
 * library with dlopen, as front ends do, and makes every odd but legal call (handles of
 * other calls, option numbers and action codes out of range, values just outside every
 * constraint, texts without a terminator, reads before a start, starts and cancels twice,
 * a close in the middle of a page, a second init after exit, handles left open at exit).
 * Each call must give the status the backend promises; in the sanitizer trees it must also
 * leave no sanitizer report. Exit status 0 when every expectation held. */
#include <dlfcn.h>
#include <limits.h>
#include <sane/sane.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifndef TAMRIX_LIB_DIR
#define TAMRIX_LIB_DIR "."
#endif

static struct {
    SANE_Status (*init)(SANE_Int *, SANE_Auth_Callback);
    void (*exit)(void);
    SANE_Status (*get_devices)(const SANE_Device ***, SANE_Bool);
    SANE_Status (*open)(SANE_String_Const, SANE_Handle *);
    void (*close)(SANE_Handle);
    const SANE_Option_Descriptor *(*get_option_descriptor)(SANE_Handle, SANE_Int);
    /* The backend's own type: a call through any other is undefined (clang's UBSan checks
     * it); the odd actions are ints a C caller may hold, converted as a C caller's are. */
    SANE_Status (*control_option)(SANE_Handle, SANE_Int, SANE_Action, void *, SANE_Int *);
    SANE_Status (*get_parameters)(SANE_Handle, SANE_Parameters *);
    SANE_Status (*start)(SANE_Handle);
    SANE_Status (*read)(SANE_Handle, SANE_Byte *, SANE_Int, SANE_Int *);
    void (*cancel)(SANE_Handle);
    SANE_Status (*set_io_mode)(SANE_Handle, SANE_Bool);
    SANE_Status (*get_select_fd)(SANE_Handle, SANE_Int *);
    SANE_String_Const (*strstatus)(SANE_Status);
} sane;

static int failures;

static void expect(int ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

static void expect(int ok, const char *fmt, ...) {
    va_list ap;
    if (ok)
        return;
    ++failures;
    fputs("FAILED: ", stderr);
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

static void expect_status(SANE_Status got, SANE_Status want, const char *what) {
    expect(got == want, "%s: status %d, expected %d", what, (int)got, (int)want);
}

static int write_text(const char *path, const char *text) {
    char dir[512];
    char *p;
    FILE *f;
    snprintf(dir, sizeof dir, "%s", path);
    for (p = dir + 1; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '\0';
            mkdir(dir, 0755);
            *p = '/';
        }
    }
    f = fopen(path, "w");
    if (f == NULL)
        return -1;
    fputs(text, f);
    return fclose(f);
}

static void *symbol(void *lib, const char *name) {
    void *s = dlsym(lib, name);
    if (s == NULL) {
        fprintf(stderr, "missing %s\n", name);
        exit(2);
    }
    return s;
}

/* Function pointers are filled from dlsym's object pointer byte for byte. */
#define LOAD(field, name)                                                                                    \
    do {                                                                                                     \
        void *sym_ = symbol(lib, name);                                                                      \
        memcpy(&sane.field, &sym_, sizeof sane.field);                                                       \
    } while (0)

static void load_backend(void) {
    const char *dir = getenv("TAMRIX_LIB_DIR");
    char path[1024];
    void *lib;
    snprintf(path, sizeof path, "%s/libsane-tamrix4.so.1", dir != NULL ? dir : TAMRIX_LIB_DIR);
    lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        exit(2);
    }
    LOAD(init, "sane_init");
    LOAD(exit, "sane_exit");
    LOAD(get_devices, "sane_get_devices");
    LOAD(open, "sane_open");
    LOAD(close, "sane_close");
    LOAD(get_option_descriptor, "sane_get_option_descriptor");
    LOAD(control_option, "sane_control_option");
    LOAD(get_parameters, "sane_get_parameters");
    LOAD(start, "sane_start");
    LOAD(read, "sane_read");
    LOAD(cancel, "sane_cancel");
    LOAD(set_io_mode, "sane_set_io_mode");
    LOAD(get_select_fd, "sane_get_select_fd");
    LOAD(strstatus, "sane_strstatus");
}

/* The one registered scanner, opened. */
static SANE_Handle open_scanner(void) {
    const SANE_Device **list = NULL;
    SANE_Handle h = NULL;
    expect_status(sane.get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD, "get_devices");
    if (list == NULL || list[0] == NULL) {
        expect(0, "no device listed");
        exit(1);
    }
    expect_status(sane.open(list[0]->name, &h), SANE_STATUS_GOOD, "open");
    if (h == NULL)
        exit(1);
    return h;
}

static SANE_Word get_word(SANE_Handle h, int option) {
    SANE_Word w = 0;
    expect_status(sane.control_option(h, option, SANE_ACTION_GET_VALUE, &w, NULL), SANE_STATUS_GOOD,
                  "get word");
    return w;
}

/* Sets a word and returns the status; `info` receives the info word. */
static SANE_Status set_word(SANE_Handle h, int option, SANE_Word value, SANE_Int *info) {
    SANE_Word w = value;
    return sane.control_option(h, option, SANE_ACTION_SET_VALUE, &w, info);
}

static void odd_handles_and_codes(SANE_Handle h) {
    static const int bad_options[] = {-1, 17, INT_MIN, INT_MAX};
    static const int odd_actions[] = {3, 4, -1, INT_MIN, INT_MAX};
    size_t i;
    SANE_Word w;
    SANE_Int info;
    SANE_Int fd = 12345;

    for (i = 0; i < sizeof bad_options / sizeof bad_options[0]; ++i) {
        expect(sane.get_option_descriptor(h, bad_options[i]) == NULL, "descriptor %d", bad_options[i]);
        info = 77;
        expect_status(sane.control_option(h, bad_options[i], SANE_ACTION_GET_VALUE, &w, &info),
                      SANE_STATUS_INVAL, "option out of range");
        expect(info == 0, "info after an option out of range: %d", info);
    }
    expect(sane.get_option_descriptor(h, 16) != NULL, "descriptor 16");

    /* Unknown actions do nothing and succeed; the value and the info word are left alone. */
    for (i = 0; i < sizeof odd_actions / sizeof odd_actions[0]; ++i) {
        w = 4242;
        info = 77;
        expect_status(sane.control_option(h, 3, (SANE_Action)odd_actions[i], &w, &info), SANE_STATUS_GOOD,
                      "unknown action");
        expect(w == 4242 && info == 0, "action %d touched value %d / info %d", odd_actions[i], w, info);
    }
    expect_status(sane.control_option(h, 3, SANE_ACTION_SET_AUTO, &w, NULL), SANE_STATUS_UNSUPPORTED,
                  "set auto");

    expect_status(sane.set_io_mode(h, SANE_TRUE), SANE_STATUS_UNSUPPORTED, "non-blocking");
    expect_status(sane.set_io_mode(h, SANE_FALSE), SANE_STATUS_GOOD, "blocking");
    expect_status(sane.get_select_fd(h, &fd), SANE_STATUS_UNSUPPORTED, "select fd");
    expect(fd == 12345, "select fd stored %d", fd);

    for (i = 0; i < 3; ++i) {
        static const int odd_status[] = {-1, 12, 100000};
        expect(sane.strstatus((SANE_Status)odd_status[i]) != NULL, "strstatus %d", odd_status[i]);
    }
}

static void word_list_edges(SANE_Handle h, int option, const SANE_Word *list) {
    const SANE_Word before = get_word(h, option);
    SANE_Word lo = list[1], hi = list[1];
    SANE_Word k;
    for (k = 1; k <= list[0]; ++k) {
        if (list[k] < lo)
            lo = list[k];
        if (list[k] > hi)
            hi = list[k];
    }
    expect_status(set_word(h, option, lo - 1, NULL), SANE_STATUS_INVAL, "word list min-1");
    expect_status(set_word(h, option, hi + 1, NULL), SANE_STATUS_INVAL, "word list max+1");
    expect(get_word(h, option) == before, "word list value changed by a refused set");
}

static void range_edges(SANE_Handle h, int option, const SANE_Range *r) {
    const SANE_Word edges[2] = {r->min - 1, r->max + 1};
    int e;
    for (e = 0; e < 2; ++e) {
        SANE_Int info = 0;
        SANE_Word got;
        expect_status(set_word(h, option, edges[e], &info), SANE_STATUS_GOOD, "range edge");
        expect((info & SANE_INFO_INEXACT) != 0, "option %d: edge %d not reported inexact", option, edges[e]);
        got = get_word(h, option);
        expect(got >= r->min && got <= r->max, "option %d: %d stored outside [%d, %d]", option, got, r->min,
               r->max);
    }
}

/* A value of exactly the option's size with no terminator in it. */
static void unterminated_text(SANE_Handle h, int option, const SANE_Option_Descriptor *d) {
    char before[128] = "";
    char *value = malloc((size_t)d->size);
    char after[128] = "";
    if (value == NULL || d->size > (SANE_Int)sizeof before)
        exit(2);
    expect_status(sane.control_option(h, option, SANE_ACTION_GET_VALUE, before, NULL), SANE_STATUS_GOOD,
                  "get text");
    memset(value, 'F', (size_t)d->size);
    expect_status(sane.control_option(h, option, SANE_ACTION_SET_VALUE, value, NULL), SANE_STATUS_INVAL,
                  "text without terminator");
    /* The first letters of the current value, but no terminator within the size. */
    memcpy(value, before, strlen(before));
    expect_status(sane.control_option(h, option, SANE_ACTION_SET_VALUE, value, NULL), SANE_STATUS_INVAL,
                  "known text without terminator");
    free(value);
    expect_status(sane.control_option(h, option, SANE_ACTION_SET_VALUE, "no such entry", NULL),
                  SANE_STATUS_INVAL, "unknown text");
    expect_status(sane.control_option(h, option, SANE_ACTION_GET_VALUE, after, NULL), SANE_STATUS_GOOD,
                  "get text");
    expect(strcmp(before, after) == 0, "option %d changed by refused sets", option);
}

static void every_option_edge(SANE_Handle h) {
    const SANE_Word count = get_word(h, 0);
    SANE_Word i;
    expect(count == 17, "option count %d", count);
    expect_status(set_word(h, 0, 3, NULL), SANE_STATUS_INVAL, "set the option count");
    for (i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane.get_option_descriptor(h, i);
        SANE_Word w = 0;
        if (d == NULL) {
            expect(0, "descriptor %d missing", i);
            continue;
        }
        switch (d->type) {
        case SANE_TYPE_GROUP:
            /* A group is only a title: no name to compare, nothing settable. */
            expect(d->name != NULL && d->name[0] == '\0', "group %d has a name", i);
            expect((d->cap & (SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT)) == 0,
                   "group %d has capabilities %#x", i, (unsigned)d->cap);
            expect_status(sane.control_option(h, i, SANE_ACTION_GET_VALUE, &w, NULL), SANE_STATUS_INVAL,
                          "get a group");
            expect_status(sane.control_option(h, i, SANE_ACTION_SET_VALUE, &w, NULL), SANE_STATUS_INVAL,
                          "set a group");
            break;
        case SANE_TYPE_BOOL: {
            /* Neither SANE_FALSE nor SANE_TRUE: refused, the value unchanged. */
            static const SANE_Word odd[] = {-1, 2, INT_MIN};
            int k;
            for (k = 0; k < 3; ++k) {
                const SANE_Word before = get_word(h, i);
                SANE_Status st = set_word(h, i, odd[k], NULL);
                const SANE_Word after = get_word(h, i);
                expect(st == SANE_STATUS_INVAL && after == before, "bool %d given %d: status %d, stored %d",
                       i, odd[k], (int)st, after);
            }
            set_word(h, i, SANE_FALSE, NULL);
            break;
        }
        case SANE_TYPE_INT:
        case SANE_TYPE_FIXED:
            if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST)
                word_list_edges(h, i, d->constraint.word_list);
            else if (d->constraint_type == SANE_CONSTRAINT_RANGE)
                range_edges(h, i, d->constraint.range);
            break;
        case SANE_TYPE_STRING:
            if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
                unterminated_text(h, i, d);
            break;
        default:
            break;
        }
    }
}

/* A small area at the lowest resolution, so that a page is read quickly. */
static void small_area(SANE_Handle h) {
    static const double mm[4] = {0, 0, 20, 15};
    const SANE_Option_Descriptor *d = sane.get_option_descriptor(h, 3);
    int k;
    /* No paper size detection (it takes the whole sheet): switching it off also switches
     * off the image functions that need it. */
    set_word(h, 8, SANE_FALSE, NULL);
    set_word(h, 3, d->constraint.word_list[1], NULL);
    for (k = 0; k < 4; ++k)
        set_word(h, 13 + k, SANE_FIX(mm[k]), NULL);
}

/* Reads the current page to its end with odd buffer sizes, a byte to several rows. */
static long read_page(SANE_Handle h, SANE_Int row) {
    const SANE_Int sizes[] = {1, 3, row - 1, row + 1, 2 * row + 7, 997};
    SANE_Byte *buf = malloc((size_t)(2 * row + 1000));
    long total = 0;
    int calls = 0;
    SANE_Status st;
    SANE_Int len;
    do {
        SANE_Int size = sizes[calls % 6];
        if (size < 1)
            size = 1;
        len = -1;
        st = sane.read(h, buf, size, &len);
        expect(len >= 0 && len <= size, "read length %d of %d", len, size);
        if (st == SANE_STATUS_GOOD)
            total += len;
        ++calls;
    } while (st == SANE_STATUS_GOOD && calls < 1000000);
    expect_status(st, SANE_STATUS_EOF, "end of page");
    expect(len == 0, "data with the end of page");
    free(buf);
    return total;
}

/* Reads that no buffer can serve, or whose length has nowhere to go: nothing is stored or
 * consumed, the call is refused. */
static void impossible_reads(SANE_Handle h, const char *when) {
    SANE_Byte buf[8];
    SANE_Int len = 99;
    static const SANE_Int sizes[] = {0, -1, INT_MIN};
    int k;
    SANE_Status st;
    for (k = 0; k < 3; ++k) {
        len = 99;
        st = sane.read(h, buf, sizes[k], &len);
        expect(st == SANE_STATUS_INVAL && len == 0, "%s, max_length %d: status %d, length %d", when, sizes[k],
               (int)st, len);
    }
    len = 99;
    st = sane.read(h, NULL, 8, &len);
    expect(st == SANE_STATUS_INVAL && len == 0, "%s, no buffer: status %d, length %d", when, (int)st, len);
    st = sane.read(h, buf, 8, NULL);
    expect(st == SANE_STATUS_INVAL, "%s, no length: status %d", when, (int)st);
}

static void scan_calls(SANE_Handle h) {
    SANE_Byte buf[64];
    SANE_Int len = 99;
    SANE_Parameters p;
    long total;
    int pages;
    SANE_Status st = SANE_STATUS_GOOD;

    expect_status(sane.read(h, buf, sizeof buf, &len), SANE_STATUS_INVAL, "read before start");
    expect(len == 0, "read before start gave %d bytes", len);
    impossible_reads(h, "impossible read before start");

    small_area(h);
    expect_status(sane.start(h), SANE_STATUS_GOOD, "start");
    expect_status(sane.start(h), SANE_STATUS_GOOD, "start twice");
    expect_status(sane.get_parameters(h, &p), SANE_STATUS_GOOD, "parameters");
    expect(p.bytes_per_line > 0 && p.lines > 0, "parameters %d x %d", p.bytes_per_line, p.lines);
    impossible_reads(h, "impossible read during a page");
    total = read_page(h, p.bytes_per_line);
    expect(total == (long)p.bytes_per_line * p.lines, "page of %ld bytes, expected %d x %d", total,
           p.bytes_per_line, p.lines);
    /* The rest of the feeder batch (three sheets), then the end of the batch. */
    for (pages = 1; pages < 5 && (st = sane.start(h)) == SANE_STATUS_GOOD; ++pages) {
        expect_status(sane.get_parameters(h, &p), SANE_STATUS_GOOD, "parameters");
        total = read_page(h, p.bytes_per_line);
        expect(total == (long)p.bytes_per_line * p.lines, "page %d: %ld bytes", pages + 1, total);
    }
    expect(pages == 3, "%d pages from three sheets", pages);
    expect_status(st, SANE_STATUS_NO_DOCS, "start after the last sheet");
    expect_status(sane.start(h), SANE_STATUS_NO_DOCS, "start after the end of the batch");

    sane.cancel(h);
    sane.cancel(h);
    len = 99;
    expect_status(sane.read(h, buf, sizeof buf, &len), SANE_STATUS_CANCELLED, "read after cancel");
    expect(len == 0, "read after cancel gave %d bytes", len);

    /* Started again, one row read, then closed in the middle of the page. */
    expect_status(sane.start(h), SANE_STATUS_GOOD, "start after cancel");
    expect_status(sane.get_parameters(h, &p), SANE_STATUS_GOOD, "parameters");
    {
        SANE_Byte *row = malloc((size_t)p.bytes_per_line);
        expect_status(sane.read(h, row, p.bytes_per_line, &len), SANE_STATUS_GOOD, "one row");
        free(row);
    }
    sane.close(h);
}

int main(void) {
    SANE_Int version = 0;
    SANE_Handle h, h2, h3;
    SANE_Handle none = NULL;

    if (write_text("/opt/tamrix/scanner/tamrix4/models/hostile.ini",
                   "[Support Model]\n0x1234,Demo,1,\"DS-100\",1,1\n") != 0 ||
        write_text("/etc/opt/tamrix/scanner/tamrix4/qvsanenetdevice.cfg",
                   "DEVICE=Hostile , \"DS-100\" , 0x1234 , IP-ADDRESS=192.0.2.10\n") != 0 ||
        write_text("/tmp/hostile-sim.conf", "sheets = 3\nresolutions = 100,200\n") != 0) {
        fprintf(stderr, "cannot write the fixture files (run through tests/isolate)\n");
        return 2;
    }
    setenv("VESPARO_SIM_DEVICES", "/tmp/hostile-sim.conf", 1);
    load_backend();

    expect_status(sane.init(&version, NULL), SANE_STATUS_GOOD, "init");
    expect(version == 0x01000001, "version %x", version);
    expect_status(sane.open("", &none), SANE_STATUS_INVAL, "open of the empty name");
    expect_status(sane.open("no such scanner", &none), SANE_STATUS_INVAL, "open of an unknown name");

    h = open_scanner();
    odd_handles_and_codes(h);
    every_option_edge(h);
    scan_calls(h);

    /* Two handles left open at exit, then a second life of the library. */
    h2 = open_scanner();
    h3 = open_scanner();
    small_area(h3);
    expect_status(sane.start(h3), SANE_STATUS_GOOD, "start before exit");
    sane.exit();

    expect_status(sane.init(NULL, NULL), SANE_STATUS_GOOD, "second init");
    h = open_scanner();
    sane.close(h);
    sane.exit();
    (void)h2;

    if (failures == 0)
        puts("hostile front end: every call gave the expected status");
    return failures == 0 ? 0 : 1;
}
