"""The C interface of libostrix through ctypes: records, prototypes, loading.

libostrix calls libusb without naming it as a needed library, so a USB
provider is loaded first with global symbols: Debian's libusb-1.0, or the
emulated camera library when use_emulator() asked for it. Calls go through
ctypes.CDLL, which releases the interpreter lock for the time of each call.
"""

import ctypes
import os
import threading

from . import _paths, errors

c_bool = ctypes.c_bool
c_int32 = ctypes.c_int32
c_uint32 = ctypes.c_uint32
c_uint64 = ctypes.c_uint64
c_double = ctypes.c_double
c_wchar_p = ctypes.c_wchar_p
P = ctypes.POINTER


class DeviceInfo(ctypes.Structure):
    _fields_ = [
        ("szFriendlyName", ctypes.c_wchar * 256),
        ("szSerialNumber", ctypes.c_wchar * 256),
        ("szDevicePath", ctypes.c_wchar * 1024),
        ("eConnType", c_int32),
        ("uiVID", c_uint32),
        ("uiPID", c_uint32),
        ("eUSBSpeed", c_int32),
    ]


class DeviceVersion(ctypes.Structure):
    _fields_ = [
        ("szFirmwareVersion", ctypes.c_wchar * 32),
        ("szHardwareVersion", ctypes.c_wchar * 32),
        ("szControllerVersion", ctypes.c_wchar * 32),
        ("szHostHardwareVersion", ctypes.c_wchar * 32),
    ]


class UnpackedImages(ctypes.Structure):
    _fields_ = [
        ("pMetaData", P(ctypes.c_uint8)),
        ("uiMetaDataSize", c_uint32),
        ("bMetaDataRequest", c_bool),
        ("pLowImage", P(ctypes.c_uint16)),
        ("uiLowImageSize", c_uint64),
        ("uiLowBufferSize", c_uint64),
        ("bLowImageRequest", c_bool),
        ("pHighImage", P(ctypes.c_uint16)),
        ("uiHighImageSize", c_uint64),
        ("uiHighBufferSize", c_uint64),
        ("bHighImageRequest", c_bool),
        ("pMergedImage", P(ctypes.c_uint16)),
        ("uiMergedImageSize", c_uint64),
        ("uiMergedBufferSize", c_uint64),
        ("bMergedImageRequest", c_bool),
        ("uiMergeAlgorithm", c_uint32),
        ("reserved", ctypes.c_uint8 * 24),
    ]


class IntPoint(ctypes.Structure):
    _fields_ = [("x", c_uint32), ("y", c_uint32)]


class PlaneStats(ctypes.Structure):
    _fields_ = [
        ("uiLowerBound", c_uint32),
        ("uiUpperBound", c_uint32),
        ("uiHistogramSize", c_uint32),
        ("pHistogram", P(c_double)),
        ("dblMean", c_double),
        ("dblMidpoint", c_double),
        ("dblMode", c_double),
        ("dblStandardDeviation", c_double),
        ("ptMaxPixel", IntPoint),
        ("uiMaxValue", c_uint32),
        ("ptMinPixel", IntPoint),
        ("uiMinValue", c_uint32),
        ("bStatsRequest", c_bool),
    ]


class UnpackedStats(ctypes.Structure):
    _fields_ = [("lowStats", PlaneStats), ("highStats", PlaneStats), ("mergedStats", PlaneStats)]


class ConvInfo(ctypes.Structure):
    _fields_ = [("eConvFormat", c_int32), ("pDSNUFileName", c_wchar_p), ("pPRNUFileName", c_wchar_p)]


class StreamStats(ctypes.Structure):
    _fields_ = [
        ("uiFramesEnqueued", c_uint32),
        ("uiBytesEnqueued", c_uint64),
        ("uiFilesWritten", c_uint64),
        ("dblAverageRate", c_double),
        ("dblPeakRate", c_double),
        ("dblFramesPerSecond", c_double),
        ("dblMBytesPerSecond", c_double),
        ("iStatus", c_int32),
        ("uiHostStreamStatus", c_uint32),
    ]


class StreamPreviewInfo(ctypes.Structure):
    _fields_ = [("uiFrameNumber", c_uint32), ("streamStats", StreamStats)]


