#!/usr/bin/env python3
# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception

"""The include check (scripts/check-includes) on small planted trees.

The clean fixture has the shape of the backend: an option module and the settle step that
include the device record and the pure ScanParam builder, an engine module with the
engine's record, and a test of the engine that includes it too. Each planted tree breaks
one rule of the layers in one file.

Usage: include_check_test.py --source SOURCE_DIR
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache written into the source tree
from checks import check, verdict, write_tree


def inc(*names):
    return "".join(f'#include "{n}"\n' for n in names)


CLEAN = {
    "common/scan_modes.h": "",
    "backend/device.h": inc("scan_modes.h"),
    "backend/device.cpp": inc("device.h"),
    "backend/scan_param.h": inc("device.h"),
    "backend/scan_param.cpp": inc("scan_param.h"),
    "backend/settle.h": inc("device.h", "scan_param.h"),
    "backend/settle.cpp": inc("settle.h", "scan_modes.h"),
    "backend/option.h": inc("device.h"),
    "backend/option.cpp": inc("option.h", "settle.h", "scan_param.h"),
    "backend/scan_engine.h": inc("device.h"),
    "backend/scan_job.h": inc("device.h"),
    "backend/scan_job.cpp": inc("scan_job.h", "scan_engine.h", "settle.h"),
    "tests/scan/scan_job_test.cpp": inc("scan_engine.h", "scan_job.h"),
    "fuzz/delivery_fuzz.cpp": inc("scan_engine.h"),
    "netconfig/tool.cpp": inc("scan_modes.h"),
}


def planted(path, text):
    files = dict(CLEAN)
    files[path] = text
    return files


# (what, tree, a text the failure must show)
BROKEN = [
    ("a product module outside the engine includes the engine's record",
     planted("backend/device.cpp", inc("device.h", "scan_engine.h")),
     "backend/device.cpp: includes scan_engine.h"),
    ("a test outside the engine's tests includes the engine's record",
     planted("tests/options/option_test.cpp", inc("option.h", "scan_engine.h")),
     "tests/options/option_test.cpp: includes scan_engine.h"),
    ("an option module includes an engine header",
     planted("backend/option.cpp", inc("option.h", "scan_job.h")),
     "backend/option.cpp: an option module includes the engine's scan_job.h"),
    ("the settle step's header includes an engine header",
     planted("backend/settle.h", inc("device.h", "scan_job.h")),
     "backend/settle.h: an option module includes the engine's scan_job.h"),
    ("an option module reaches the engine through another header",
     planted("backend/device.h", inc("scan_modes.h", "scan_job.h")),
     "backend/option.cpp: an option module includes the engine's scan_job.h (through option.h -> device.h)"),
    ("a module named option_* is an option module too",
     planted("backend/option_values.cpp", inc("option.h", "scan_job.h")),
     "backend/option_values.cpp: an option module includes the engine's scan_job.h"),
    ("the tool includes a backend header",
     planted("netconfig/tool.cpp", inc("device.h")),
     "netconfig/tool.cpp: netconfig/ includes the backend's device.h"),
    ("a lower layer includes a backend header",
     planted("common/scan_modes.h", inc("settle.h")),
     "common/scan_modes.h: common/ includes the backend's settle.h"),
    ("an include cycle between modules",
     planted("backend/scan_param.h", inc("device.h", "settle.h")),
     "backend/: include cycle"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    args = ap.parse_args()
    check_includes = [sys.executable, os.path.join(args.source, "scripts", "check-includes")]

    def run(root):
        r = subprocess.run(check_includes + [root], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    with tempfile.TemporaryDirectory(prefix="check-includes-") as tmp:
        root = os.path.join(tmp, "clean")
        write_tree(root, CLEAN)
        rc, out = run(root)
        check(rc == 0 and out == "", "the clean tree passes (ScanParam builder beside settle)", out)

        for i, (what, files, shown) in enumerate(BROKEN):
            root = os.path.join(tmp, f"broken{i}")
            write_tree(root, files)
            rc, out = run(root)
            check(rc == 1 and shown in out, what, out)

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
