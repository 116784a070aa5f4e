// CKROCamDevice: hardware-merge settings, routed to the fibre host adapter when it
// merges in hardware and always recorded for the software merge, and the forwards
// to the algorithm facade and the stacker.
#include "device/CKROCamDevice.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "algo/CAlgo.h"
#include "algo/CHWMergeReferenceFrames.h"
#include "algo/CStacker.h"
#include "common/CLog.h"
#include "device/KROCamRegisters.h"

namespace {
// Owns the four arrays CHWMergeReferenceFrames hands out with array new.
struct SOwnedReferenceFrames {
    // The braces null all four pointers, so the destructor may run when nothing was created:
    // delete[] on a null pointer does nothing. Don't copy an instance that holds arrays, since
    // both copies would delete them.
    ref_frames_t frames{};
    ~SOwnedReferenceFrames()
    {
        delete[] frames.pAdditiveLowGain;
        delete[] frames.pAdditiveHighGain;
        delete[] frames.pMultiplicativeLowGain;
        delete[] frames.pMultiplicativeHighGain;
    }
};

// Neutral planes for those a caller leaves out: no offset, gain 1.0, shared by
// both channels. A sensor-size set is loaded at every open, so the offsets
// come zeroed from the system (calloc) and only the gains are written.
struct SIdentityPlanes {
    struct SFree {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<int16_t[], SFree> pAdditive;
    std::unique_ptr<uint16_t[], SFree> pMultiplicative;

