/* A C99 caller of the installed header and library; the record layout checks
   compile here as well. */
#include <stdio.h>

#include <ostrix.h>

#include "tests/api/LayoutChecks.h"

int main(void)
{
    wchar_t wcVersion[16];
    if (OSTXCam_GetAPIVersion(wcVersion, 16) != 0)
        return 1;
    printf("%ls\n", wcVersion);
    return 0;
}
