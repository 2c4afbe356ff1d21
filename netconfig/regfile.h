// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// Safe editing of the registration file: one editor at a time (an exclusive lock on a lock
// file beside the file; the lock file is never a link), and every new content of a file the
// tool replaces (the registration file, a saved copy) lands whole: written to a temporary file
// in the same directory, synced, then renamed over the file, with the old mode and owner. On
// failure the old file stays as it was and one line on standard error says what failed.
// A registration path that is a symbolic link is followed: its target is replaced.
//
// The registration file's new content first becomes the edit's journal beside it (the
// rename of the synced temporary file to ".NAME.commit" says that it is whole), and then
// goes in place: renamed over the file, or written into it when the file has more than one
// name. A kill or a power cut at any moment leaves the old content untouched or a whole
// journal; the next command that takes the lock puts such a journal in place before it
// does anything else, so every edit applies whole or not at all.
#ifndef TAMRIX_NETCONFIG_REGFILE_H
#define TAMRIX_NETCONFIG_REGFILE_H

#include <cstdio>
#include <string>

// The end of a saved copy's name in the tool's directory: LABEL.qvsaneconfig5.
constexpr char kSavedCopySuffix[] = ".qvsaneconfig5";

// Every file the tool reads is opened with open_regular_file: without waiting on a FIFO, and
// only when it is a regular file.
#include "regular_file.h"

// 1 when `path` is a regular file that can be opened for reading.
int file_exists(const char *path);

// Copies the registration file into the staging file `to` opened with `mode` ("w" or "a"):
// 0, also when there is no registration file to copy; -1 after a line on standard error when
// the copy could not be written whole (a full temporary directory), so that no edit goes on
// from a cut copy.
int stage_registration_file(const char *to, const char *mode);

// `path` with every run of slashes made one, as the file system reads it: the form in which
// the tool's messages name a file.
std::string plain_path(const std::string &path);

// The file that edits of `path` replace: `path` with its symbolic links followed (also a
// link to a file that does not exist yet) and every run of slashes made one, the form in
// which the tool's messages name it.
std::string registration_target(const char *path);

// Exclusive lock over the whole read-modify-write of the registration file.
struct RegLock {
    int fd = -1;
};
// Creates the directories and the lock file as needed and waits for the lock: 0, or -1 after
// a line on standard error (a lock path that is a link or not a regular file is refused).
// Once it holds the lock it completes an edit whose journal a killed run left (-1 after a
// line on standard error when that fails), then removes the temporary files of the tool's
// naming that an edit killed before its end left behind; so every command that makes such
// files holds the lock.
int lock_registration(RegLock *lock);
void unlock_registration(RegLock *lock);

// Writes the registration file anew from `staging`, line by line: each line is cut at the
// first occurrence of `cut` (when given), a line identical to the one written just before
// it is dropped, and every line ends with a line feed. 0, or -1 when nothing was replaced.
int rewrite_registration_file(const char *staging, const char *cut);

// Replaces the file `to` (a link at `to` is replaced, not followed) with a byte copy of
// `from`: 1, or 0 when `from` cannot be opened or `to` could not be replaced.
int replace_with_copy(const char *from, const char *to);

// The same with the registration file (its links followed) as `to`.
int replace_registration_with_copy(const char *from);

#endif
