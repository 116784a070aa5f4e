"""Cameras: listing, opening, settings as properties, capturing into numpy."""

import collections
import ctypes
import dataclasses
import os
import time

import numpy as np

from . import _native
from .errors import OstxError, check, log_directory
from .frames import PLANES, collect, release, request

Temperatures = collections.namedtuple("Temperatures", "ambient base cooler")
Versions = collections.namedtuple("Versions", "firmware hardware controller host_hardware")

_CONNECTIONS = {0: "usb", 1: "fibre"}
_SPEEDS = {0: "full", 1: "high", 2: "super"}
_MAX_CAMERAS = 64


@dataclasses.dataclass(frozen=True)
class CameraInfo:
    """One camera as listing found it; Camera(info) opens it."""

    name: str
    serial: str
    path: str
    connection: str
    vendor_id: int
    product_id: int
    speed: str
    record: _native.DeviceInfo = dataclasses.field(repr=False, compare=False)


def list_cameras():
    """The attached cameras, USB first."""
    lib = _native.lib()
    records = (_native.DeviceInfo * _MAX_CAMERAS)()
    count = ctypes.c_uint32(_MAX_CAMERAS)
    check("OSTXCam_GetCameraList", lib.OSTXCam_GetCameraList(records, ctypes.byref(count)))
    return [
        CameraInfo(
            r.szFriendlyName,
            r.szSerialNumber,
            r.szDevicePath,
            _CONNECTIONS.get(r.eConnType, str(r.eConnType)),
            r.uiVID,
            r.uiPID,
            _SPEEDS.get(r.eUSBSpeed, str(r.eUSBSpeed)),
            r,
        )
        for r in records[: count.value]
    ]


def _outputs(camera, name, *types):
    """Calls a getter of the camera with fresh output arguments; their values."""
    values = [t() for t in types]
    camera._call(name, *[ctypes.byref(v) for v in values])
    return [v.value for v in values]


def _setting(getter, setter, types, wrap=None):
    """A property over a getter/setter pair of entry points: one value for one
    output argument, a tuple for several."""
    wrap = wrap or (lambda values: values[0] if len(values) == 1 else tuple(values))

    def get(self):
        return wrap(_outputs(self, getter, *types))

    def put(self, value):
        self._call(setter, *(value if isinstance(value, tuple) else (value,)))

    return property(get, put if setter else None)


_MS = 1_000_000  # nanoseconds