    bool Create(uint64_t uiPixels)
    {
        const size_t uiCount = static_cast<size_t>(std::max<uint64_t>(uiPixels, 1));
        pAdditive.reset(static_cast<int16_t*>(std::calloc(uiCount, sizeof(int16_t))));
        pMultiplicative.reset(static_cast<uint16_t*>(std::malloc(uiCount * sizeof(uint16_t))));
        if (!pAdditive || !pMultiplicative)
            return false;
        std::fill_n(pMultiplicative.get(), uiCount,
                    static_cast<uint16_t>(1u << CHWMergeReferenceFrames::s_uiDefaultMultiplicativeBits));
        return true;
    }
};

bool AllFramesGiven(const ref_frames_t& r)
{
    return r.pAdditiveLowGain && r.pAdditiveHighGain && r.pMultiplicativeLowGain && r.pMultiplicativeHighGain;
}

// Not the opposite of AllFramesGiven: with one, two or three frames given, both return false.
// AlgoSetHardwareReferenceFrames relies on that to tell a partly filled set from an empty one.
bool NoFrameGiven(const ref_frames_t& r)
{
    return !r.pAdditiveLowGain && !r.pAdditiveHighGain && !r.pMultiplicativeLowGain && !r.pMultiplicativeHighGain;
}
}  // namespace

// Decides who merges. The host generation is asked for only on a fibre connection, and a missing
// connection counts as Software. The callers in this file hold m_mtxCommand, so the connection
// they use afterwards is the one judged here.
CKROCamDevice::EMergeRoute CKROCamDevice::DoGetMergeRoute()
{
    if (!m_pConnection || m_pConnection->GetConnectionType() != OSTX_CONNECTION_FIBRE)
        return EMergeRoute::Software;
    return DoGetHostGeneration() >= AdapterReg::kNewGeneration ? EMergeRoute::HostAdapter : EMergeRoute::OldAdapter;
}

int32_t CKROCamDevice::AlgoGetHardwareMergeEnables(hw_merge_enables_t* pEnables)
{
    if (pEnables == nullptr)
        return -1;
    std::lock_guard<CMutexAL_dll> lock(m_mtxCommand);
    switch (DoGetMergeRoute()) {
    case EMergeRoute::HostAdapter: return m_pConnection->GetHardwareMergeEnables(pEnables);
    // The output is filled from the recorded settings even though the call reports -1, so a caller
    // that ignores the result still sees what was last set.
    case EMergeRoute::OldAdapter: m_pAlgo->GetHWMergeEnables(*pEnables); return -1;
    case EMergeRoute::Software: break;
    }
    m_pAlgo->GetHWMergeEnables(*pEnables);
    return 0;
}

int32_t CKROCamDevice::AlgoSetHardwareMergeEnables(hw_merge_enables_t& enables)
{
    int32_t iResult = 0;
    std::lock_guard<CMutexAL_dll> lock(m_mtxCommand);
    if (DoGetMergeRoute() == EMergeRoute::HostAdapter) {
        bool bHdr = false;
        bool bHighGainOnly = false;
        // The adapter call below needs the gain mode, so a failed mode read skips it and its error
        // becomes the result.
        iResult = DoGetHDRMode(bHdr, bHighGainOnly);
        if (iResult >= 0) {
            // The last argument follows the camera only in HDR mode. HDR with both gains passes
            // false and HDR with high gain only passes true; without HDR it is true whatever
            // bHighGainOnly holds.
            iResult = m_pConnection->SetHardwareMergeEnables(enables, bHdr ? bHighGainOnly : true);
            if (iResult < 0)
                m_pLog->log(CLOG_ERROR, L"%s: Unable to set HW Merge enables.\n", __func__);
        }
    }
    // Runs on every route and after an adapter error too, so the recorded enables are those last
    // asked for, even when iResult is negative.
    m_pAlgo->SetHWMergeEnables(enables);
    return iResult;
}

int32_t CKROCamDevice::AlgoGetHardwareMergeThresholds(uint16_t* pLow, uint16_t* pHigh)
{
    if (pLow == nullptr || pHigh == nullptr)
        return -1;
    std::lock_guard<CMutexAL_dll> lock(m_mtxCommand);
    switch (DoGetMergeRoute()) {
    case EMergeRoute::HostAdapter: return m_pConnection->GetHardwareMergeThresholds(pLow, pHigh);
    case EMergeRoute::OldAdapter: m_pAlgo->GetHWMergeThresholds(*pLow, *pHigh); return -1;
    case EMergeRoute::Software: break;
    }
    m_pAlgo->GetHWMergeThresholds(*pLow, *pHigh);
    return 0;
}

int32_t CKROCamDevice::AlgoSetHardwareMergeThresholds(uint16_t usLow, uint16_t usHigh)
{
    int32_t iResult = 0;
    std::lock_guard<CMutexAL_dll> lock(m_mtxCommand);
    switch (DoGetMergeRoute()) {
    case EMergeRoute::HostAdapter: iResult = m_pConnection->SetHardwareMergeThresholds(usLow, usHigh); break;
    // The -1 reports that no adapter was programmed; the thresholds are still recorded below,
    // where AlgoGetHardwareMergeThresholds finds them on this route.
    case EMergeRoute::OldAdapter: iResult = -1; break;
    case EMergeRoute::Software: break;
    }
    m_pAlgo->SetHWMergeThresholds(usLow, usHigh);
    return iResult;
}

int32_t CKROCamDevice::AlgoSetHardwareReferenceFrames(ref_frames_t* pFrames)
{
    if (pFrames == nullptr)
        return -1;
    ref_frames_t local = *pFrames;
    const bool bIdentity = NoFrameGiven(local);
    int32_t iResult = 0;
    SIdentityPlanes identity;
    std::lock_guard<CMutexAL_dll> lock(m_mtxCommand);
    const EMergeRoute eRoute = DoGetMergeRoute();
    // The software merge builds identity frames itself, sized to what it merges;
    // explicit neutral frames are needed only where arrays are handed on.
    if (!AllFramesGiven(local) && (!bIdentity || eRoute == EMergeRoute::HostAdapter)) {
        if (!identity.Create(static_cast<uint64_t>(local.uiWidth) * local.uiHeight)) {
            m_pLog->log(CLOG_ERROR, L"%s: Memory Allocation Failed for reference frames.\n", __func__);
            return -1;
        }
        if (!local.pAdditiveLowGain)
            local.pAdditiveLowGain = identity.pAdditive.get();
        if (!local.pAdditiveHighGain)
            local.pAdditiveHighGain = identity.pAdditive.get();
        if (!local.pMultiplicativeLowGain)
            local.pMultiplicativeLowGain = identity.pMultiplicative.get();
        if (!local.pMultiplicativeHighGain)
            local.pMultiplicativeHighGain = identity.pMultiplicative.get();
    }
    if (eRoute == EMergeRoute::HostAdapter)
        iResult = m_pConnection->PCIESetHardwareReferenceFrames(&local);
    m_pAlgo->SetHWMergeReferenceFrames(&local, bIdentity);
    return iResult;
}

int32_t CKROCamDevice::AlgoSetHardwareReferenceFiles(const wchar_t* pDSNUFile, const wchar_t* pPRNUFile)
{
    // Owns the arrays read from the files until this method returns, after the call that hands
    // them on has finished.
    SOwnedReferenceFrames loaded;
    int32_t iResult = -1;
    {
        CHWMergeReferenceFrames reader;
        iResult = reader.CreateReferenceFrames(pDSNUFile, pPRNUFile, 1.0, 1.0, &loaded.frames);
    }
    // No lock is held while the files are read. AlgoSetHardwareReferenceFrames takes m_mtxCommand
    // itself, so the command lock is not kept for the file work.
    if (iResult >= 0)
        iResult = AlgoSetHardwareReferenceFrames(&loaded.frames);
    return iResult;
}

int32_t CKROCamDevice::AlgoFreeFramePointers(uint8_t* pMetaData, uint16_t* pLow, uint16_t* pHigh, uint16_t* pMerged)
{
    return m_pAlgo->FreeFramePointers(pMetaData, pLow, pHigh, pMerged);
}

int32_t CKROCamDevice::AlgoFreeStatsPointers(unpacked_stats_t* pStats)
{
    return m_pAlgo->FreeStatsPointers(pStats);
}

// Like the other plain forwards to m_pAlgo, this takes no command lock and expects m_pAlgo to be
// set; only m_pStacker is treated as optional in this file.
int32_t CKROCamDevice::AlgoMergeImage(uint8_t* pFrame, uint32_t uiLength, unpacked_images_t* pImages,
                                      unpacked_stats_t* pStats)
{
    return m_pAlgo->MergeImage(pFrame, uiLength, pImages, pStats);
}

int32_t CKROCamDevice::AlgoConvertFile(wchar_t* pInFile, conv_info_t* pInfo, wchar_t* pOutFile)
{
    return m_pAlgo->ConvertFile(pInFile, pInfo, pOutFile);
}

int32_t CKROCamDevice::AlgoMergeFile(wchar_t* pFile, unpacked_images_t* pImages, unpacked_stats_t* pStats,
                                     const wchar_t* pDSNUFile, const wchar_t* pPRNUFile)
{
    return m_pAlgo->MergeFile(pFile, pImages, pStats, pDSNUFile, pPRNUFile);
}

int32_t CKROCamDevice::AlgoMetaToString(wchar_t* pFile, wchar_t* pText, uint32_t uiLength)
{
    return m_pAlgo->GetMetaData(pFile, pText, uiLength);
}

int32_t CKROCamDevice::AlgoSetBiasFrames(uint32_t uiWidth, uint32_t uiHeight, uint16_t* pLow, uint16_t* pHigh)
{
    return m_pAlgo->SetBiasFrames(uiWidth, uiHeight, pLow, pHigh);
}

int32_t CKROCamDevice::StackerInitialize()
{
    if (!m_pStacker)
        return -1;
    uint32_t uiImageWidth = 0, uiImageHeight = 0, uiFrameWidth = 0, uiFrameHeight = 0;
    bool bBsi = false;
    // Size and sensor type are read under one lock, so no other locked command comes between them.
    // The lock is gone again before the stacker is initialised.
    const int32_t iFrameSize = WithCommandLock([&] {
        const int32_t iSize = DoComputeFrameSize(uiImageWidth, uiImageHeight, uiFrameWidth, uiFrameHeight);
        if (iSize >= 0)
            DoIsBackSideIlluminated(bBsi);  // a failed read leaves it false
        return iSize;
    });
    if (iFrameSize < 0)
        return iFrameSize;
    gain_type_info_t info{GetDeviceType(), bBsi};
    const int32_t iResult =
        m_pStacker->Initialize(info, static_cast<uint32_t>(iFrameSize), uiFrameWidth, uiFrameHeight);
    // Success returns the frame size in place of 0, so callers must test for a negative value
    // rather than for non-zero.
    return iResult < 0 ? iResult : iFrameSize;
}

int32_t CKROCamDevice::StackerNextFrame(uint8_t* pFrame, uint32_t uiLength)
{
    return m_pStacker ? m_pStacker->StackNextFrame(pFrame, uiLength) : -1;
}

int32_t CKROCamDevice::StackerFinish(uint16_t** ppLow, uint16_t** ppHigh, uint32_t* puiPixels, uint8_t** ppMetaData,
                                     uint32_t* puiMetaDataLength)
{
    return m_pStacker ? m_pStacker->Finish(ppLow, ppHigh, puiPixels, ppMetaData, puiMetaDataLength) : -1;
}

int32_t CKROCamDevice::StackerDeinitialize()
{
    if (!m_pStacker)
        return -1;
    m_pStacker->Deinitialize();
    // The result says only whether there was a stacker to deinitialise.
    return 0;
}
