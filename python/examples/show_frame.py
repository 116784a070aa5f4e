#!/usr/bin/env python3
"""Captures one frame from the first camera and shows its planes.

    python3 show_frame.py             # the attached camera
    python3 show_frame.py --emulate   # an emulated GSENSE4040

The plot needs matplotlib (Debian's python3-matplotlib); without it the
script prints the statistics and skips the plot.
"""

import sys

import ostrix

if "--emulate" in sys.argv:
    ostrix.use_emulator("GSENSE4040:mini;TIME:scale=0.01")

print("libostrix", ostrix.api_version())
cameras = ostrix.list_cameras()
if not cameras:
    sys.exit("no camera found")
print("camera:", cameras[0].name, cameras[0].serial)

with ostrix.Camera(cameras[0]) as camera:
    camera.exposure = 20.0
    frame = camera.capture(1)[0]

planes = [(name, getattr(frame, name)) for name in ostrix.PLANES if getattr(frame, name) is not None]
for name, plane in planes:
    stats = frame.statistics[name]
    print(f"{name:7s} {plane.shape[1]}x{plane.shape[0]}  mean {stats.mean:8.1f}  std {stats.std:7.1f}  "
          f"min {stats.minimum}  max {stats.maximum}")

try:
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed: no plot")
    sys.exit(0)

figure, axes = plt.subplots(1, len(planes), figsize=(4 * len(planes), 4), squeeze=False)
for axis, (name, plane) in zip(axes[0], planes):
    axis.imshow(plane, cmap="gray")
    axis.set_title(name)
if "--save" in sys.argv:
    figure.savefig(sys.argv[sys.argv.index("--save") + 1])
else:
    plt.show()
