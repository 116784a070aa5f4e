"""Cameras from Python: listing, settings, capture into numpy, errors."""

import os
import threading
import time

import numpy as np
import pytest

import ostrix

from conftest import CAMERAS


def test_lists_the_emulated_cameras():
    cameras = ostrix.list_cameras()
    assert [c.serial for c in cameras] == [f"PY{i}" for i in range(len(CAMERAS))]
    assert cameras[0].name == CAMERAS[0][1]
    assert all(c.connection == "usb" and c.vendor_id == 0x3A73 and c.product_id == 0x000E for c in cameras)
    assert ostrix.api_version() == "1.12.59"


def test_a_camera_opens_by_index_or_record_and_closes_with_its_context():
    info = ostrix.list_cameras()[1]
    with ostrix.Camera(info) as camera:
        assert camera.info.serial == "PY1"
        assert camera.versions.firmware
    with pytest.raises(ValueError):
        camera.exposure
    camera.close()  # a second close does nothing
    with pytest.raises(IndexError):
        ostrix.Camera(len(CAMERAS))


@pytest.mark.parametrize(
    "name, value",
    [
        ("exposure", 12.5),
        ("frame_delay", 3.0),
        ("set_point", -20.0),
        ("fan", False),
        ("heater", 40),
        ("led", True),
        ("burst_mode", False),
        ("image_area", (16, 8, 128, 64)),
        ("frame_type", 3),
        ("gain_index", 2),
    ],
)
def test_settings_read_back_as_set(camera, name, value):
    setattr(camera, name, value)
    assert getattr(camera, name) == value


def test_exposure_and_delay_are_set_apart(camera):
    camera.exposure, camera.frame_delay = 7.0, 2.0
    camera.exposure = 9.0
    assert (camera.exposure, camera.frame_delay) == (9.0, 2.0)


def test_a_refused_setting_raises_with_the_result_and_the_log_file(camera, tmp_path, monkeypatch):
    ostrix.enable_logging(ostrix.LOG_ERROR)
    try:
        with pytest.raises(ostrix.OstxError) as raised:
            camera.set_point = 500.0  # beyond what the controller holds
    finally:
        ostrix.enable_logging(0)
    error = raised.value
    assert error.function == "OSTXCtrl_SetTemperatureSetPoint"
    assert error.result == -1
    assert error.log_path and os.path.isfile(error.log_path)
    assert str(error.result) in str(error) and error.log_path in str(error)
    assert camera.set_point != 500.0


def test_capture_fills_one_array_per_plane_in_place(camera):
    height, width = camera.frame_shape
    frames = camera.capture(3, keep_raw=True)
    assert len(frames) == 3
    for plane in ostrix.PLANES:
        block = getattr(frames, plane)
        assert block.shape == (3, height, width) and block.dtype == np.uint16
        for index, frame in enumerate(frames):
            assert np.shares_memory(getattr(frame, plane), block)
            assert np.array_equal(getattr(frame, plane), block[index])
    assert frames.low.any() and not np.array_equal(frames.low, frames.high)


def test_capture_statistics_describe_the_planes(camera):
    frame = camera.capture(1)[0]
    for plane in ostrix.PLANES:
        pixels, stats = getattr(frame, plane), frame.statistics[plane]
        assert (stats.minimum, stats.maximum) == (pixels.min(), pixels.max())
        assert stats.mean == pytest.approx(pixels.mean())
        assert stats.std == pytest.approx(pixels.std(), rel=1e-3)
        assert stats.histogram.sum() == pixels.size


def test_capture_follows_the_image_area(camera):
    camera.image_area = (0, 0, 64, 32)
    frames = camera.capture(2, planes=["low"], statistics=False)
    assert frames.low.shape == (2,) + camera.frame_shape
    assert camera.frame_shape == (32, 64)
    assert frames.high is None and frames[0].statistics == {}


def test_the_receive_lets_other_threads_run(camera):
    camera.exposure = 150.0
    ticks = 0
    done = threading.Event()

    def count():
        nonlocal ticks
        while not done.is_set():
            ticks += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        started = time.monotonic()
        camera.capture(2, statistics=False)
        elapsed = time.monotonic() - started
        seen = ticks
    finally:
        done.set()
        counter.join()
    assert elapsed >= 0.25, "two exposures of 150 ms"
    # A counter that only ran between the calls would have a few thousand ticks.
    assert seen > 100000


def test_raw_frames_read_back_from_a_run_directory(camera, tmp_path):
    frames = camera.capture(3, keep_raw=True)
    for number, frame in zip((4, 2, 10), frames):
        frame.save_raw(tmp_path / f"run_{number:07d}.rcd")
    (tmp_path / "notes.txt").write_text("not a frame")
    run = ostrix.read_run(tmp_path, shape=camera.frame_shape)
    assert [number for number, _ in run] == [2, 4, 10]
    by_number = dict(zip((4, 2, 10), frames))
    for number, frame in run:
        # The camera's frames merge with its own calibration, files without one.
        for plane in ("low", "high"):
            assert np.array_equal(getattr(frame, plane), getattr(by_number[number], plane))


def test_conversion_writes_a_file_per_plane_and_a_bad_file_raises(camera, tmp_path):
    frame = camera.capture(1, keep_raw=True)[0]
    frame.save_raw(tmp_path / "one.raw")
    ostrix.convert_file(tmp_path / "one.raw", tmp_path / "one.fit")
    assert sorted(p.name for p in tmp_path.glob("one_*.fit")) == ["one_HIGH.fit", "one_LOW.fit", "one_MERGED.fit"]
    (tmp_path / "short.raw").write_bytes(frame.raw[:100].tobytes())
    with pytest.raises(ostrix.OstxError):
        ostrix.unpack_file(tmp_path / "short.raw")
