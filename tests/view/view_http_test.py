#!/usr/bin/env python3
"""ostx view's web interface against an emulated GSENSE4040 (256 x 256):
page, camera, statistics, image, settings, snapshot, bad requests and the end.

usage: view_http_test.py OSTX [unittest options]
"""
import math
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewtool import ViewTool, decode_png  # noqa: E402

OSTX = None
SIZE = 256
# The emulated scene: the low plane is x + 3y, the high plane 5 low + 1, 12 bits.
SCENE = {"low": lambda x, y: (x + 3 * y) % 4096, "high": lambda x, y: (5 * (x + 3 * y) + 1) % 4096}


class ViewInterface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tool = ViewTool(OSTX)
        cls.tool.stats()

    @classmethod
    def tearDownClass(cls):
        cls.tool.close()

    def test_page_is_one_file_that_loads_nothing_else(self):
        status, headers, body = self.tool.request("/")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        page = body.decode()
        for part in ('<img id="frame"', '<canvas id="histogram"', '<script>', 'id="snapshot"'):
            self.assertIn(part, page)
        self.assertNotIn("http://", page.replace("http://127.0.0.1", ""))
        self.assertNotIn("https://", page)
        self.assertIn("127.0.0.1", self.tool.banner)

    def test_camera(self):
        camera = self.tool.json("/api/camera")
        self.assertEqual(camera["name"], "VT4040 Camera")
        self.assertEqual((camera["sensorWidth"], camera["sensorHeight"]), (SIZE, SIZE))
        self.assertEqual(camera["snapshots"], os.path.realpath(self.tool.folder.name))

    def test_statistics_are_those_of_the_scene(self):
        # Over the 256 x 256 plane, x + 3y has mean 510 and variance 10 (256^2 - 1) / 12.
        low = self.tool.stats("low")
        self.assertEqual(low["planes"], ["low", "high", "merged"])
        self.assertEqual((low["width"], low["height"]), (SIZE, SIZE))
        self.assertEqual((low["min"], low["max"], low["fullScale"]), (0, 1020, 4095))
        self.assertAlmostEqual(low["mean"], 510, places=6)
        self.assertAlmostEqual(low["deviation"], math.sqrt(10 * (SIZE * SIZE - 1) / 12), places=6)
        self.assertEqual(len(low["histogram"]), 256)
        self.assertEqual(sum(low["histogram"]), SIZE * SIZE)
        # 16 values to a bin: the first holds x + 3y < 16.
        self.assertEqual(low["histogram"][0], sum(max(0, 16 - 3 * y) for y in range(6)))
        for plane in ("low", "high", "merged"):
            s = self.tool.stats(plane)
            self.assertEqual(s["plane"], plane)
            self.assertLessEqual(s["min"], s["black"])
            self.assertLess(s["black"], s["white"])
            self.assertLessEqual(s["white"], s["max"])
        first = self.tool.stats()
        time.sleep(0.5)
        later = self.tool.stats()
        self.assertTrue(later["capturing"], later["error"])
        self.assertGreater(later["received"], first["received"])
        self.assertGreater(later["fps"], 0)
        # Every frame number the camera used is a frame received or one dropped.
        numbered = later["frame"] - first["frame"]
        counted = later["received"] - first["received"] + later["dropped"] - first["dropped"]
        self.assertLessEqual(abs(numbered - counted), 1, [(s["frame"], s["received"], s["dropped"]) for s in (first, later)])
        self.assertEqual(later["setPoint"], "-10.00")

    def test_image_is_the_plane_stretched(self):
        for plane, scene in SCENE.items():
            with self.subTest(plane=plane):
                # Black 0, white 255: grey levels are the pixel values up to 255.
                status, headers, body = self.tool.request(f"/api/image.png?plane={plane}&black=0&white=255")
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], "image/png")
                width, height, depth, colour, rows = decode_png(body)
                self.assertEqual((width, height, depth, colour), (SIZE, SIZE, 8, 0))
                wrong = [(x, y) for y in range(SIZE) for x in range(SIZE) if rows[y][x] != min(scene(x, y), 255)]
                self.assertEqual(wrong[:5], [])
        # Without points the stretch is the library's percentile bounds.
        low = self.tool.stats("low")
        status, headers, body = self.tool.request("/api/image.png?plane=low")
        self.assertEqual(headers["X-Stretch"], f"{low['black']},{low['white']}")
        rows = decode_png(body)[4]
        self.assertEqual((rows[0][0], rows[SIZE - 1][SIZE - 1]), (0, 255))
        # Saturated pixels are those at the full scale: white from there on.
        for plane in ("low", "high", "merged"):
            s = self.tool.stats(plane)
            full = s["fullScale"]
            rows = decode_png(self.tool.request(f"/api/image.png?plane={plane}&black={full - 1}&white={full}")[2])[4]
            self.assertEqual(sum(row.count(255) for row in rows), s["saturated"], plane)

    def test_settings_change_the_camera_and_the_capture_goes_on(self):
        before = self.tool.settings()
        self.assertEqual(before["exposure"], "1")
        try:
            received = self.tool.stats()["received"]
            changed = self.tool.change("exposure=25\ngain-low=3")
            self.assertEqual((changed["exposure"], changed["gain-low"]), ("25", "3"))
            self.assertEqual(self.tool.settings()["exposure"], "25")
            after = self.tool.stats()
            self.assertTrue(after["capturing"], after["error"])
            self.assertGreaterEqual(after["received"], received + 2)
            # Binned frames are shown at their binned size.
            self.tool.change("binning=2")
            self.assertEqual((self.tool.stats()["width"], self.tool.stats()["height"]), (SIZE // 2, SIZE // 2))
            self.assertEqual(decode_png(self.tool.request("/api/image.png?plane=low")[2])[:2], (SIZE // 2, SIZE // 2))
            self.tool.change("binning=1")
            # A single-gain frame has its low plane alone, shown whatever plane is asked for.
            self.tool.change("high-gain-only=on")
            self.assertEqual(self.tool.stats()["planes"], ["low"])
            self.assertEqual(self.tool.stats("merged")["plane"], "low")
            self.assertEqual(self.tool.request("/api/image.png?plane=merged")[1]["X-Plane"], "low")
        finally:
            self.tool.change("binning=1\nhigh-gain-only=off\nexposure=1\ngain-low=0")

    def test_bad_requests_get_400_with_the_reason_and_leave_the_camera_alone(self):
        cases = [
            ("/api/settings", "fans=on", "unknown setting 'fans'; known settings: exposure interval "),
            ("/api/settings", "exposure=1O", "exposure: '1O' is not a valid value (a number, fractions allowed)\n"),
            ("/api/settings", "heater=150", "heater: '150' is not a valid value (0 to 100)\n"),
            ("/api/settings", "fan=off\ngain-low=58", "gain-low=58: beyond the gain table's 58 entries (0 to 57)\n"),
            ("/api/settings", "hdr=on", "hdr is read only\n"),
            ("/api/settings", "exposure", "'exposure' is no NAME=VALUE\n"),
            ("/api/settings", "", "no NAME=VALUE given\n"),
            ("/api/stats?plane=red", None, "unknown plane 'red' (low, high or merged)\n"),
            ("/api/image.png?black=10", None, "a manual stretch needs both a black and a white point\n"),
            ("/api/image.png?black=1e3&white=4000", None, "black: '1e3' is not a pixel value (0 to 65535)\n"),
            ("/api/image.png?black=0&white=70000", None, "white: '70000' is not a pixel value (0 to 65535)\n"),
            ("/api/image.png?black=100&white=100", None,
             "the white point (100) must lie above the black point (100)\n"),
        ]
        # A capture started again numbers its frames from 0: without a restart
        # the frames received and the camera's frame number keep their distance.
        self.tool.change("interval=50")
        try:
            deadline = time.monotonic() + 30
            while self.tool.stats()["frame"] < 10 and time.monotonic() < deadline:
                time.sleep(0.05)
            before, start = self.tool.settings(), self.tool.stats()
            for path, body, message in cases:
                with self.subTest(path=path, body=body):
                    status, headers, answer = self.tool.request(path, body)
                    self.assertEqual(status, 400)
                    self.assertTrue(headers["Content-Type"].startswith("text/plain"))
                    self.assertTrue(answer.decode().startswith(message), answer)
            # Frames that came after every request.
            received, deadline = self.tool.stats()["received"], time.monotonic() + 30
            while self.tool.stats()["received"] < received + 3 and time.monotonic() < deadline:
                time.sleep(0.02)
            end = self.tool.stats()
            self.assertEqual(self.tool.settings(), before)
            self.assertLessEqual(abs((end["received"] - end["frame"]) - (start["received"] - start["frame"])), 1)
            self.assertGreaterEqual(end["frame"], start["frame"])
        finally:
            self.tool.change("interval=1")

    def test_other_sites_pages_get_403(self):
        port = self.tool.base.rsplit(":", 1)[1]
        before = self.tool.settings()
        cases = [
            ("/api/stats", None, {"Host": f"camera.example:{port}"},
             f"ostx view answers at 127.0.0.1:{port} only, not at 'camera.example:{port}'\n"),
            ("/api/settings", "fan=off", {"Origin": "http://camera.example"},
             "ostx view takes changes from its own page only, not from http://camera.example\n"),
            ("/api/snapshot", "", {"Origin": f"http://localhost:{port}"},
             "ostx view takes changes from its own page only, not from http://localhost:" + port + "\n"),
        ]
        for path, body, headers, message in cases:
            with self.subTest(path=path, headers=headers):
                status, _, answer = self.tool.request(path, body, headers)
                self.assertEqual((status, answer.decode()), (403, message))
        self.assertEqual(self.tool.settings(), before)
        self.assertEqual(os.listdir(self.tool.folder.name), [])
        # The page's own requests carry its origin.
        status, _, _ = self.tool.request("/api/settings", "fan=on", {"Origin": self.tool.base})
        self.assertEqual(status, 200)

    def test_snapshot_writes_the_frame_as_fits(self):
        answer = self.tool.json("/api/snapshot", "")
        names = [os.path.basename(f) for f in answer["files"]]
        stem = f"snapshot_{answer['frame']:07d}"
        self.assertEqual(names, [stem + "_LOW.fit", stem + "_HIGH.fit", stem + "_MERGED.fit"])
        for path in answer["files"]:
            self.assertEqual(os.path.dirname(path), os.path.realpath(self.tool.folder.name))
            with open(path, "rb") as fits:
                header = fits.read(2880).decode("ascii")
            cards = {header[i:i + 8].strip(): header[i + 10:i + 30].strip() for i in range(0, 2880, 80)}
            self.assertEqual((cards["SIMPLE"], cards["BITPIX"]), ("T", "16"))
            self.assertEqual((cards["NAXIS1"], cards["NAXIS2"]), (str(SIZE), str(SIZE)))
        self.assertEqual(sorted(os.listdir(self.tool.folder.name)), sorted(names), "no scratch file left")


class ViewEnd(unittest.TestCase):
    def end(self, how):
        tool = ViewTool(OSTX)
        try:
            tool.stats()
            code, out, err = how(tool)
            self.assertEqual(code, 0, err)
            self.assertRegex(out, r"capture stopped after [1-9][0-9]* frames")
            self.assertEqual(err, "")
        finally:
            tool.close()

    def test_ctrl_c_ends_the_view(self):
        self.end(lambda tool: tool.stop())

    def test_closed_page_ends_the_view_unless_it_comes_back(self):
        def close(tool):
            # A reload: the page closes and asks for itself again.
            tool.request("/api/close", "")
            self.assertEqual(tool.request("/")[0], 200)
            time.sleep(4)
            self.assertIsNone(tool.process.poll(), "the reloaded page keeps the view")
            tool.request("/api/close", "")
            return tool.finish()
        self.end(close)


class FibreView(unittest.TestCase):
    def test_a_fibre_camera_is_viewed_as_the_same_camera_on_usb(self):
        # The host adapter tells no frame apart before it is read, so the view
        # must receive without asking first.
        seen = {}
        for profile in ("gsense2020", "adapter:gsense2020"):
            tool = ViewTool(OSTX, profile)
            try:
                first = tool.stats("low")
                time.sleep(0.5)
                later = tool.stats("low")
                self.assertTrue(later["capturing"], (profile, later["error"]))
                self.assertGreater(later["received"], first["received"], profile)
                seen[profile] = {k: later[k] for k in ("width", "height", "min", "max", "mean", "planes")}
            finally:
                tool.close()
        self.assertEqual(seen["adapter:gsense2020"], seen["gsense2020"])


if __name__ == "__main__":
    OSTX = sys.argv.pop(1)
    unittest.main()
