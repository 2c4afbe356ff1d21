# Copyright (C) 2026 The tamrix4 driver authors
# SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
#
# python3-sane with several scanners open at once. Prints one line per finding and writes
# each page's raw bytes to OUTDIR/NAME-N.raw (NAME: the batch's name, N from 1); the calling
# test compares them with the pages the simulated SDK renders.
# Usage: /usr/bin/python3 multi_client.py ACTION OUTDIR
#   two     opens the first two listed scanners, scans a batch on each in turn twice (a1, b1,
#           a2, b2); while a1 runs it tries a start on the second and an open of the third
#   every   opens every listed scanner, as a button daemon does, with one thread per scanner
#           reading all of its options again and again (but not while that scanner scans),
#           and scans a batch on each in turn
import sys
import threading

import sane

FEEDER = "Automatic Document Feeder(left aligned)"

action, outdir = sys.argv[1], sys.argv[2]


def setup(dev, mode):
    dev.source = FEEDER
    dev.mode = mode
    dev.resolution = 100
    dev.tl_x, dev.tl_y, dev.br_x, dev.br_y = 0, 0, 20, 15


def batch(dev, name, during_first_page=None):
    """Pages until the feeder is empty, then the cancel scanimage makes."""
    n = 0
    while True:
        try:
            dev.start()
        except sane._sane.error as e:
            if str(e) != "Document feeder out of documents":
                print("batch", name, "error", e)
            break
        if n == 0 and during_first_page is not None:
            during_first_page()
        n += 1
        with open("%s/%s-%d.raw" % (outdir, name, n), "wb") as f:
            f.write(dev.snap(True).tobytes())
    dev.cancel()
    print("batch", name, n)


def attempt(what, call):
    try:
        call()
        print(what, "ok")
    except sane._sane.error as e:
        print(what, e)


def two():
    names = [d[0] for d in sane.get_devices()]
    a, b = sane.open(names[0]), sane.open(names[1])
    setup(a, "True Gray")
    setup(b, "24bit Color[Fast]")
    busy = lambda: (attempt("start second", b.start), attempt("open third", lambda: sane.open(names[2])))
    batch(a, "a1", busy)
    batch(b, "b1")
    batch(a, "a2")
    batch(b, "b2")
    third = sane.open(names[2])
    print("open third after the batches ok")
    for dev in (a, b, third):
        dev.close()


def every():
    devs = [sane.open(d[0]) for d in sane.get_devices()]
    stop = threading.Event()
    polls = [0] * len(devs)
    scanning = [threading.Lock() for _ in devs]

    def poll(i, dev):
        with scanning[i]:
            names = [o[1] for o in dev.get_options() if o[1]]
        while not stop.is_set():
            with scanning[i]:
                for n in names:
                    try:
                        getattr(dev, n.replace("-", "_"))
                    except AttributeError:
                        pass  # groups and inactive options
            polls[i] += 1

    threads = [threading.Thread(target=poll, args=(i, d)) for i, d in enumerate(devs)]
    for t in threads:
        t.start()
    for i, dev in enumerate(devs):
        with scanning[i]:
            setup(dev, "True Gray")
            batch(dev, "dev%d" % i)
    stop.set()
    for t in threads:
        t.join()
    print("polled", min(polls) > 0)
    for dev in devs:
        dev.close()


print("init", sane.init()[0] > 0)
{"two": two, "every": every}[action]()
sane.exit()
print("done")
