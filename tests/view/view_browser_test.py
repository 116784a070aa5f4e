#!/usr/bin/python3
"""ostx view's page in headless Chromium, driven through chromedriver: it loads
without console errors, shows an image of the camera's size, draws the
histogram, and an exposure typed into it reaches the camera. A screenshot is
kept in the artifact folder. Choosing a plane and a manual stretch
changes the image shown.

usage: view_browser_test.py OSTX ARTIFACT_DIR
"""
import os
import sys
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewtool import ViewTool  # noqa: E402

OSTX = None
ARTIFACTS = None


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1000"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class ViewPage(unittest.TestCase):
    def setUp(self):
        self.tool = ViewTool(OSTX)
        self.driver = browser()
        self.addCleanup(self.tool.close)
        self.addCleanup(self.driver.quit)

    def wait(self, script, what, timeout=60):
        return WebDriverWait(self.driver, timeout).until(lambda d: d.execute_script(script), what)

    def test_live_view(self):
        d = self.driver
        d.get(self.tool.base + "/")
        self.wait("return document.getElementById('frame').dataset.frame !== undefined", "an image shown")
        camera = self.tool.json("/api/camera")
        stats = self.tool.stats()
        size = d.execute_script("const i = document.getElementById('frame'); return [i.naturalWidth, i.naturalHeight]")
        self.assertEqual(size, [stats["width"], stats["height"]])
        self.assertEqual(size, [camera["sensorWidth"], camera["sensorHeight"]])
        self.assertIn(camera["name"], d.find_element(By.ID, "camera").text)

        # The histogram: drawn bars, not a blank canvas.
        self.wait("return document.getElementById('histogram').dataset.bins === '256'", "a histogram drawn")
        drawn = d.execute_script("""
            const c = document.getElementById('histogram');
            const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let drawn = 0;
            for (let i = 3; i < data.length; i += 4) drawn += data[i] > 0;
            return [drawn, c.width * c.height];""")
        self.assertGreater(drawn[0], drawn[1] // 20)
        self.assertLess(drawn[0], drawn[1])
        self.assertNotEqual(d.find_element(By.ID, "figure-mean").text, "-")
        self.assertEqual(d.find_element(By.ID, "figure-setPoint").text, "-10.00")

        # The exposure typed in and entered reaches the camera.
        exposure = d.find_element(By.ID, "set-exposure")
        self.wait("return document.getElementById('set-exposure').value === '1'", "the exposure shown")
        # Typed over, as a user does (clearing the field first would send an empty value).
        exposure.send_keys(Keys.CONTROL, "a")
        exposure.send_keys("25", Keys.ENTER)
        deadline = time.monotonic() + 30
        while self.tool.settings()["exposure"] != "25" and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.tool.settings()["exposure"], "25")
        self.assertEqual(d.find_element(By.ID, "message").text, "")
        # New frames keep coming to the page after the change.
        shown = int(d.find_element(By.ID, "frame").get_attribute("data-frame"))
        self.wait(f"return Number(document.getElementById('frame').dataset.frame) !== {shown}", "a newer frame")

        # Another plane, then a stretch of one's own.
        Select(d.find_element(By.ID, "plane")).select_by_value("low")
        self.wait("return document.getElementById('frame').dataset.plane === 'low'", "the low plane shown")
        Select(d.find_element(By.ID, "stretch")).select_by_value("manual")
        for field, value in (("black", "0"), ("white", "255")):
            element = d.find_element(By.ID, field)
            element.send_keys(Keys.CONTROL, "a")
            element.send_keys(value, Keys.TAB)
        self.wait("return document.getElementById('frame').dataset.stretch === '0,255'", "the manual stretch shown")

        os.makedirs(ARTIFACTS, exist_ok=True)
        d.save_screenshot(os.path.join(ARTIFACTS, "ostx-view.png"))
        errors = [entry for entry in d.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])

        # Leaving the page ends the view.
        d.get("about:blank")
        code, out, err = self.tool.finish(timeout=20)
        self.assertEqual(code, 0, err)
        self.assertIn("capture stopped", out)


if __name__ == "__main__":
    OSTX, ARTIFACTS = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
