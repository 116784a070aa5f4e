"""Streaming to disk from Python, and the run directory read back."""

import pytest

import ostrix


def test_a_stream_writes_every_frame_and_reads_back(camera, tmp_path):
    samples = []
    run = camera.stream(4, tmp_path, prefix="py", on_statistics=samples.append, poll_s=0.05)
    assert run.statistics.files_written == 4 and run.statistics.status >= 0
    assert samples and samples[-1].frames_received <= 4
    assert run.directory.startswith(str(tmp_path)) and run.directory != str(tmp_path)
    frames = ostrix.read_run(run.directory, planes=["low"], shape=camera.frame_shape)
    assert [number for number, _ in frames] == [0, 1, 2, 3]
    assert all(frame.low.shape == camera.frame_shape and frame.low.any() for _, frame in frames)


def test_a_stream_that_cannot_start_raises(camera, tmp_path):
    with pytest.raises(ostrix.OstxError) as raised:
        camera.stream(2, tmp_path, prefix="a/b")  # a prefix that names a folder is refused
    assert raised.value.function == "OSTXFrame_StreamInitialize"