# The records' sizes in the C header, checked against a compiled program by the tests.
RECORDS = {
    "device_info_t": DeviceInfo,
    "device_version_t": DeviceVersion,
    "unpacked_images_t": UnpackedImages,
    "image_plane_stats_t": PlaneStats,
    "unpacked_stats_t": UnpackedStats,
    "conv_info_t": ConvInfo,
    "ostx_stream_stats_t": StreamStats,
    "ostx_stream_preview_info_t": StreamPreviewInfo,
}

H = c_int32  # camera handle
PU32, PU64, PB, PD, PI32 = P(c_uint32), P(c_uint64), P(c_bool), P(c_double), P(c_int32)
PBYTES = P(ctypes.c_uint8)

# name: (result type, argument types); every entry point the package calls.
PROTOTYPES = {
    "OSTXCam_GetAPIVersion": (c_int32, [ctypes.c_wchar_p, c_uint32]),
    "OSTXDebug_EnableLevel": (c_int32, [c_bool, c_int32]),
    "OSTXDebug_SetLogPath": (c_int32, [c_wchar_p]),
    "OSTXCam_GetCameraList": (c_int32, [P(DeviceInfo), PU32]),
    "OSTXCam_Open": (c_int32, [P(DeviceInfo), PI32]),
    "OSTXCam_Close": (c_int32, [H]),
    "OSTXCam_GetDeviceVersion": (c_int32, [H, P(DeviceVersion)]),
    "OSTXCtrl_SetExposure": (c_int32, [H, c_uint64, c_uint64, c_bool]),
    "OSTXCtrl_GetExposure": (c_int32, [H, PU64, PU64, PB]),
    "OSTXCtrl_SetTemperatureSetPoint": (c_int32, [H, c_double]),
    "OSTXCtrl_GetTemperatureSetPoint": (c_int32, [H, PD]),
    "OSTXCtrl_GetTemperatures": (c_int32, [H, PD, PD, PD]),
    "OSTXCtrl_GetCoolerDutyCycle": (c_int32, [H, PU32]),
    "OSTXCtrl_SetFanEnable": (c_int32, [H, c_bool]),
    "OSTXCtrl_GetFanEnable": (c_int32, [H, PB]),
    "OSTXCtrl_SetHeaterPower": (c_int32, [H, c_uint32]),
    "OSTXCtrl_GetHeaterPower": (c_int32, [H, PU32]),
    "OSTXCtrl_SetLED": (c_int32, [H, c_bool]),
    "OSTXCtrl_GetLED": (c_int32, [H, PB]),
    "OSTXCtrl_SetBurstModeEnable": (c_int32, [H, c_bool]),
    "OSTXCtrl_GetBurstModeEnable": (c_int32, [H, PB]),
    "OSTXSensor_GetHDREnable": (c_int32, [H, PB]),
    "OSTXSensor_GetHighGainOnlyEnable": (c_int32, [H, PB]),
    "OSTXSensor_SetHighGainOnlyEnable": (c_int32, [H, c_bool]),
    "OSTXSensor_GetGainIndex": (c_int32, [H, c_int32, PU32]),
    "OSTXSensor_SetGainIndex": (c_int32, [H, c_int32, c_uint32]),
    "OSTXSensor_GetBinning": (c_int32, [H, PU32, PU32]),
    "OSTXSensor_SetBinning": (c_int32, [H, c_uint32, c_uint32]),
    "OSTXFrame_GetImageArea": (c_int32, [H, PU32, PU32, PU32, PU32]),
    "OSTXFrame_SetImageArea": (c_int32, [H, c_uint32, c_uint32, c_uint32, c_uint32]),
    "OSTXFrame_GetPixelConfig": (c_int32, [H, PU32, PU32]),
    "OSTXFrame_SetPixelConfig": (c_int32, [H, c_uint32, c_uint32]),
    "OSTXFrame_GetFrameType": (c_int32, [H, PI32]),
    "OSTXFrame_SetFrameType": (c_int32, [H, c_int32]),
    "OSTXFrame_CaptureStart": (c_int32, [H, c_uint32]),
    "OSTXFrame_CaptureStop": (c_int32, [H]),
    "OSTXFrame_IsAvailable": (c_int32, [H, PB]),
    "OSTXFrame_ComputeFrameSize": (c_int32, [H]),
    "OSTXFrame_ComputeFrameSizePixels": (c_int32, [H, PU32, PU32]),
    "OSTXFrame_GetVideoFrameUnpacked": (
        c_int32,
        [H, PBYTES, PU32, c_uint32, P(UnpackedImages), P(UnpackedStats)],
    ),
    "OSTXFrame_UnpackFile": (c_int32, [c_wchar_p, P(UnpackedImages), P(UnpackedStats)]),
    "OSTXFrame_ConvertFile": (c_int32, [c_wchar_p, P(ConvInfo), c_wchar_p]),
    "OSTXFrame_StreamInitialize": (c_int32, [H, c_uint32, c_wchar_p, c_wchar_p]),
    "OSTXFrame_StreamDeinitialize": (c_int32, [H]),
    "OSTXFrame_StreamStart": (c_int32, [H, c_uint32, c_uint64]),
    "OSTXFrame_StreamStop": (c_int32, [H]),
    "OSTXFrame_StreamGetStatistics": (c_int32, [H, P(StreamStats)]),
    "OSTXFrame_FreeUnpackedBuffers": (None, [P(UnpackedImages)]),
    "OSTXFrame_FreeUnpackedStatistics": (None, [P(UnpackedStats)]),
}

