"""Runs `ostx view` against an emulated camera for the tests, and reads what it serves."""
import json
import os
import signal
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zlib

PROFILE = "gsense4040:mini"


class ViewTool:
    """One `ostx --emulate PROFILE view --port 0` with a snapshot folder of its own."""

    def __init__(self, ostx, profile=PROFILE):
        self.folder = tempfile.TemporaryDirectory(prefix="ostx-view-")
        env = dict(os.environ)
        env.pop("OSTXEMU_CAMERAS", None)  # the cameras are those of --emulate alone
        self.process = subprocess.Popen(
            [ostx, "--emulate", profile, "view", "--port", "0", "--output", self.folder.name],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.banner = self.process.stdout.readline()
        marker = "at http://127.0.0.1:"
        if marker not in self.banner:
            self.process.kill()
            raise RuntimeError("ostx view did not start: " + self.banner + self.process.stderr.read())
        port = self.banner.split(marker)[1].split("/")[0]
        self.base = "http://127.0.0.1:" + port

    def request(self, path, body=None, headers=None):
        """(status, headers, body bytes) of a GET, or of a POST when body is given."""
        data = None if body is None else body.encode()
        ask = urllib.request.Request(self.base + path, data=data, headers=headers or {})
        try:
            with urllib.request.urlopen(ask, timeout=60) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def json(self, path, body=None):
        status, _, data = self.request(path, body)
        if status != 200:
            raise AssertionError(f"{path}: {status} {data!r}")
        return json.loads(data)

    def settings(self):
        return {s["name"]: s["value"] for s in self.json("/api/settings")["settings"]}

    def change(self, lines, timeout=30):
        """The settings after the change, once frames taken with it come."""
        answer = self.json("/api/settings", lines)
        # The capture starts again before the answer: frames counted from now on are new.
        received = self.stats()["received"]
        deadline = time.monotonic() + timeout
        while self.stats()["received"] < received + 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        return {s["name"]: s["value"] for s in answer["settings"]}

    def stats(self, plane="merged", timeout=30):
        """The statistics once a frame has come."""
        deadline = time.monotonic() + timeout
        while True:
            stats = self.json("/api/stats?plane=" + plane)
            if stats["frame"] is not None or time.monotonic() > deadline:
                return stats
            time.sleep(0.05)

    def finish(self, timeout=15):
        """The exit code and output once the tool has ended by itself."""
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, self.banner + out, err

    def stop(self):
        """Ctrl-C, as a user ends the view."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        return self.finish()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        self.folder.cleanup()


def decode_png(data):
    """(width, height, bit depth, colour type, rows) of an 8-bit PNG without interlace."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG")
    pos, compressed, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBB", chunk[:10])
        elif kind == b"IDAT":
            compressed += chunk
    width, height, depth, colour = header
    raw = zlib.decompress(compressed)
    rows, previous = [], bytearray(width)
    for y in range(height):
        start = y * (width + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + width])
        for x in range(width):
            a = line[x - 1] if x else 0
            b = previous[x]
            c = previous[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, depth, colour, rows