class Camera:
    """An open camera; a context manager that closes it.

    Camera() opens the first camera listed, Camera(2) the third, Camera(info)
    the one a CameraInfo names.
    """

    def __init__(self, which=0):
        if isinstance(which, CameraInfo):
            info = which
        else:
            cameras = list_cameras()
            if not 0 <= which < len(cameras):
                raise IndexError(f"no camera with index {which} ({len(cameras)} found)")
            info = cameras[which]
        self.info = info
        self._handle = -1
        handle = ctypes.c_int32(-1)
        record = _native.DeviceInfo.from_buffer_copy(info.record)
        check("OSTXCam_Open", _native.lib().OSTXCam_Open(ctypes.byref(record), ctypes.byref(handle)))
        self._handle = handle.value

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", -1) >= 0:
            self.close()

    def close(self):
        """Closes the camera; a second close does nothing."""
        if self._handle >= 0:
            handle, self._handle = self._handle, -1
            check("OSTXCam_Close", _native.lib().OSTXCam_Close(handle))

    @property
    def handle(self):
        if self._handle < 0:
            raise ValueError("the camera is closed")
        return self._handle

    def _call(self, name, *args):
        return check(name, getattr(_native.lib(), name)(self.handle, *args))

    # Settings. Times are in milliseconds, temperatures in degrees Celsius.
    @property
    def exposure(self):
        """Exposure time in ms; setting it keeps the frame delay."""
        exposure, _, _ = _outputs(self, "OSTXCtrl_GetExposure", ctypes.c_uint64, ctypes.c_uint64, ctypes.c_bool)
        return exposure / _MS

    @exposure.setter
    def exposure(self, ms):
        _, delay, _ = _outputs(self, "OSTXCtrl_GetExposure", ctypes.c_uint64, ctypes.c_uint64, ctypes.c_bool)
        self._call("OSTXCtrl_SetExposure", round(ms * _MS), delay, False)

    @property
    def frame_delay(self):
        """Time between the end of one exposure and the next one's start, in ms."""
        _, delay, _ = _outputs(self, "OSTXCtrl_GetExposure", ctypes.c_uint64, ctypes.c_uint64, ctypes.c_bool)
        return delay / _MS

    @frame_delay.setter
    def frame_delay(self, ms):
        exposure, _, _ = _outputs(self, "OSTXCtrl_GetExposure", ctypes.c_uint64, ctypes.c_uint64, ctypes.c_bool)
        self._call("OSTXCtrl_SetExposure", exposure, round(ms * _MS), False)

    set_point = _setting("OSTXCtrl_GetTemperatureSetPoint", "OSTXCtrl_SetTemperatureSetPoint", [ctypes.c_double])
    temperatures = _setting(
        "OSTXCtrl_GetTemperatures", None, [ctypes.c_double] * 3, lambda values: Temperatures(*values)
    )
    cooler_duty = _setting("OSTXCtrl_GetCoolerDutyCycle", None, [ctypes.c_uint32])
    fan = _setting("OSTXCtrl_GetFanEnable", "OSTXCtrl_SetFanEnable", [ctypes.c_bool])
    heater = _setting("OSTXCtrl_GetHeaterPower", "OSTXCtrl_SetHeaterPower", [ctypes.c_uint32])
    led = _setting("OSTXCtrl_GetLED", "OSTXCtrl_SetLED", [ctypes.c_bool])
    burst_mode = _setting("OSTXCtrl_GetBurstModeEnable", "OSTXCtrl_SetBurstModeEnable", [ctypes.c_bool])
    hdr = _setting("OSTXSensor_GetHDREnable", None, [ctypes.c_bool])
    high_gain_only = _setting(
        "OSTXSensor_GetHighGainOnlyEnable", "OSTXSensor_SetHighGainOnlyEnable", [ctypes.c_bool]
    )
    binning = _setting("OSTXSensor_GetBinning", "OSTXSensor_SetBinning", [ctypes.c_uint32] * 2)
    # (column offset, row offset, width, height)
    image_area = _setting("OSTXFrame_GetImageArea", "OSTXFrame_SetImageArea", [ctypes.c_uint32] * 4)
    # (bits per pixel, least significant bit)
    pixel_config = _setting("OSTXFrame_GetPixelConfig", "OSTXFrame_SetPixelConfig", [ctypes.c_uint32] * 2)
    frame_type = _setting("OSTXFrame_GetFrameType", "OSTXFrame_SetFrameType", [ctypes.c_int32])

    @property
    def gain_index(self):
        """Gain index of the low-gain channel (without HDR, of both)."""
        return self._gain(0)

    @gain_index.setter
    def gain_index(self, index):
        self._call("OSTXSensor_SetGainIndex", 0, index)

    @property
    def high_gain_index(self):
        """Gain index of the high-gain channel (HDR modes only)."""
        return self._gain(1)

    @high_gain_index.setter
    def high_gain_index(self, index):
        self._call("OSTXSensor_SetGainIndex", 1, index)

    def _gain(self, table):
        value = ctypes.c_uint32()
        self._call("OSTXSensor_GetGainIndex", table, ctypes.byref(value))
        return value.value

    @property
    def versions(self):
        record = _native.DeviceVersion()
        self._call("OSTXCam_GetDeviceVersion", ctypes.byref(record))
        return Versions(
            record.szFirmwareVersion,
            record.szHardwareVersion,
            record.szControllerVersion,
            record.szHostHardwareVersion,
        )

    @property
    def frame_shape(self):
        """(height, width) of an unpacked plane, reference rows and columns included."""
        width, height = _outputs(self, "OSTXFrame_ComputeFrameSizePixels", ctypes.c_uint32, ctypes.c_uint32)
        return height, width

    def capture(self, count, planes=PLANES, statistics=True, keep_raw=False, timeout_ms=None):
        """Captures count frames and unpacks them.

        Each plane of every frame is unpacked straight into one array of
        shape (count, height, width) per plane: Frames.low, .high, .merged;
        each Frame's planes are views into them. The interpreter lock is
        released while the library waits for and receives a frame. A frame
        that does not come within timeout_ms (default: the frame period and
        5 s) raises OstxError.
        """
        planes = tuple(planes)
        shape = self.frame_shape
        frame_bytes = self._call("OSTXFrame_ComputeFrameSize")
        if timeout_ms is None:
            timeout_ms = self.exposure + self.frame_delay + 5000
        blocks = {plane: np.zeros((count,) + shape, dtype=np.uint16) for plane in planes}
        raw = np.empty((count if keep_raw else 1, frame_bytes), dtype=np.uint8)
        frames = Frames(blocks)
        fibre = self.info.connection == "fibre"
        self._call("OSTXFrame_CaptureStart", count)
        try:
            for index in range(count):
                # The host adapter tells no frame apart before it is read:
                # over fibre each receive waits for the frame itself.
                deadline = time.monotonic() + timeout_ms / 1000
                if not fibre:
                    self._wait_for_frame(deadline)
                buffer = raw[index if keep_raw else 0]
                into = {plane: blocks[plane][index] for plane in planes}
                while True:
                    images, stats = request(planes, into, statistics)
                    size = ctypes.c_uint32(frame_bytes)
                    result = _native.lib().OSTXFrame_GetVideoFrameUnpacked(
                        self.handle,
                        buffer.ctypes.data_as(_native.PBYTES),
                        ctypes.byref(size),
                        _RECEIVE_MS,
                        ctypes.byref(images),
                        ctypes.byref(stats),
                    )
                    if result >= 0 and (not fibre or size.value == frame_bytes):
                        break
                    release(images, stats, into)
                    if not fibre or time.monotonic() > deadline:
                        check("OSTXFrame_GetVideoFrameUnpacked", min(result, -1))
                frame = collect(images, stats, planes, statistics, into)
                frame.raw = buffer[: size.value] if keep_raw else None
                frames.append(frame)
        finally:
            _native.lib().OSTXFrame_CaptureStop(self.handle)
        return frames

    def stream(self, count, root, prefix="frame", interval_ms=0, on_statistics=None, poll_s=0.2):
        """Streams count frames to disk: the library receives and writes them
        on threads of its own, one raw frame file each
        ("PREFIX_NNNNNNN.rcd") in a new run directory under root, while this
        thread samples the statistics (on_statistics(StreamStatistics) after
        each sample). Returns the run directory and the last statistics;
        read_run(run.directory, shape=camera.frame_shape) reads the frames
        back. A stream that ends on an error, or with fewer files than
        count (frames the camera dropped), raises OstxError."""
        if count < 1:
            raise ValueError("a stream from Python has a number of frames")
        root = os.fspath(root)
        frame_bytes = self._call("OSTXFrame_ComputeFrameSize")
        before = set(_folders(root))
        self._call("OSTXFrame_StreamInitialize", frame_bytes, root, prefix)
        try:
            self._call("OSTXFrame_StreamStart", count, interval_ms)
            created = sorted(set(_folders(root)) - before)
            directory = os.path.join(root, created[-1]) if created else root
            stats = _native.StreamStats()
            # A frame the camera dropped never comes: a stream without a new
            # frame for that long ends as it is.
            patience_s = (self.exposure + self.frame_delay) / 1000 + 5
            seen, last_new = -1, time.monotonic()
            try:
                while True:
                    self._call("OSTXFrame_StreamGetStatistics", ctypes.byref(stats))
                    if on_statistics is not None:
                        on_statistics(StreamStatistics.of(stats))
                    if stats.uiFramesEnqueued != seen:
                        seen, last_new = stats.uiFramesEnqueued, time.monotonic()
                    if (stats.uiFramesEnqueued >= count or stats.iStatus not in _STREAM_GOING
                            or time.monotonic() - last_new > patience_s):
                        break
                    time.sleep(poll_s)
            finally:
                self._call("OSTXFrame_StreamStop")
            self._call("OSTXFrame_StreamGetStatistics", ctypes.byref(stats))
        finally:
            self._call("OSTXFrame_StreamDeinitialize")
        final = StreamStatistics.of(stats)
        if final.status < 0 or final.files_written != count:
            raise OstxError("OSTXFrame_StreamStop", final.status if final.status < 0 else -1,
                            log_directory.newest_file())
        return StreamRun(directory, final)

    def _wait_for_frame(self, deadline):
        # A receive with a time-out of a second or more first waits that long
        # less 500 ms for a stop, whether or not a frame came meanwhile: the
        # frame is awaited here and received with a short time-out.
        available = ctypes.c_bool(False)
        while True:
            self._call("OSTXFrame_IsAvailable", ctypes.byref(available))
            if available.value:
                return
            if time.monotonic() > deadline:
                raise OstxError("OSTXFrame_IsAvailable", -1, log_directory.newest_file())
            time.sleep(_POLL_S)


