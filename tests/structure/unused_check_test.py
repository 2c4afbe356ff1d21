#!/usr/bin/env python3
# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

"""The unused-function check (scripts/check-unused) on a small planted tree.

The fixture has the backend's shape: a library exporting sane_init (version script) built
from backend/, common/, sanei/ and the SDK wrappers, and a program (the tool) that shares
common/. Its objects are compiled as the suite compiles the product's copies for the check.
Each function's name says whether the product reaches it.

Usage: unused_check_test.py --source SOURCE_DIR --cc CC --cxx CXX [--nm NM]
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache written into the source tree
from checks import check, verdict, write


LIBRARY = {
    # reached: directly, through a table of hooks, from a function of its own file, and
    # from a static constructor
    "backend/entry.c": "int used_helper(void);\nint used_through_table(void);\n"
                       "static int (*const kHooks[])(void) = {used_through_table};\n"
                       "int same_file_callee(void) { return 3; }\n"
                       "int cpp_used(void);\n"
                       "int sane_init(void) { return used_helper() + kHooks[0]() + same_file_callee() + cpp_used(); }\n",
    "backend/helper.c": "int used_helper(void) { return 1; }\n"
                        "int used_through_table(void) { return 2; }\n"
                        "int planted_unused(void) { return 4; }\n"
                        "static int only_for_the_unused(void) { return 5; }\n"
                        "int planted_caller(void) { return only_for_the_unused(); }\n",
    # C++: names as the source spells them; a header's inline function that nobody calls
    # is every user's copy, not a function of the product's own
    "backend/table.cpp": "inline int header_inline() { return 11; }\n"
                         "namespace { int hidden_used(int x) { return x; } }\n"
                         "int cpp_unused(int x) { return hidden_used(x) + header_inline(); }\n"
                         "extern \"C\" int cpp_used() { return hidden_used(12); }\n",
    "backend/init.c": "static void set_up(void) __attribute__((constructor));\n"
                      "int constructor_callee(void) { return 6; }\n"
                      "int used_by_constructor;\n"
                      "static void set_up(void) { used_by_constructor = constructor_callee(); }\n",
    # stay whole
    "backend/wqsdkwrapper.c": "int wqsdkwrapper_Unused(void) { return 7; }\n",
    "sanei/sanei_helper.c": "int sanei_unused_helper(void) { return 8; }\n",
    # shared with the program: one of its functions only the program calls
    "common/shared.c": "int shared_for_the_tool(void) { return 9; }\n"
                       "int shared_by_nobody(void) { return 10; }\n",
}
PROGRAM = {
    "netconfig/main.c": "int shared_for_the_tool(void);\nint main(void) { return shared_for_the_tool(); }\n",
}
SCRIPT = "{ global: sane_init; local: *; };\n"


def compile_tree(root, cc, cxx, files):
    objects = []
    for rel, text in files.items():
        src = os.path.join(root, rel)
        write(src, text)
        obj = os.path.join(root, "build", "tests", "CMakeFiles", "unused_copy.dir", "__", rel + ".o")
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        subprocess.run([cxx if rel.endswith(".cpp") else cc, "-c", "-O0", "-fno-inline", "-ffunction-sections", "-fPIC", src, "-o", obj],
                       check=True)
        objects.append(obj)
    return objects


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--cc", required=True)
    ap.add_argument("--cxx", required=True)
    ap.add_argument("--nm", default="nm")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="check-unused-") as root:
        lib = compile_tree(root, args.cc, args.cxx, LIBRARY)
        shared = [o for o in lib if "/common/" in o]
        prog = compile_tree(root, args.cc, args.cxx, PROGRAM)
        script = os.path.join(root, "backend", "lib.map")
        write(script, SCRIPT)

        def run(allow_text=None, program=True):
            cmd = [sys.executable, os.path.join(args.source, "scripts", "check-unused"), "--root", root, "--cxx",
                   args.cxx, "--nm", args.nm, "--shared", script] + lib
            if program:
                cmd += ["--program"] + prog + shared
            if allow_text is not None:
                allow = os.path.join(root, "allow")
                write(allow, allow_text)
                cmd += ["--allow", allow]
            r = subprocess.run(cmd, capture_output=True, text=True)
            return r.returncode, r.stdout + r.stderr

        rc, out = run()
        check(rc == 1, "a planted unused function fails", out)
        reported = sorted(line for line in out.splitlines() if line.startswith("unused: "))
        check(reported == ["unused: backend/helper.c: only_for_the_unused (nothing in the product calls it)",
                           "unused: backend/helper.c: planted_caller (nothing in the product calls it)",
                           "unused: backend/helper.c: planted_unused (nothing in the product calls it)",
                           "unused: backend/table.cpp: cpp_unused(int) (nothing in the product calls it)",
                           "unused: common/shared.c: shared_by_nobody (nothing in the product calls it)"],
              "exactly the functions nothing reaches, also one only an unused function calls", out)
        for name in ("used_helper", "used_through_table", "same_file_callee", "constructor_callee", "hidden_used",
                     "header_inline",
                     "wqsdkwrapper_Unused", "sanei_unused_helper", "shared_for_the_tool"):
            check(name not in out, f"{name} is not reported", out)

        rc, out = run(program=False)
        check(rc == 1 and "common/shared.c: shared_for_the_tool" in out,
              "a shared function is unused once no deliverable calls it", out)

        allow = ("# being removed\nbackend/helper.c: planted_*  # with its callee\n"
                 "backend/helper.c: only_for_the_unused\ncommon/shared.c: shared_by_nobody\n"
                 "backend/table.cpp: cpp_unused(int)\n")
        rc, out = run(allow)
        check(rc == 0 and out.count("allowed unused: ") == 5, "listed functions pass", out)

        rc, out = run(allow + "backend/entry.c: used_helper\n")
        check(rc == 0 and "no longer unused, remove it from the allow-list: backend/entry.c: used_helper" in out,
              "a listed function that is used is reported", out)

        rc, out = run("backend/helper.c: planted_unused\n")
        check(rc == 1 and "unused: backend/helper.c: planted_caller" in out,
              "a function not listed still fails beside a listed one", out)

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
