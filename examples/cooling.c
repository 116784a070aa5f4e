/*
 * cooling: sets the first camera's cooler set point and waits until the
 * sensor's cold side reaches it.
 *
 *   cooling SET_POINT_C [TIMEOUT_S]
 */
#include <ostrix.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Close enough: the controller holds the set point within this. */
#define TOLERANCE_C 0.5

static void Pause(long lMilliseconds)
{
    struct timespec pause = {lMilliseconds / 1000, (lMilliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: cooling SET_POINT_C [TIMEOUT_S]\n");
        return 2;
    }
    double dblSetPoint = strtod(argv[1], NULL);
    double dblTimeout = argc > 2 ? strtod(argv[2], NULL) : 300.0;

    device_info_t camera;
    uint32_t uiCount = 1;
    int32_t iHandle = -1;
    if (OSTXCam_GetCameraList(&camera, &uiCount) <= 0 || OSTXCam_Open(&camera, &iHandle) < 0) {
        fprintf(stderr, "cooling: no camera to open\n");
        return 1;
    }
    /* The cooler only pulls down while the fan carries the heat away. */
    if (OSTXCtrl_SetFanEnable(iHandle, true) < 0 || OSTXCtrl_SetTemperatureSetPoint(iHandle, dblSetPoint) < 0) {
        fprintf(stderr, "cooling: the camera refused the set point %.2f\n", dblSetPoint);
        OSTXCam_Close(iHandle);
        return 1;
    }

    int iStatus = 1;
    for (double dblWaited = 0.0; dblWaited <= dblTimeout; dblWaited += 0.5) {
        double dblAmbient = 0.0, dblBase = 0.0, dblCooler = 0.0;
        uint32_t uiDuty = 0;
        if (OSTXCtrl_GetTemperatures(iHandle, &dblAmbient, &dblBase, &dblCooler) < 0 ||
            OSTXCtrl_GetCoolerDutyCycle(iHandle, &uiDuty) < 0) {
            fprintf(stderr, "cooling: the temperatures cannot be read\n");
            break;
        }
        printf("%6.1f s  cooler %7.2f C  base %6.2f C  ambient %6.2f C  duty %3u %%\n", dblWaited, dblCooler, dblBase,
               dblAmbient, (unsigned)uiDuty);
        fflush(stdout);
        if (fabs(dblCooler - dblSetPoint) <= TOLERANCE_C) {
            printf("set point %.2f C reached\n", dblSetPoint);
            iStatus = 0;
            break;
        }
        Pause(500);
    }
    if (iStatus != 0)
        fprintf(stderr, "cooling: set point %.2f C not reached\n", dblSetPoint);
    OSTXCam_Close(iHandle);
    return iStatus;
}
