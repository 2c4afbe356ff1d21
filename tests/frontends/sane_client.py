# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# A python3-sane client. Prints one line per finding; the calling test compares the image
# files it writes (each image's raw bytes) with the expected pages and checks the lines.
# Usage: /usr/bin/python3 sane_client.py ACTION DEVICE OUTDIR [TRACE]
#   tour          lists the devices, opens one, reads options, scans one flatbed page in
#                 colour and a feeder batch in grey (OUTDIR/scan.raw, OUTDIR/multiN.raw)
#   slow-batch    a feeder batch in grey, page by page: how long each sane_start waited and
#                 how long the page's reads took, up to and including the read that returns
#                 the end of the page (OUTDIR/pageN.raw)
#   cancel-sheet  reads page 1 of a feeder batch to its end, cancels, and makes no further
#   cancel-queued call until the simulated SDK's trace (TRACE) shows every page handed back
#   cancel-ended  (OUTDIR/page1.raw); before the cancel, cancel-queued waits until the trace
#                 shows 5 pages taken from the device (held for the front end), cancel-ended
#                 until the device reported the end of its job
import sys
import time

import PIL.Image  # noqa: F401 (loaded here, so that the first snap's time is the reads' only)
import sane

FEEDER = "Automatic Document Feeder(left aligned)"

action, device, outdir = sys.argv[1], sys.argv[2], sys.argv[3]


def ms_since(t):
    return int((time.monotonic() - t) * 1000)


def save(name, image):
    with open("%s/%s" % (outdir, name), "wb") as f:
        f.write(image.tobytes())


def feeder_grey(dev):
    dev.source = FEEDER
    dev.mode = "True Gray"
    dev.resolution = 100
    dev.tl_x, dev.tl_y, dev.br_x, dev.br_y = 0, 0, 40, 30


def trace_lines(path):
    with open(path) as f:
        return [line for line in f if line.endswith("\n")]


def count(lines, prefix):
    return sum(line.startswith(prefix) for line in lines)


# What the trace shows before the cancel, by action.
BEFORE_CANCEL = {
    "cancel-sheet": lambda lines: True,
    "cancel-queued": lambda lines: count(lines, "ReadImageData page=") >= 5,
    "cancel-ended": lambda lines: any("state=ALLEND" in line for line in lines),
}


def all_back(lines):
    return count(lines, "FreeImageData page=") == count(lines, "ReadImageData page=")


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def tour(dev):
    names = [o[1] for o in dev.get_options()]
    print("options", ",".join(n for n in names if n))
    print("mode", dev.mode)
    print("resolution", dev.resolution)

    dev.source = "FlatBed"
    dev.mode = "24bit Color[Fast]"
    dev.resolution = 100
    dev.tl_x, dev.tl_y, dev.br_x, dev.br_y = 0, 0, 60, 40
    image = dev.scan()
    print("scan", image.mode, image.size[0], image.size[1])
    save("scan.raw", image)

    dev.source = FEEDER
    dev.mode = "True Gray"
    dev.br_x, dev.br_y = 40, 30
    pages = 0
    for image in dev.multi_scan():
        pages += 1
        save("multi%d.raw" % pages, image)
    print("multi_scan", pages)


def slow_batch(dev):
    feeder_grey(dev)
    page = 0
    while True:
        t = time.monotonic()
        try:
            dev.start()
        except sane._sane.error as e:
            print("end", e)
            break
        started = ms_since(t)
        page += 1
        t = time.monotonic()
        image = dev.snap(True)  # every read of the page, the one that returns its end last
        print("page", page, "start_ms", started, "reads_ms", ms_since(t))
        save("page%d.raw" % page, image)
    dev.cancel()


def cancel_after_eof(dev, trace, before_cancel):
    feeder_grey(dev)
    dev.start()
    save("page1.raw", dev.snap(True))
    if not wait_for(lambda: before_cancel(trace_lines(trace)), 10):
        print("the device did not get there before the cancel")
    t = time.monotonic()
    dev.cancel()
    if wait_for(lambda: all_back(trace_lines(trace)), 5):
        print("pages back after %d ms" % ms_since(t))
    else:
        print("pages still out 5 s after the cancel")


version = sane.init()
print("init", version[0] != 0)
print("devices", [d[0] for d in sane.get_devices()])
scanner = sane.open(device)
if action == "tour":
    tour(scanner)
elif action == "slow-batch":
    slow_batch(scanner)
elif action in BEFORE_CANCEL:
    cancel_after_eof(scanner, sys.argv[4], BEFORE_CANCEL[action])
else:
    sys.exit("unknown action " + action)
scanner.close()
sane.exit()
