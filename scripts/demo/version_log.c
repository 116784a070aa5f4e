/* A first look at libostrix from C: the interface version, and a trace
   written to a log file.  usage: version_log LOG_SUBDIRECTORY */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <ostrix.h>

int main(int argc, char** argv)
{
    wchar_t wcVersion[16];
    wchar_t wcSub[256];
    if (argc != 2 || mbstowcs(wcSub, argv[1], 255) == (size_t)-1)
        return 2;
    wcSub[255] = L'\0';
    if (OSTXCam_GetAPIVersion(wcVersion, 16) != 0)
        return 1;
    printf("libostrix interface version %ls\n", wcVersion);

    /* Log files go below ./KROLogs; the path given is appended to it. */
    if (OSTXDebug_SetLogPath(wcSub) != 0 || OSTXDebug_EnableLevel(true, OSTX_LOG_TRACE) != 0)
        return 1;
    OSTXDebug_Write(OSTX_LOG_INFO, L"%s: version %ls, logging at level %d\n", "demo", wcVersion, OSTX_LOG_TRACE);
    OSTXDebug_Write(OSTX_LOG_TRACE, L"%s: a trace line\n", "demo");
    OSTXDebug_Write(OSTX_LOG_FIBRE, L"%s: fibre lines never pass this route\n", "demo");
    return 0;
}
