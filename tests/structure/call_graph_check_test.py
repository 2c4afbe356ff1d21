#!/usr/bin/env python3
# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

"""The call-cycle check (scripts/check-calls) on the tree and on small planted trees.

A fixture tree holds two or three modules in backend/ (and one in common/), compiled
into object files here. Its headers never include each other in a cycle, so
scripts/check-includes passes on every fixture; the call-back that closes a cycle is
declared where it is called, as a call-back usually is, and only the object files show it.

Usage: call_graph_check_test.py --source SOURCE_DIR --cc CC [--nm NM] -- TREE_OBJECT...
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache written into the source tree
from checks import check, verdict, write


def fixture(root, cc, files):
    """Writes `files` (relative path -> text) below `root` and compiles each .c file into an
    object named as CMake names it. Returns the objects."""
    objects = []
    for rel, text in files.items():
        write(os.path.join(root, rel), text)
    for rel in files:
        if rel.endswith(".c"):
            directory, name = os.path.split(rel)
            obj = os.path.join(root, "build", directory, "CMakeFiles", "fixture.dir", name + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            subprocess.run([cc, "-c", "-I", os.path.join(root, "backend"), "-I", os.path.join(root, "common"),
                            os.path.join(root, rel), "-o", obj],
                           check=True)
            objects.append(obj)
    return objects


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


# alpha calls beta through beta's header; beta calls nothing of alpha.
CLEAN = {
    "backend/alpha.h": "int alpha_start(void);\nint alpha_hook(void);\n",
    "backend/alpha.c": '#include "alpha.h"\n#include "beta.h"\n'
                       "int alpha_hook(void) { return 2; }\n"
                       "int alpha_start(void) { return beta_run(); }\n",
    "backend/beta.h": "int beta_run(void);\n",
    "backend/beta.c": '#include "beta.h"\nint beta_run(void) { return 1; }\n',
}

# The same, but beta calls back into alpha, declaring the call-back itself.
PLANTED = dict(CLEAN)
PLANTED["backend/beta.c"] = ('#include "beta.h"\n'
                             "int alpha_hook(void); /* a call-back: no include shows it */\n"
                             "int beta_run(void) { return alpha_hook(); }\n")

# A third module joins the circle: alpha -> beta -> gamma -> alpha.
GROWN = dict(CLEAN)
GROWN["backend/beta.c"] = '#include "beta.h"\n#include "gamma.h"\nint beta_run(void) { return gamma_run(); }\n'
GROWN["backend/gamma.h"] = "int gamma_run(void);\n"
GROWN["backend/gamma.c"] = ('#include "gamma.h"\nint alpha_hook(void);\n'
                            "int gamma_run(void) { return alpha_hook(); }\n")

# A lower layer calls back into the backend: a cycle across directories.
ACROSS = dict(CLEAN)
ACROSS["backend/beta.c"] = '#include "beta.h"\n#include "util.h"\nint beta_run(void) { return util_run(); }\n'
ACROSS["common/util.h"] = "int util_run(void);\n"
ACROSS["common/util.c"] = ('#include "util.h"\nint alpha_hook(void);\n'
                           "int util_run(void) { return alpha_hook(); }\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--cc", required=True)
    ap.add_argument("--nm", default="nm")
    ap.add_argument("tree", nargs="*", help="the tree's object files")
    args = ap.parse_args()
    calls = [sys.executable, os.path.join(args.source, "scripts", "check-calls"), "--nm", args.nm]
    includes = [sys.executable, os.path.join(args.source, "scripts", "check-includes")]
    allow_file = os.path.join(args.source, "scripts", "call-cycles.allow")

    if args.tree:
        rc, out = run(calls + ["--root", args.source, "--allow", allow_file] + args.tree)
        check(rc == 0, "the tree passes with its allow-list", out)
        check("backend/enumdev" not in out,
              "no cycle of the tree touches discovery", out)

    with tempfile.TemporaryDirectory(prefix="check-calls-") as tmp:
        def case(name, files):
            root = os.path.join(tmp, name)
            return root, fixture(root, args.cc, files)

        root, objs = case("clean", CLEAN)
        rc, out = run(calls + ["--root", root] + objs)
        check(rc == 0 and "call cycle" not in out, "no cycle: passes", out)

        root, objs = case("planted", PLANTED)
        rc, out = run(includes + [root])
        check(rc == 0, "the include check cannot see the planted call-back", out)
        rc, out = run(calls + ["--root", root] + objs)
        check(rc == 1, "a planted call-back fails", out)
        check("call cycle: backend/alpha backend/beta" in out, "the failure names the two modules", out)
        check("backend/beta -> backend/alpha: alpha_hook" in out, "the failure names the call-back", out)
        # Given as a directory, the objects are found by a search.
        rc, out = run(calls + ["--root", root, os.path.join(root, "build")])
        check(rc == 1, "a build directory given whole is searched for its objects", out)

        allow = os.path.join(tmp, "allow")
        write(allow, "# known\nbackend/alpha backend/beta  # being taken apart\n")
        rc, out = run(calls + ["--root", root, "--allow", allow] + objs)
        check(rc == 0 and "allowed call cycle" in out, "a listed cycle passes", out)

        root, objs = case("clean-allowed", CLEAN)
        rc, out = run(calls + ["--root", root, "--allow", allow] + objs)
        check(rc == 0 and "no longer a cycle" in out, "a listed cycle that is gone is reported", out)

        root, objs = case("grown", GROWN)
        rc, out = run(includes + [root])
        check(rc == 0, "the include check cannot see the grown circle", out)
        rc, out = run(calls + ["--root", root, "--allow", allow] + objs)
        check(rc == 1 and "call cycle: backend/alpha backend/beta backend/gamma" in out,
              "a listed cycle that takes in another module fails", out)

        root, objs = case("across", ACROSS)
        rc, out = run(calls + ["--root", root] + objs)
        check(rc == 1 and "common/util -> backend/alpha: alpha_hook" in out,
              "a call-back from a lower layer closes a cycle across directories", out)

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
