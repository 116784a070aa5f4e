/*
 * capture_fits: captures N frames from the first camera and writes each as
 * FITS (one file per gain plane for a two-gain frame).
 *
 *   capture_fits N OUTPUT_DIR [EXPOSURE_MS]
 */
#include <ostrix.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

/* A frame goes to disk as it came (a raw file), which the library then
 * converts; the raw file is removed. */
static int WriteFrame(const char* pszDir, uint32_t uiIndex, const uint8_t* pFrame, uint32_t uiBytes)
{
    char szRaw[4096];
    snprintf(szRaw, sizeof szRaw, "%s/frame_%04u.raw", pszDir, (unsigned)uiIndex);
    FILE* pFile = fopen(szRaw, "wb");
    if (pFile == NULL)
        return -1;
    size_t uiWritten = fwrite(pFrame, 1, uiBytes, pFile);
    if (fclose(pFile) != 0 || uiWritten != uiBytes)
        return -1;

    wchar_t szWideRaw[4096], szWideFits[4096];
    swprintf(szWideRaw, 4096, L"%s", szRaw);
    swprintf(szWideFits, 4096, L"%s/frame_%04u.fit", pszDir, (unsigned)uiIndex);
    conv_info_t conversion = {OSTX_IMAGE_FORMAT_FITS, NULL, NULL};
    int32_t iResult = OSTXFrame_ConvertFile(szWideRaw, &conversion, szWideFits);
    remove(szRaw);
    return iResult;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: capture_fits N OUTPUT_DIR [EXPOSURE_MS]\n");
        return 2;
    }
    uint32_t uiFrames = (uint32_t)strtoul(argv[1], NULL, 10);
    const char* pszDir = argv[2];
    double dblExposureMs = argc > 3 ? strtod(argv[3], NULL) : 10.0;

    device_info_t camera;
    uint32_t uiCount = 1;
    if (OSTXCam_GetCameraList(&camera, &uiCount) <= 0) {
        fprintf(stderr, "capture_fits: no camera found\n");
        return 1;
    }
    int32_t iHandle = -1;
    if (OSTXCam_Open(&camera, &iHandle) < 0) {
        fprintf(stderr, "capture_fits: cannot open %ls\n", camera.szFriendlyName);
        return 1;
    }

    int iStatus = 1;
    int32_t iFrameBytes = OSTXFrame_ComputeFrameSize(iHandle);
    uint8_t* pFrame = iFrameBytes > 0 ? malloc((size_t)iFrameBytes) : NULL;
    if (pFrame == NULL || OSTXCtrl_SetExposure(iHandle, (uint64_t)(dblExposureMs * 1e6), 0, false) < 0 ||
        OSTXFrame_CaptureStart(iHandle, uiFrames) < 0) {
        fprintf(stderr, "capture_fits: the camera refused the capture\n");
        goto done;
    }
    for (uint32_t i = 0; i < uiFrames; ++i) {
        uint32_t uiSize = (uint32_t)iFrameBytes;
        int32_t iBytes = OSTXFrame_GetVideoFrame(iHandle, pFrame, &uiSize, 5000);
        if (iBytes <= 0) {
            fprintf(stderr, "capture_fits: frame %u not received (%d)\n", (unsigned)i, (int)iBytes);
            goto stop;
        }
        if (WriteFrame(pszDir, i, pFrame, (uint32_t)iBytes) < 0) {
            fprintf(stderr, "capture_fits: frame %u not written\n", (unsigned)i);
            goto stop;
        }
        printf("frame %u: %d bytes\n", (unsigned)i, (int)iBytes);
    }
    iStatus = 0;
stop:
    OSTXFrame_CaptureStop(iHandle);
done:
    free(pFrame);
    OSTXCam_Close(iHandle);
    return iStatus;
}
