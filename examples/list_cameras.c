/*
 * list_cameras: prints every attached camera with its versions.
 *
 *   list_cameras
 */
#include <ostrix.h>

#include <stdio.h>

#define MAX_CAMERAS 16

int main(void)
{
    device_info_t cameras[MAX_CAMERAS];
    uint32_t uiCount = MAX_CAMERAS;
    int32_t iFound = OSTXCam_GetCameraList(cameras, &uiCount);
    if (iFound < 0) {
        fprintf(stderr, "list_cameras: listing failed (%d)\n", (int)iFound);
        return 1;
    }
    printf("%u camera(s)\n", (unsigned)uiCount);
    for (uint32_t i = 0; i < uiCount; ++i) {
        const device_info_t* pInfo = &cameras[i];
        printf("%u: %ls, serial %ls, %s", (unsigned)i, pInfo->szFriendlyName, pInfo->szSerialNumber,
               pInfo->eConnType == OSTX_CONNECTION_USB ? "USB" : "fibre");
        int32_t iHandle = -1;
        device_version_t version;
        /* Opening needs access to the camera's device node (see the udev rule). */
        if (OSTXCam_Open(&cameras[i], &iHandle) >= 0 && OSTXCam_GetDeviceVersion(iHandle, &version) == 0)
            printf(", firmware %ls", version.szFirmwareVersion);
        else
            printf(", not opened");
        printf("\n");
        if (iHandle >= 0)
            OSTXCam_Close(iHandle);
    }
    return 0;
}
