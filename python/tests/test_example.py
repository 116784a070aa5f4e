"""The notebook-style example runs against an emulated camera."""

import os
import subprocess
import sys

import pytest

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "show_frame.py")


def test_show_frame_prints_the_planes_and_plots_when_it_can(tmp_path):
    picture = tmp_path / "frame.png"
    result = subprocess.run([sys.executable, EXAMPLE, "--emulate", "--save", str(picture)], capture_output=True,
                            text=True, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "libostrix 1.12.59" in result.stdout
    for plane in ("low", "high", "merged"):
        assert f"\n{plane} " in result.stdout
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        assert "no plot" in result.stdout
    else:
        assert picture.stat().st_size > 0
