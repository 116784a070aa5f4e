// ostxemu-usbfs COMMAND [ARG...]: runs COMMAND while the cameras of OSTXEMU_CAMERAS (and
// the faults of OSTXEMU_FAULTS, see EmuControl.h) are on the usbfs bus, for a COMMAND
// that uses the real libusb. Run it under umockdev-wrapper, whose preload and testbed
// COMMAND inherits; its exit status is COMMAND's.
#include "emu/control/EmuControl.h"
#include "emu/usbfs/UsbfsControl.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: umockdev-wrapper %s COMMAND [ARG...]  (cameras in OSTXEMU_CAMERAS)\n", argv[0]);
        return 2;
    }
    if (ostxemu::ConfigureFromEnvironment() <= 0) {
        std::fprintf(stderr, "%s: no camera: name them in OSTXEMU_CAMERAS, e.g. \"GSENSE2020:mini;IMX183\"\n", argv[0]);
        return 2;
    }
    if (!ostxemu::StartUsbfsBus()) {
        std::fprintf(stderr, "%s: umockdev is not preloaded: run under umockdev-wrapper\n", argv[0]);
        return 2;
    }
    pid_t pid = 0;
    int iStatus = 0;
    const int iSpawn = posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ);
    if (iSpawn != 0) {
        std::fprintf(stderr, "%s: cannot run %s\n", argv[0], argv[1]);
    } else {
        waitpid(pid, &iStatus, 0);
    }
    ostxemu::StopUsbfsBus();
    if (iSpawn != 0) {
        return 127;
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}
