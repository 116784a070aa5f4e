"""An emulated fibre adapter from Python: it needs the interposer preloaded,
so each case runs in an interpreter of its own."""

import os
import subprocess
import sys

import ostrix

SCRIPT = """
import ostrix
ostrix.use_emulator("GSENSE4040:mini,serial=USB0;ADAPTER:camera=GSENSE4040,mini")
cameras = ostrix.list_cameras()
print(" ".join(f"{c.connection}:{c.serial}" for c in cameras))
with ostrix.Camera(1) as camera:
    camera.exposure = 5.0
    frames = camera.capture(2)
    print(camera.info.connection, len(frames), frames.low.shape[1:] == camera.frame_shape, frames.low.any())
"""


def run(env):
    return subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=120,
                          env={**os.environ, **env})


def test_a_fibre_camera_lists_opens_and_captures_with_the_interposer_preloaded():
    result = run({"LD_PRELOAD": ostrix.adapter_interposer()})
    assert result.returncode == 0, result.stderr
    listed, captured = result.stdout.splitlines()
    assert listed.split()[0] == "usb:USB0" and listed.split()[1].startswith("fibre:")
    assert captured == "fibre 2 True True"


def test_without_the_interposer_an_adapter_is_refused_not_left_out():
    result = run({"LD_PRELOAD": ""})
    assert result.returncode != 0
    assert "LD_PRELOAD=" + ostrix.adapter_interposer() in result.stderr
