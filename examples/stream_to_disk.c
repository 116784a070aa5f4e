/*
 * stream_to_disk: streams N frames of the first camera to disk, one raw frame
 * file each in a new run directory under ROOT, showing live statistics.
 *
 *   stream_to_disk N ROOT [EXPOSURE_MS]
 */
#include <ostrix.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <wchar.h>

/* Writer states that leave the receiver running. */
#define STREAM_RUNNING 1
#define DISK_FULL (-2)
#define SAMPLE_MS 200

static void Pause(long lMilliseconds)
{
    struct timespec pause = {lMilliseconds / 1000, (lMilliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void Show(const ostx_stream_stats_t* pStats)
{
    printf("%u received, %llu written, %.1f fps, %.2f MB/s, status %d\n", (unsigned)pStats->uiFramesEnqueued,
           (unsigned long long)pStats->uiFilesWritten, pStats->dblFramesPerSecond, pStats->dblMBytesPerSecond,
           (int)pStats->iStatus);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: stream_to_disk N ROOT [EXPOSURE_MS]\n");
        return 2;
    }
    uint32_t uiFrames = (uint32_t)strtoul(argv[1], NULL, 10);
    double dblExposureMs = argc > 3 ? strtod(argv[3], NULL) : 10.0;
    wchar_t szRoot[4096];
    swprintf(szRoot, 4096, L"%s", argv[2]);

    device_info_t camera;
    uint32_t uiCount = 1;
    int32_t iHandle = -1;
    if (OSTXCam_GetCameraList(&camera, &uiCount) <= 0 || OSTXCam_Open(&camera, &iHandle) < 0) {
        fprintf(stderr, "stream_to_disk: no camera to open\n");
        return 1;
    }
    int32_t iFrameBytes = OSTXFrame_ComputeFrameSize(iHandle);
    if (iFrameBytes <= 0 || OSTXCtrl_SetExposure(iHandle, (uint64_t)(dblExposureMs * 1e6), 0, false) < 0 ||
        OSTXFrame_StreamInitialize(iHandle, (uint32_t)iFrameBytes, szRoot, L"frame") < 0 ||
        OSTXFrame_StreamStart(iHandle, uiFrames, 0) < 0) {
        fprintf(stderr, "stream_to_disk: the stream could not be started\n");
        OSTXFrame_StreamDeinitialize(iHandle);
        OSTXCam_Close(iHandle);
        return 1;
    }

    /* The library receives and writes on threads of its own; this thread
     * only samples the statistics until every frame is received, the stream
     * ends by itself, or no frame came for a while (a frame the camera
     * dropped never comes). */
    ostx_stream_stats_t stats = {0};
    uint32_t uiSeen = 0;
    long lQuietMs = 0;
    const long lPatienceMs = 5000 + (long)dblExposureMs;
    while (OSTXFrame_StreamGetStatistics(iHandle, &stats) >= 0 && stats.uiFramesEnqueued < uiFrames &&
           (stats.iStatus == STREAM_RUNNING || stats.iStatus == DISK_FULL) && lQuietMs < lPatienceMs) {
        Show(&stats);
        lQuietMs = stats.uiFramesEnqueued == uiSeen ? lQuietMs + SAMPLE_MS : 0;
        uiSeen = stats.uiFramesEnqueued;
        Pause(SAMPLE_MS);
    }
    OSTXFrame_StreamStop(iHandle);
    OSTXFrame_StreamGetStatistics(iHandle, &stats);
    Show(&stats);
    OSTXFrame_StreamDeinitialize(iHandle);
    OSTXCam_Close(iHandle);

    int iOk = stats.iStatus >= 0 && stats.uiFilesWritten == uiFrames;
    printf("%llu of %u frames written\n", (unsigned long long)stats.uiFilesWritten, (unsigned)uiFrames);
    return iOk ? 0 : 1;
}