_RECEIVE_MS = 900
_POLL_S = 0.001
# Stream states in which the receiver goes on: running, and a disk full.
_STREAM_GOING = (1, -2)


def _folders(root):
    try:
        return [entry.name for entry in os.scandir(root) if entry.is_dir()]
    except FileNotFoundError:
        return []


@dataclasses.dataclass(frozen=True)
class StreamStatistics:
    """A sample of a stream's statistics."""

    frames_received: int
    bytes_received: int
    files_written: int
    frames_per_second: float
    megabytes_per_second: float
    status: int  # 1 running, 0 ended, negative: the error (-2 a disk is full)

    @classmethod
    def of(cls, stats):
        return cls(
            stats.uiFramesEnqueued,
            stats.uiBytesEnqueued,
            stats.uiFilesWritten,
            stats.dblFramesPerSecond,
            stats.dblMBytesPerSecond,
            stats.iStatus,
        )


StreamRun = collections.namedtuple("StreamRun", "directory statistics")


class Frames(list):
    """The frames of one capture, with the whole capture's planes as arrays
    of shape (frames, height, width): .low, .high, .merged (None when the
    camera delivered no such plane)."""

    def __init__(self, blocks):
        super().__init__()
        self._blocks = blocks

    def __getattr__(self, plane):
        if plane not in PLANES:
            raise AttributeError(plane)
        if plane not in self._blocks or not self or getattr(self[0], plane) is None:
            return None
        return self._blocks[plane][: len(self)]