_lock = threading.Lock()
_lib = None
_provider = None
_emulated = False


def _libdir():
    return os.environ.get("OSTRIX_LIBDIR") or _paths.libdir()


def use_emulator(cameras=None):
    """Answer with emulated cameras instead of the USB bus.

    cameras names them as the emulator's OSTXEMU_CAMERAS does, for example
    "GSENSE4040:mini;IMX183"; None keeps what the environment says. Call it
    before the first call that reaches the library. A fibre host adapter
    ("ADAPTER:camera=GSENSE4040") is reached through libc, so the emulator's
    libc interposer must be in the process from its start:
    LD_PRELOAD=LIBDIR/ostrix/libostxemu_nodes.so python3 ... (see
    adapter_interposer()).
    """
    global _emulated
    with _lock:
        if _lib is not None and not _emulated:
            raise RuntimeError("ostrix is already loaded with the system's libusb")
        if cameras is not None:
            os.environ["OSTXEMU_CAMERAS"] = cameras
        _emulated = True


def adapter_interposer():
    """The emulator's libc interposer, which emulated fibre adapters need preloaded."""
    return os.path.join(_libdir(), "ostrix", "libostxemu_nodes.so")


def _wants_adapter():
    entries = os.environ.get("OSTXEMU_CAMERAS", "").split(";")
    return any(entry.split(":", 1)[0] == "ADAPTER" for entry in entries)


def _interposer_loaded():
    with open("/proc/self/maps") as maps:
        return any(line.rstrip().endswith("/libostxemu_nodes.so") for line in maps)


def lib():
    """The loaded libostrix, its provider loaded first."""
    global _lib, _provider
    with _lock:
        if _lib is None:
            libdir = _libdir()
            if _emulated and _wants_adapter() and not _interposer_loaded():
                # Without it the adapter would silently be missing from every list.
                raise RuntimeError("emulated adapters need the interposer preloaded: "
                                   f"LD_PRELOAD={adapter_interposer()}")
            if _emulated:
                provider = os.path.join(libdir, "ostrix", "libostxemu.so")
            else:
                provider = "libusb-1.0.so.0"
            _provider = ctypes.CDLL(provider, mode=ctypes.RTLD_GLOBAL)
            path = os.path.join(libdir, "libostrix.so.1")
            loaded = ctypes.CDLL(path if os.path.exists(path) else "libostrix.so.1")
            for name, (restype, argtypes) in PROTOTYPES.items():
                function = getattr(loaded, name)
                function.restype = restype
                function.argtypes = argtypes
            _lib = loaded
            # The logger is made by the first call that logs, in this working directory.
            errors.log_directory.path = os.path.join(os.getcwd(), "KROLogs")
        return _lib
