#!/usr/bin/python3
"""Fails on any exported symbol of a product library that is not allowed.

usage: check_exports.py ostrix|kroalgo LIBRARY

libostrix may export the OSTX entry points and the foundation (logger,
utilities, mutex, wait object); libkroalgo its classes and the foundation.
Neither exports free functions, template instantiations or standard library
code, neither runs C++ initialisers at load time, and libostrix does not
name libusb as a needed library (the host process supplies it).
"""
import re
import subprocess
import sys

FOUNDATION_CLASSES = r"(?:CLog|CInterfaceLog|CMutexAL_dll|IOSWaitObject|CLinuxOSWaitObject)"
# A member of a class: the qualified name has no template arguments.
MEMBER = r"::~?[A-Za-z_]\w*(?:\[abi:\w+\])?(?:\(.*\)(?: const)?)?$"
SPECIAL = r"^(?:vtable|typeinfo|typeinfo name|VTT) for "

FOUNDATION = [
    rf"^{FOUNDATION_CLASSES}{MEMBER}",
    rf"{SPECIAL}{FOUNDATION_CLASSES}$",
    r"^util[A-Za-z0-9]+(?:\[abi:\w+\])?\(.*\)$",
    r"^ALUTIL::[A-Za-z]\w*(?:\[abi:\w+\])?\(.*\)$",
]

ALLOWED = {
    "ostrix": FOUNDATION + [
        r"^OSTX(?:Cam|Debug|Frame|Ctrl|Sensor|AuxIO|FAck|Algo|NV|Cmd)_[A-Za-z0-9]+$",
    ],
    "kroalgo": FOUNDATION + [
        rf"^[CI][A-Z][A-Za-z0-9_]*(?:::[A-Z][A-Za-z0-9_]*)*{MEMBER}",
        rf"{SPECIAL}[CI][A-Z][A-Za-z0-9_]*(?:::[A-Z][A-Za-z0-9_]*)*$",
    ],
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main():
    kind, lib = sys.argv[1], sys.argv[2]
    patterns = [re.compile(p) for p in ALLOWED[kind]]
    bad = []
    for line in run("nm", "-D", "--defined-only", "-C", lib).splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3:
            continue
        name = parts[2]
        if not any(p.search(name) for p in patterns):
            bad.append(name)
    if bad:
        print(f"{lib}: unexpected exported symbols:")
        for name in bad:
            print("   ", name)

    initialisers = [l for l in run("nm", lib).splitlines() if "_GLOBAL__sub_I_" in l]
    if initialisers:
        print(f"{lib}: C++ initialisers run at load time:")
        for l in initialisers:
            print("   ", l)

    needed = [l for l in run("readelf", "-d", lib).splitlines() if "(NEEDED)" in l and "libusb" in l]
    if needed:
        print(f"{lib}: names libusb as needed")

    sys.exit(1 if bad or initialisers or needed else 0)


if __name__ == "__main__":
    main()
