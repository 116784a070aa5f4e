"""Unpacked frames as numpy arrays, and raw frame files read back."""

import ctypes
import dataclasses
import glob
import os
import re

import numpy as np

from . import _native
from .errors import check

PLANES = ("low", "high", "merged")
# The record's fields of each plane: (image pointer, pixels, buffer bytes, request flag, statistics).
_FIELDS = {
    "low": ("pLowImage", "uiLowImageSize", "uiLowBufferSize", "bLowImageRequest", "lowStats"),
    "high": ("pHighImage", "uiHighImageSize", "uiHighBufferSize", "bHighImageRequest", "highStats"),
    "merged": ("pMergedImage", "uiMergedImageSize", "uiMergedBufferSize", "bMergedImageRequest", "mergedStats"),
}
_U16P = ctypes.POINTER(ctypes.c_uint16)


@dataclasses.dataclass(frozen=True)
class Statistics:
    """Statistics of one plane's image pixels (reference pixels excluded).

    minimum_at and maximum_at are (column, row) as the library counts them:
    for sensors that send the two gains as interleaved lines the row counts
    those lines (2 x row, plus 1 in the high-gain plane)."""

    mean: float
    midpoint: float
    mode: float
    std: float
    minimum: int
    minimum_at: tuple
    maximum: int
    maximum_at: tuple
    histogram: np.ndarray  # counts per pixel value

    @classmethod
    def of(cls, stats):
        histogram = np.ctypeslib.as_array(stats.pHistogram, (stats.uiHistogramSize,)).copy()
        return cls(
            stats.dblMean,
            stats.dblMidpoint,
            stats.dblMode,
            stats.dblStandardDeviation,
            stats.uiMinValue,
            (stats.ptMinPixel.x, stats.ptMinPixel.y),
            stats.uiMaxValue,
            (stats.ptMaxPixel.x, stats.ptMaxPixel.y),
            histogram,
        )


@dataclasses.dataclass
class Frame:
    """One frame: its planes (2-D uint16 arrays, None when the frame has no
    such plane), their statistics by plane name, and the raw bytes when kept."""

    low: np.ndarray = None
    high: np.ndarray = None
    merged: np.ndarray = None
    statistics: dict = dataclasses.field(default_factory=dict)
    raw: np.ndarray = None

    def save_raw(self, path):
        """Writes the frame as it came from the camera (a raw frame file)."""
        if self.raw is None:
            raise ValueError("the raw frame was not kept (capture(..., keep_raw=True))")
        with open(path, "wb") as out:
            out.write(self.raw.tobytes())


def request(planes, buffers=None, statistics=False):
    """The unpack request for the named planes and the statistics record.

    buffers maps a plane to a caller array it is unpacked into; planes
    without one are allocated by the library.
    """
    images = _native.UnpackedImages()
    stats = _native.UnpackedStats()
    for plane in planes:
        pointer, _, size, flag, stats_name = _FIELDS[plane]
        setattr(images, flag, True)
        if buffers is not None and plane in buffers:
            array = buffers[plane]
            setattr(images, pointer, array.ctypes.data_as(_U16P))
            setattr(images, size, array.nbytes)
        getattr(stats, stats_name).bStatsRequest = statistics
    return images, stats


def release(images, stats, into=None):
    """Frees what the library allocated into the records. The free call
    releases every pointer of the record, so the caller's planes are taken
    out of it first."""
    for plane in into or ():
        setattr(images, _FIELDS[plane][0], None)
    lib = _native.lib()
    lib.OSTXFrame_FreeUnpackedBuffers(ctypes.byref(images))
    lib.OSTXFrame_FreeUnpackedStatistics(ctypes.byref(stats))


def collect(images, stats, planes, statistics, into=None):
    """The frame the library filled: caller arrays as they are, planes the
    library allocated copied out; then the library's buffers are freed."""
    frame = Frame()
    try:
        for plane in planes:
            pointer, pixels, _, _, stats_name = _FIELDS[plane]
            count = getattr(images, pixels)
            if count == 0:
                continue
            if into is not None and plane in into:
                array = into[plane]
                if array.size != count:
                    raise ValueError(f"the {plane} plane has {count} pixels, not the {array.size} of {array.shape}")
            else:
                array = np.ctypeslib.as_array(getattr(images, pointer), (count,)).copy()
            setattr(frame, plane, array)
            if statistics:
                frame.statistics[plane] = Statistics.of(getattr(stats, stats_name))
    finally:
        release(images, stats, into)
    return frame


def _shaped(frame, planes, shape):
    for plane in planes:
        array = getattr(frame, plane)
        if array is not None:
            if array.size != shape[0] * shape[1]:
                raise ValueError(f"the {plane} plane has {array.size} pixels, not {shape[0]} x {shape[1]}")
            setattr(frame, plane, array.reshape(shape))
    return frame


def unpack_file(path, planes=PLANES, statistics=True, shape=None):
    """A raw frame file unpacked into its planes: 2-D arrays of shape
    (height, width) when shape is given (Camera.frame_shape), else 1-D."""
    images, stats = request(planes, statistics=statistics)
    lib = _native.lib()
    try:
        check("OSTXFrame_UnpackFile", lib.OSTXFrame_UnpackFile(os.fspath(path), ctypes.byref(images), ctypes.byref(stats)))
    except Exception:
        release(images, stats)
        raise
    frame = collect(images, stats, planes, statistics)
    if shape is not None:
        _shaped(frame, planes, shape)
    with open(path, "rb") as raw:
        frame.raw = np.frombuffer(raw.read(), dtype=np.uint8)
    return frame


_NUMBERED = re.compile(r"_(\d+)\.(rcd|raw)$")


def read_run(directory, planes=PLANES, statistics=False, shape=None):
    """The raw frames of a stream's run directory ("PREFIX_NNNNNNN.rcd"), or
    of any folder of numbered raw files, in frame-number order: a list of
    (frame number, Frame), planes shaped as unpack_file shapes them."""
    numbered = []
    for path in glob.glob(os.path.join(os.fspath(directory), "*")):
        match = _NUMBERED.search(os.path.basename(path))
        if match:
            numbered.append((int(match.group(1)), path))
    return [(number, unpack_file(path, planes, statistics, shape)) for number, path in sorted(numbered)]


def convert_file(path, destination, fmt="fits"):
    """Converts a raw frame file to FITS or TIFF; the library writes one file
    per plane of a two-gain frame (suffixes _LOW, _HIGH, _MERGED)."""
    formats = {"tiff": 1, "fits": 2}
    info = _native.ConvInfo(formats[fmt], None, None)
    lib = _native.lib()
    check("OSTXFrame_ConvertFile", lib.OSTXFrame_ConvertFile(os.fspath(path), ctypes.byref(info), os.fspath(destination)))
