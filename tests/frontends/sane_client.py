# A python3-sane client: lists the devices, opens one, reads options, scans one flatbed page
# in colour and a feeder batch in grey, and writes each image's raw bytes to OUTDIR.
# Prints one line per finding; the calling test compares the files with the expected pages.
# Usage: /usr/bin/python3 sane_client.py DEVICE OUTDIR
import sys

import sane

device, outdir = sys.argv[1], sys.argv[2]

version = sane.init()
print("init", version[0] != 0)
print("devices", [d[0] for d in sane.get_devices()])
dev = sane.open(device)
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
with open(outdir + "/scan.raw", "wb") as f:
    f.write(image.tobytes())

dev.source = "Automatic Document Feeder(left aligned)"
dev.mode = "True Gray"
dev.br_x, dev.br_y = 40, 30
pages = 0
for image in dev.multi_scan():
    pages += 1
    with open("%s/multi%d.raw" % (outdir, pages), "wb") as f:
        f.write(image.tobytes())
print("multi_scan", pages)
dev.close()
sane.exit()
