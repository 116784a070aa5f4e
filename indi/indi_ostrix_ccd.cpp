// The entry points the INDI driver library calls, passed to the devices.
#include <libindi/indidevapi.h>

#include "indi/COstxIndiDriver.h"

void ISGetProperties(const char* pszDevice)
{
    COstxIndiDriver::Instance().ForDevices(pszDevice,
                                           [&](COstxIndiCamera& camera) { camera.ISGetProperties(pszDevice); });
}

void ISNewSwitch(const char* pszDevice, const char* pszName, ISState* states, char* names[], int n)
{
    COstxIndiDriver::Instance().ForDevices(
        pszDevice, [&](COstxIndiCamera& camera) { camera.ISNewSwitch(pszDevice, pszName, states, names, n); });
}

void ISNewText(const char* pszDevice, const char* pszName, char* texts[], char* names[], int n)
{
    COstxIndiDriver::Instance().ForDevices(
        pszDevice, [&](COstxIndiCamera& camera) { camera.ISNewText(pszDevice, pszName, texts, names, n); });
}

void ISNewNumber(const char* pszDevice, const char* pszName, double values[], char* names[], int n)
{
    COstxIndiDriver::Instance().ForDevices(
        pszDevice, [&](COstxIndiCamera& camera) { camera.ISNewNumber(pszDevice, pszName, values, names, n); });
}

void ISNewBLOB(const char* pszDevice, const char* pszName, int sizes[], int blobsizes[], char* blobs[], char* formats[],
               char* names[], int n)
{
    COstxIndiDriver::Instance().ForDevices(pszDevice, [&](COstxIndiCamera& camera) {
        camera.ISNewBLOB(pszDevice, pszName, sizes, blobsizes, blobs, formats, names, n);
    });
}

void ISSnoopDevice(XMLEle* root)
{
    COstxIndiDriver::Instance().ForDevices(nullptr, [&](COstxIndiCamera& camera) { camera.ISSnoopDevice(root); });
}
