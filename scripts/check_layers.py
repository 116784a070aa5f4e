#!/usr/bin/python3
"""Fails on any include that runs against the direction of the layers.

usage: check_layers.py [SOURCE_ROOT]

Each folder of the libraries, the emulator and the tools may include the
public header, its own headers and those of the layers it stands on; only the
connection factory names a transport; the tools may read the list of entry
points (they bind the library at run time, so nothing else of api/); the INDI driver uses the tool's
loader; only the USB transports include libusb.
Tests, benchmarks and fuzz targets may include anything.
"""
import os
import re
import subprocess
import sys

# Folder -> the folders whose headers it may include (besides its own).
ALLOWED = {
    "common": [],
    "algo": ["common"],
    "streaming/pool": ["common"],
    "streaming": ["streaming/pool", "common"],
    "connection": ["streaming/pool", "common"],  # and the transports, from the factory only
    "connection/usb": ["connection", "streaming/pool", "common"],
    "connection/pcie": ["connection", "streaming/pool", "common"],
    "connection/fibre": ["connection", "connection/pcie", "streaming/pool", "common"],
    "device": ["connection", "streaming", "streaming/pool", "algo", "common"],
    "api": ["device", "algo", "common"],
    "tools": ["algo", "common"],
    "indi": ["tools/ostx", "algo", "common"],  # the INDI driver loads the library with the tool's loader
    "emu": [],
    "examples": [],  # built against the installed SDK: the public header alone
    "include": [],
}
TRANSPORTS = ["connection/usb", "connection/pcie", "connection/fibre"]
FACTORY = "connection/CCamDriverInterfaceFactory.cpp"
ENTRY_POINT_LIST = "api/EntryPoints.h"
LIBUSB_USERS = ["connection/usb", "emu/usb", "emu/usbfs", "emu/control"]
FREE = ("tests/", "bench/", "fuzz/", "scripts/")

QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)


def folder_of(path, folders):
    """The longest folder of the table that holds path."""
    best = None
    for f in folders:
        if path.startswith(f + "/") and (best is None or len(f) > len(best)):
            best = f
    return best


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    files = subprocess.run(["git", "-C", root, "ls-files", "*.c", "*.cpp", "*.h"], check=True,
                           capture_output=True, text=True).stdout.split()
    faults = []
    for path in files:
        if path.startswith(FREE):
            continue
        layer = folder_of(path, list(ALLOWED))
        if layer is None:
            faults.append(f"{path}: in no layer of the table")
            continue
        text = open(os.path.join(root, path), encoding="utf-8").read()
        for header in QUOTED.findall(text):
            if header == "ostrix.h":
                continue
            where = os.path.dirname(header)
            if where == "":
                faults.append(f"{path}: \"{header}\" does not name its layer")
                continue
            # Subfolders that are no layer of their own (emu/core, tools/ostx) belong to their parent.
            if where == layer or (where.startswith(layer + "/") and where not in ALLOWED):
                continue
            if where in TRANSPORTS and path == FACTORY:
                continue
            if header == ENTRY_POINT_LIST and layer == "tools":
                continue
            if where not in ALLOWED[layer]:
                faults.append(f"{path}: layer {layer} may not include \"{header}\"")
        for header in SYSTEM.findall(text):
            if header.startswith("libusb") and folder_of(path, LIBUSB_USERS) is None:
                faults.append(f"{path}: includes <{header}>; only the USB transports may")
    for fault in faults:
        print(fault)
    print(f"layers: {len(files)} files, {len(faults)} faults")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
