# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

"""What the tests of the structure checks share: the verdicts of one run and the files of
a planted tree."""
import os

failures = []


def check(condition, what, detail=""):
    """Prints the verdict on `what`; a failed one with `detail` (the check's output)."""
    if condition:
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAILED: {what}\n{detail}")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_tree(root, files):
    """Writes `files` (path relative to `root` -> text)."""
    for rel, text in files.items():
        write(os.path.join(root, rel), text)


def verdict():
    """The exit status of the test: 1 after naming what failed."""
    if failures:
        print("failed: " + "; ".join(failures))
        return 1
    return 0
