#!/usr/bin/python3
"""The INDI driver end to end, as a standard INDI client drives it.

usage: indi_e2e.py DRIVER TRUTH_HELPER

Starts indiserver on a free local port with the driver serving an emulated
GSENSE4040 (fast cooling, the camera unplugging during its second frame) and
drives it with INDI's command-line clients: connect, CCD info, read-out mode,
binning and region, gain, the cooler reaching its set point, exposures
uploaded to a local folder and to the client (fitsverify, then the pixels
against the frame the emulator built), frame type, trigger, aborted exposures,
and the unplug seen as Alert on the connection; then a frame of every other
camera kind the interface opens. The same steps run against INDI's CCD
simulator, and a table shows which properties each driver answers (the
simulator's answers are shown, never asserted).
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np
from astropy.io import fits

OURS = "Ostrix VT4040 Camera"
SIMULATOR = "CCD Simulator"
# The region and binning set, in sensor pixels; the read-out mode is the
# camera's single-gain one.
REGION = (16, 32, 128, 64)
BINNING = 2
HDR_MODE = 0
STD_MODE = 1
GAIN_INDEX = 1
SET_POINT = -20.0

failures = []
passes = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    (passes if condition else failures).append(what)
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """indiserver with one driver, on a port and local socket of its own."""

    def __init__(self, driver, work, env_extra):
        self.port = free_port()
        self.log = open(os.path.join(work, "indiserver.log"), "w")
        env = dict(os.environ, HOME=work, **env_extra)  # no saved configuration from elsewhere
        self.proc = subprocess.Popen(
            ["indiserver", "-r", "0", "-p", str(self.port), "-u", os.path.join(work, "indi.sock"), driver],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        raise RuntimeError("indiserver did not start")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()

    def run(self, *args, timeout=2):
        return subprocess.run([*args[:1], "-p", str(self.port), "-t", str(timeout), *args[1:]],
                              capture_output=True, text=True, timeout=timeout + 30)

    def set(self, prop):
        return self.run("indi_setprop", prop).returncode == 0

    def get(self, prop, timeout=None):
        # A query with a wildcard waits out its time; the properties come at once.
        timeout = timeout or (1 if "*" in prop else 2)
        values = {}
        for line in self.run("indi_getprop", prop, timeout=timeout).stdout.splitlines():
            name, _, value = line.partition("=")
            values[name] = value
        return values

    def value(self, prop):
        return self.get(prop).get(prop)

    def wait(self, expression, timeout):
        return self.run("indi_eval", "-w", expression, timeout=timeout).returncode == 0

    def properties(self, device):
        return {name.split(".")[1] for name in self.get(device + ".*._STATE")}


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def cool(server, device, wait_s):
    """Sets the set point and samples the temperature until it is reached; the
    readings taken on the way."""
    readings = [number(server.value(device + ".CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE"))]
    server.set(f"{device}.CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE={SET_POINT}")
    deadline = time.monotonic() + wait_s
    while time.monotonic() < deadline:
        readings.append(number(server.value(device + ".CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE")))
        if server.value(device + ".CCD_TEMPERATURE._STATE") == "Ok":
            break
        time.sleep(0.25)
    return [r for r in readings if r is not None], server.value(device + ".CCD_TEMPERATURE._STATE") == "Ok"


def expose(server, device, seconds, wait_s):
    server.set(f"{device}.CCD_EXPOSURE.CCD_EXPOSURE_VALUE={seconds}")
    return server.wait(f'"{device}.CCD_EXPOSURE._STATE"==1', wait_s)


def configure(server, device, upload):
    server.set(f"{device}.CCD_BINNING.HOR_BIN;VER_BIN={BINNING};{BINNING}")
    server.set(f"{device}.CCD_FRAME.X;Y;WIDTH;HEIGHT=" + ";".join(map(str, REGION)))
    server.set(f"{device}.UPLOAD_MODE.UPLOAD_LOCAL=On")
    server.set(f"{device}.UPLOAD_SETTINGS.UPLOAD_DIR;UPLOAD_PREFIX={upload};IMAGE_XXX")


def read_truth(path):
    with open(path, "rb") as f:
        width, height = map(int, f.readline().split())
        return np.frombuffer(f.read(), dtype="<u2").reshape(height, width)


def test_ours(driver, truth_helper, work):
    """Our driver: every step asserted. Returns the properties it answers."""
    upload = os.path.join(work, "upload")
    os.makedirs(upload)
    # The cooler moves 20 degrees a second; the camera unplugs as the third
    # frame it sends begins.
    server = Server(driver, work, {"OSTX_INDI_EMULATE": "gsense4040:coolrate=20",
                                   "OSTXEMU_FAULTS": "UnplugMidFrame:size=0,skip=2"})
    try:
        dev = OURS
        check(server.value(dev + ".CONNECTION.CONNECT") == "Off", "the camera is listed as a device, not connected")
        server.set(dev + ".CONNECTION.CONNECT=On")
        check(server.wait(f'"{dev}.CONNECTION._STATE"==1', 10), "connects")
        info = server.get(dev + ".CCD_INFO.*")
        check(number(info.get(dev + ".CCD_INFO.CCD_MAX_X")) == 256 and
              number(info.get(dev + ".CCD_INFO.CCD_MAX_Y")) == 256, "CCD info: the sensor's 256 x 256 pixels")
        check(number(info.get(dev + ".CCD_INFO.CCD_PIXEL_SIZE")) == 9.0, "CCD info: a pixel pitch of 9 um")
        check(number(info.get(dev + ".CCD_INFO.CCD_BITSPERPIXEL")) == 16, "CCD info: 16-bit samples")
        check(server.value(dev + ".OSTX_HDR.ON") == "On", "the power-on read-out mode reads both gains")
        server.set(f"{dev}.CCD_GAIN.GAIN={GAIN_INDEX}")
        check(server.wait(f'"{dev}.CCD_GAIN._STATE"==1 && "{dev}.CCD_GAIN.GAIN"=={GAIN_INDEX}', 5),
              "takes a gain index")
        server.set(f"{dev}.CCD_GAIN.GAIN=1000")
        check(server.wait(f'"{dev}.CCD_GAIN._STATE"==3', 5) and
              number(server.value(dev + ".CCD_GAIN.GAIN")) == GAIN_INDEX,
              "refuses a gain index the camera lacks, keeping the one set")
        configure(server, dev, upload)
        frame = server.get(dev + ".CCD_FRAME.*")
        check([number(frame.get(f"{dev}.CCD_FRAME.{e}")) for e in ("X", "Y", "WIDTH", "HEIGHT")] == list(REGION),
              "sets the region")
        check(number(server.value(dev + ".CCD_BINNING.HOR_BIN")) == BINNING and
              number(server.value(dev + ".CCD_BINNING.VER_BIN")) == BINNING, "sets 2 x 2 binning")

        readings, reached = cool(server, dev, 10)
        check(reached and abs(readings[-1] - SET_POINT) < 0.5,
              f"the cooler reaches {SET_POINT} C (readings {readings})")
        check(len(readings) >= 2 and readings[0] > SET_POINT + 1 and
              all(b <= a + 0.01 for a, b in zip(readings, readings[1:])), "the temperature falls toward the set point")
        check(server.value(dev + ".CCD_COOLER.COOLER_ON") == "On", "the cooler is on")

        # An HDR frame uploads the plane chosen. The emulator's scene moves
        # on with each frame the camera takes.
        server.set(dev + ".OSTX_HDR_PLANE.PLANE_HIGH=On")
        check_exposure(server, upload, truth_helper, work, HDR_MODE, "high", 0,
                       {"HDR": True, "ROMODE": "HDR 12-bit", "SERIALNO": "E4040-1001", "PIXSIZE1": 9.0})
        server.set(f"{dev}.OSTX_READOUT_MODE.MODE_{STD_MODE}=On")
        check(server.wait(f'"{dev}.OSTX_HDR.OFF"==1', 5), "the single-gain read-out mode clears HDR")
        check_exposure(server, upload, truth_helper, work, STD_MODE, "low", 1,
                       {"ROMODE": "STD 12-bit", "GAINIDX": GAIN_INDEX, "SERIALNO": "E4040-1001"}, download=True)
        answered = server.properties(dev)
        server.set(dev + ".CCD_FRAME_TYPE.FRAME_DARK=On")
        check(server.wait(f'"{dev}.CCD_FRAME_TYPE._STATE"==1 && "{dev}.CCD_FRAME_TYPE.FRAME_DARK"==1', 5),
              "takes the dark frame type")
        server.set(dev + ".CCD_FRAME_TYPE.FRAME_LIGHT=On")

        # No trigger event comes: the exposure waits for it until aborted.
        server.set(dev + ".OSTX_TRIGGER.TRIGGER_RISING=On")
        check(server.wait(f'"{dev}.OSTX_TRIGGER._STATE"==1', 5), "takes the external trigger")
        server.set(f"{dev}.CCD_EXPOSURE.CCD_EXPOSURE_VALUE=0.1")
        time.sleep(1)
        check(server.value(dev + ".CCD_EXPOSURE._STATE") == "Busy", "a triggered exposure waits for its event")
        server.set(dev + ".CCD_ABORT_EXPOSURE.ABORT=On")
        check(server.wait(f'"{dev}.CCD_EXPOSURE._STATE"!=2', 5), "abort ends the wait for the trigger")
        server.set(dev + ".OSTX_TRIGGER.TRIGGER_OFF=On")
        check(server.wait(f'"{dev}.OSTX_TRIGGER._STATE"==1', 5), "the trigger is off again")

        # The camera sends nothing of an aborted frame, so the unplug waits
        # for the next one.
        server.set(f"{dev}.CCD_EXPOSURE.CCD_EXPOSURE_VALUE=30")
        check(server.wait(f'"{dev}.CCD_EXPOSURE._STATE"==2', 5), "a 30 s exposure runs")
        started = time.monotonic()
        server.set(dev + ".CCD_ABORT_EXPOSURE.ABORT=On")
        check(server.wait(f'"{dev}.CCD_EXPOSURE._STATE"!=2', 5) and time.monotonic() - started < 5,
              "abort ends the exposure at once")
        check(len(os.listdir(upload)) == 2, "an aborted exposure writes no image")

        started = time.monotonic()
        server.set(f"{dev}.CCD_EXPOSURE.CCD_EXPOSURE_VALUE=0.1")
        check(server.wait(f'"{dev}.CONNECTION._STATE"==3', 10), "the camera unplugged: the connection shows Alert")
        check(server.value(dev + ".CONNECTION.CONNECT") == "Off", "and is no longer connected")
        check(server.value(dev + ".DRIVER_INFO.DRIVER_EXEC") == "indi_ostrix_ccd" and
              time.monotonic() - started < 10, "the server still answers")
    finally:
        server.stop()
    return answered


def check_exposure(server, upload, truth_helper, work, mode, plane, frame_number, keywords, dev=OURS,
                   profile="GSENSE4040", region=REGION, binning=BINNING, set_point=SET_POINT, download=False):
    """A 0.1 s exposure uploaded to the folder (and, with download, to the
    client as well), checked against the frame the emulator made with the same
    settings as the camera's frame_number-th."""
    what = f"{profile} frame {frame_number} ({plane} gain plane, region {region})"
    seen = set(os.listdir(upload))
    blobs = os.path.join(work, "blobs")
    receiver = None
    if download:
        # indi_getprop asks for the image and saves it under the property's name.
        os.makedirs(blobs, exist_ok=True)
        server.set(dev + ".UPLOAD_MODE.UPLOAD_BOTH=On")
        receiver = subprocess.Popen(["indi_getprop", "-p", str(server.port), "-t", "10", dev + ".CCD1.CCD1"],
                                    cwd=blobs, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    check(expose(server, dev, 0.1, 10), f"{what}: a 0.1 s exposure completes")
    path = server.value(dev + ".CCD_FILE_PATH.FILE_PATH")
    if receiver is not None:
        receiver.wait(timeout=20)
        server.set(dev + ".UPLOAD_MODE.UPLOAD_LOCAL=On")
        blob = os.path.join(blobs, dev + ".CCD1.CCD1.fits")
        check(os.path.exists(blob) and path is not None and os.path.exists(path) and
              open(blob, "rb").read() == open(path, "rb").read(), f"{what}: the client receives the same file")
    if not check(path is not None and os.path.dirname(path) == upload and os.path.basename(path) not in seen and
                 os.path.exists(path),
                 f"{what}: written to the upload folder ({path})"):
        return
    verify = subprocess.run(["fitsverify", "-q", path], capture_output=True, text=True)
    check(verify.returncode == 0 and "verification OK" in verify.stdout, f"{what}: fitsverify: {verify.stdout.strip()}")
    with fits.open(path) as hdul:
        header = hdul[0].header
        image = hdul[0].data
    truth_file = os.path.join(work, "truth.bin")
    x, y, w, h = region
    made = subprocess.run([truth_helper, profile, str(mode), str(binning), str(binning), str(x), str(y), str(w),
                           str(h), plane, str(frame_number), truth_file], capture_output=True, text=True)
    if not check(made.returncode == 0, f"{what}: the emulator's frame made {made.stderr.strip()}"):
        return
    truth = read_truth(truth_file)
    check(image is not None and image.shape == (h // binning, w // binning),
          f"{what}: image of {w // binning} x {h // binning}")
    check(image is not None and image.shape == truth.shape and bool((image == truth).all()),
          f"{what}: every pixel as the emulator made it")
    # Each exposure is a capture of one frame, the first of its capture.
    expected = {"EXPTIME": 0.1, "XBINNING": binning, "YBINNING": binning, "INSTRUME": dev, "FRAME": "Light",
                "FRAMENO": 0, **keywords}
    wrong = {k: header.get(k) for k, v in expected.items() if header.get(k) != v}
    check(not wrong, f"{what}: FITS keywords {sorted(expected)} (wrong: {wrong})")
    if set_point is not None:
        check(abs(header.get("CCD-TEMP", 99) - set_point) < 0.5, f"{what}: FITS CCD-TEMP at the set point")
    check("DATE-OBS" in header and "CAMTIME" in header, f"{what}: FITS DATE-OBS and the camera's capture time")


# The other cameras the emulator has, each under the name it reports: its
# first frame, whole, in the power-on read-out mode (a two-gain frame uploads
# its low-gain plane).
SEVERAL = [("gsense400", "GSENSE400", "VT400 Camera"), ("gsense2020", "GSENSE2020", "VT2020 Camera"),
           ("gsense2020bsi", "GSENSE2020BSI", "VT2020 BSI Camera"), ("gsense6060", "GSENSE6060", "VT6060 Camera"),
           ("ftm", "FTM", "FTM Camera"), ("imx183", "IMX183", "IMX183 Camera")]


def test_several(driver, truth_helper, work):
    """Several cameras: one device each, under names of their own (two of one
    kind told apart by their serial numbers), each taking pictures of its own
    sensor."""
    upload = os.path.join(work, "upload")
    os.makedirs(upload)
    cameras = [tool for tool, _, _ in SEVERAL] + ["gsense4040", "gsense4040"]
    server = Server(driver, work, {"OSTX_INDI_EMULATE": ",".join(c + ":mini" for c in cameras)})
    try:
        names = sorted(n.split(".")[0] for n in server.get("*.DRIVER_INFO.DRIVER_EXEC"))
        twins = [n for n in names if n.startswith("Ostrix VT4040 Camera")]
        check(sorted(set(names) - set(twins)) == sorted("Ostrix " + name for _, _, name in SEVERAL) and
              len(twins) == 2 and twins[0] != twins[1] and
              all(re.fullmatch(r"Ostrix VT4040 Camera E4040-\d+", n) for n in twins),
              f"a device for each camera, a shared name told apart by the serial ({names})")
        for _, profile, name in SEVERAL:
            dev = "Ostrix " + name
            server.set(dev + ".CONNECTION.CONNECT=On")
            if not check(server.wait(f'"{dev}.CONNECTION._STATE"==1', 10), f"{name} connects"):
                continue
            width = int(number(server.value(dev + ".CCD_INFO.CCD_MAX_X")) or 0)
            height = int(number(server.value(dev + ".CCD_INFO.CCD_MAX_Y")) or 0)
            server.set(dev + ".OSTX_HDR_PLANE.PLANE_LOW=On")
            server.set(f"{dev}.UPLOAD_MODE.UPLOAD_LOCAL=On")
            server.set(f"{dev}.UPLOAD_SETTINGS.UPLOAD_DIR;UPLOAD_PREFIX={upload};{profile}_XXX")
            check_exposure(server, upload, truth_helper, work, 0, "low", 0, {"CAMMODEL": name}, dev=dev,
                           profile=profile, region=(0, 0, width, height), binning=1, set_point=None)
    finally:
        server.stop()


def survey_simulator(work):
    """The same steps against INDI's CCD simulator; what it did, not asserted."""
    upload = os.path.join(work, "upload")
    os.makedirs(upload)
    server = Server("indi_simulator_ccd", work, {})
    outcome = {}
    try:
        dev = SIMULATOR
        server.set(dev + ".CONNECTION.CONNECT=On")
        outcome["connects"] = server.wait(f'"{dev}.CONNECTION._STATE"==1', 10)
        configure(server, dev, upload)
        readings, outcome["reaches the set point in 5 s"] = cool(server, dev, 5)
        outcome["exposes with local upload"] = expose(server, dev, 0.1, 20) and len(os.listdir(upload)) == 1
        answered = server.properties(dev)
        server.set(f"{dev}.CCD_EXPOSURE.CCD_EXPOSURE_VALUE=30")
        server.wait(f'"{dev}.CCD_EXPOSURE._STATE"==2', 5)
        server.set(dev + ".CCD_ABORT_EXPOSURE.ABORT=On")
        outcome["aborts"] = server.wait(f'"{dev}.CCD_EXPOSURE._STATE"!=2', 5)
    finally:
        server.stop()
    return answered, outcome


def main():
    driver, truth_helper = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="indi-e2e-") as work:
        ours_dir, several_dir, sim_dir = (os.path.join(work, d) for d in ("ours", "several", "simulator"))
        for d in (ours_dir, several_dir, sim_dir):
            os.makedirs(d)
        ours = test_ours(driver, truth_helper, ours_dir)
        test_several(driver, truth_helper, several_dir)
        simulated, outcome = survey_simulator(sim_dir)
        if failures:
            for d in (ours_dir, several_dir):
                print(open(os.path.join(d, "indiserver.log")).read())

    # Every property either driver answers, but our camera's own settings.
    print("\nProperties answered (the simulator's not asserted):")
    print(f"  {'property':24} {'ostrix':8} {'simulator':9}")
    for name in sorted(n for n in ours | simulated if not n.startswith("OSTX_")):
        print(f"  {name:24} {'yes' if name in ours else '-':8} {'yes' if name in simulated else '-':9}")
    print("Simulator steps: " + ", ".join(f"{k}: {'yes' if v else 'no'}" for k, v in outcome.items()))
    print(f"\nindi: {len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
