"""Python interface of the ostrix camera SDK (libostrix through ctypes).

    import ostrix
    ostrix.use_emulator("GSENSE4040:mini")   # emulated cameras instead of the USB bus
    for info in ostrix.list_cameras():
        print(info.name, info.serial)
    with ostrix.Camera() as camera:
        camera.exposure = 10.0                # ms
        frames = camera.capture(5)
        print(frames.low.shape, frames[0].statistics["low"].mean)
        run = camera.stream(100, "/data")     # to disk, one file per frame
        frames = ostrix.read_run(run.directory, shape=camera.frame_shape)

Failures raise OstxError with the SDK's result code and the log file's path.
"""

import ctypes

from . import _native, errors
from ._native import adapter_interposer, use_emulator
from .camera import Camera, CameraInfo, Frames, StreamRun, StreamStatistics, Temperatures, Versions, list_cameras
from .errors import OstxError
from .frames import PLANES, Frame, Statistics, convert_file, read_run, unpack_file

__all__ = [
    "Camera",
    "CameraInfo",
    "Frame",
    "Frames",
    "OstxError",
    "PLANES",
    "Statistics",
    "StreamRun",
    "StreamStatistics",
    "Temperatures",
    "Versions",
    "adapter_interposer",
    "api_version",
    "convert_file",
    "enable_logging",
    "list_cameras",
    "read_run",
    "unpack_file",
    "use_emulator",
]

LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_DEBUG, LOG_TRACE = 1, 2, 3, 5, 6


def api_version():
    """The interface version of the loaded libostrix, e.g. "1.12.59"."""
    buffer = ctypes.create_unicode_buffer(32)
    errors.check("OSTXCam_GetAPIVersion", _native.lib().OSTXCam_GetAPIVersion(buffer, len(buffer)))
    return buffer.value


def enable_logging(level=LOG_INFO, subdirectory=None):
    """Has the SDK log up to level into "KROLogs" (plus subdirectory, e.g.
    "/run1") under the working directory; the path of its newest file comes
    with every OstxError. level 0 switches logging off."""
    lib = _native.lib()
    if subdirectory:
        lib.OSTXDebug_SetLogPath(subdirectory)
        errors.log_directory.path += subdirectory
    lib.OSTXDebug_EnableLevel(level > 0, level)
