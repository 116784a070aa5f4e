// OSTXCam_GetAPIVersion.
#include <algorithm>
#include <cwchar>

#include "api/CEntryPoint.h"
#include "ostrix.h"

extern "C" OSTX_API int32_t OSTXCam_GetAPIVersion(wchar_t* pBuffer, uint32_t uiLength)
{
    return CEntryPoint::Run(__func__, [&]() -> int32_t {
        if (pBuffer == nullptr || uiLength == 0)
            return -1;
        wchar_t wcVersion[32];
        const int iLength = swprintf(wcVersion, 32, L"%d.%d.%d", OSTX_API_VERSION_MAJOR, OSTX_API_VERSION_MINOR,
                                     OSTX_API_VERSION_BUILD);
        // Cut to the caller's length, terminator included.
        const size_t uiCopy = std::min<size_t>(static_cast<size_t>(iLength), uiLength - 1);
        // For version 1.2.3 swprintf returns 5; a uiLength of 4 gives min(5, 3) = 3, so the caller
        // gets 1.2 and a terminator. A length of 1 yields an empty text, and a cut text still
        // returns 0.
        wmemcpy(pBuffer, wcVersion, uiCopy);
        pBuffer[uiCopy] = L'\0';
        return 0;
    });
}
