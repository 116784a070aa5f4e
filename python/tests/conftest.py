"""The tests run against emulated USB cameras in real time; the package and
the SDK come from an installed prefix (PYTHONPATH, see scripts/python-test.sh)."""

import pytest

import ostrix

CAMERAS = [("GSENSE4040", "VT4040 Camera"), ("IMX183", None)]
ostrix.use_emulator(";".join(f"{profile}:mini,serial=PY{i}" for i, (profile, _) in enumerate(CAMERAS)))


@pytest.fixture
def camera():
    # The emulated camera keeps its settings from one opening to the next.
    with ostrix.Camera(0) as opened:
        area = opened.image_area
        opened.exposure = 5.0
        opened.frame_delay = 0.0
        yield opened
        opened.image_area = area
