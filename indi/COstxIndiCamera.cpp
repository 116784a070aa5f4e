#include "indi/COstxIndiCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/CFrameMetaData.h"
#include "indi/IndiText.h"

namespace {
// While exposing the camera is asked for its frame this often; otherwise the
// temperatures are read once a polling period.
constexpr uint32_t s_uiExposurePollMs = 20;
// How long a frame may take after its exposure before the exposure fails;
// a triggered exposure waits for its event for ever.
constexpr std::chrono::seconds s_frameGrace{10};
// The frame is there when it is received: no waiting first (a time-out of a
// second or more would wait before the transfer); the camera's image transfer
// time-out bounds the transfer.
constexpr uint32_t s_uiReceiveTimeoutMs = 0;
// The USB library's code for a device that has gone, passed up unchanged.
constexpr int32_t s_iNoDevice = -4;
constexpr uint32_t s_uiMaxGainEntries = 256;
// More than the longest metadata record a camera sends.
constexpr size_t s_uiMaxRecordBytes = 1024;
// A binning table entry that allows every binning, and the largest offered then.
constexpr uint32_t s_uiAnyBinning = 0xFFFFFFFF;
constexpr uint32_t s_uiAnyBinningMax = 16;
constexpr uint32_t s_uiMaxBinningTableBytes = 1024;
constexpr double s_dblTemperatureReached = 0.25;
constexpr double s_dblShownLeftStep = 0.1;
const char s_szSettingsGroup[] = "Camera settings";
}  // namespace

COstxIndiCamera::COstxIndiCamera(COstxLibrary& library, const device_info_t& info, const std::string& strDeviceName)
    : m_library(library), m_info(info), m_strDeviceName(strDeviceName), m_settings(library)
{
    setDeviceName(m_strDeviceName.c_str());
}

COstxIndiCamera::~COstxIndiCamera()
{
    StopReceiving();
}

const char* COstxIndiCamera::getDefaultName()
{
    return "Ostrix CCD";
}

bool COstxIndiCamera::initProperties()
{
    INDI::CCD::initProperties();
    // Cooler and shutter are known once the camera is open.
    SetCCDCapability(CCD_CAN_ABORT | CCD_CAN_BIN | CCD_CAN_SUBFRAME);
    addCaptureFormat({"INDI_MONO", "Mono", 16, true});

    IUFillNumber(&m_gainN[0], "GAIN", "Gain index", "%.f", 0, 0, 1, 0);
    IUFillNumberVector(&m_gainNP, m_gainN, 1, getDeviceName(), "CCD_GAIN", "Gain", MAIN_CONTROL_TAB, IP_RW, 60,
                       IPS_IDLE);
    IUFillSwitch(&m_coolerS[0], "COOLER_ON", "On", ISS_OFF);
    IUFillSwitch(&m_coolerS[1], "COOLER_OFF", "Off", ISS_ON);
    IUFillSwitchVector(&m_coolerSP, m_coolerS, 2, getDeviceName(), "CCD_COOLER", "Cooler", MAIN_CONTROL_TAB, IP_RW,
                       ISR_1OFMANY, 60, IPS_IDLE);
    IUFillNumber(&m_coolerPowerN[0], "CCD_COOLER_VALUE", "Duty (%)", "%.f", 0, 100, 1, 0);
    IUFillNumberVector(&m_coolerPowerNP, m_coolerPowerN, 1, getDeviceName(), "CCD_COOLER_POWER", "Cooler power",
                       MAIN_CONTROL_TAB, IP_RO, 60, IPS_IDLE);
    m_settings.Init(getDeviceName(), s_szSettingsGroup);
    addDebugControl();
    addConfigurationControl();
    addPollPeriodControl();
    return true;
}

bool COstxIndiCamera::updateProperties()
{
    INDI::CCD::updateProperties();
    if (isConnected()) {
        defineProperty(&m_gainNP);
        if (m_bHasCooler) {
            defineProperty(&m_coolerSP);
            defineProperty(&m_coolerPowerNP);
        }
        m_settings.Define(*this);
        ArmTimer();
    } else {
        deleteProperty(m_gainNP.name);
        if (m_bHasCooler) {
            deleteProperty(m_coolerSP.name);
            deleteProperty(m_coolerPowerNP.name);
        }
        m_settings.Delete(*this);
    }
    return true;
}

bool COstxIndiCamera::Connect()
{
    if (m_library.pOSTXCam_Open(&m_info, &m_iHandle) < 0) {
        LOG_ERROR("The camera could not be opened.");
        m_iHandle = -1;
        return false;
    }
    if (!ReadCameraParameters() || !m_settings.Read(m_iHandle)) {
        LOG_ERROR("The camera did not report its settings.");
        m_library.pOSTXCam_Close(m_iHandle);
        m_iHandle = -1;
        return false;
    }
    m_tTemperaturePolled = CClock::time_point();
    LOGF_INFO("%s is online.", getDeviceName());
    return true;
}

bool COstxIndiCamera::Disconnect()
{
    if (m_iTimer >= 0)
        RemoveTimer(m_iTimer);
    m_iTimer = -1;
    StopReceiving();
    if (InExposure)
        m_library.pOSTXFrame_CaptureAbort(m_iHandle);
    InExposure = false;
    m_library.pOSTXCam_Close(m_iHandle);
    m_iHandle = -1;
    return true;
}

bool COstxIndiCamera::ReadCameraParameters()
{
    camera_capabilities_t caps{};
    uint32_t uiLength = sizeof caps;
    if (m_library.pOSTXSensor_GetCapabilities(m_iHandle, &caps, &uiLength) < 0)
        return false;
    // Word 44 holds the pixel pitch in tenths of a micrometre.
    const double dblPitch = caps.uiReserved44 / 10.0;
    m_bHasCooler = caps.ucFlag56 != 0;
    uint32_t uiCapability = CCD_CAN_ABORT | CCD_CAN_SUBFRAME;
    if (MaxBinning() > 1)
        uiCapability |= CCD_CAN_BIN;
    if (m_bHasCooler)
        uiCapability |= CCD_HAS_COOLER;
    if (caps.ucFlag57 != 0)
        uiCapability |= CCD_HAS_SHUTTER;
    SetCCDCapability(uiCapability);
    // Frames reach the client as 16-bit samples whatever the camera's depth.
    SetCCDParams(static_cast<int>(caps.uiMaxWidth), static_cast<int>(caps.uiMaxHeight), 16, dblPitch, dblPitch);
    const double dblMaxBin = MaxBinning();
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "HOR_BIN", 1, dblMaxBin, 1, false);
    PrimaryCCD.setMinMaxStep("CCD_BINNING", "VER_BIN", 1, dblMaxBin, 1, false);

    std::vector<gain_value_t> vecGains(s_uiMaxGainEntries);
    uint32_t uiEntries = s_uiMaxGainEntries;
    uint32_t uiGainIndex = 0;
    if (m_library.pOSTXSensor_GetGainTable(m_iHandle, OSTX_GAIN_TABLE_LOW_CHANNEL, vecGains.data(), &uiEntries) < 0 ||
        m_library.pOSTXSensor_GetGainIndex(m_iHandle, OSTX_GAIN_TABLE_LOW_CHANNEL, &uiGainIndex) < 0)
        return false;
    m_vecGainIndices = {uiGainIndex};
    for (uint32_t i = 0; i < uiEntries; ++i)
        m_vecGainIndices.push_back(vecGains[i].uiDeviceIndex);
    std::sort(m_vecGainIndices.begin(), m_vecGainIndices.end());
    m_gainN[0].min = m_vecGainIndices.front();
    m_gainN[0].max = m_vecGainIndices.back();
    m_gainN[0].value = uiGainIndex;
    m_gainNP.s = IPS_OK;

    bool bFanOn = false;
    if (m_bHasCooler && m_library.pOSTXCtrl_GetFanEnable(m_iHandle, &bFanOn) < 0)
        return false;
    m_coolerS[0].s = bFanOn ? ISS_ON : ISS_OFF;
    m_coolerS[1].s = bFanOn ? ISS_OFF : ISS_ON;
    return ReadArea();
}

// The largest binning of the camera's table, either direction; 1 without one.
uint32_t COstxIndiCamera::MaxBinning() const
{
    std::vector<uint8_t> vecTable(s_uiMaxBinningTableBytes);
    uint32_t uiBytes = s_uiMaxBinningTableBytes;
    if (m_library.pOSTXSensor_GetBinningTable(m_iHandle, vecTable.data(), &uiBytes) < 0)
        return 1;
    uint32_t uiMax = 1;
    for (size_t i = 0; i + 4 <= std::min<size_t>(uiBytes, vecTable.size()); i += 4) {
        uint32_t uiEntry = 0;
        std::memcpy(&uiEntry, &vecTable[i], 4);
        if (uiEntry == s_uiAnyBinning)
            return s_uiAnyBinningMax;
        uiMax = std::max({uiMax, uiEntry >> 16, uiEntry & 0xFFFF});
    }
    return uiMax;
}

// The chip follows the area and binning the camera applied.
bool COstxIndiCamera::ReadArea()
{
    uint32_t uiX = 0, uiY = 0, uiWidth = 0, uiHeight = 0, uiBinX = 1, uiBinY = 1;
    if (m_library.pOSTXFrame_GetImageArea(m_iHandle, &uiX, &uiY, &uiWidth, &uiHeight) < 0 ||
        m_library.pOSTXSensor_GetBinning(m_iHandle, &uiBinX, &uiBinY) < 0)
        return false;
    PrimaryCCD.setBin(static_cast<uint8_t>(std::max(uiBinX, 1u)), static_cast<uint8_t>(std::max(uiBinY, 1u)));
    PrimaryCCD.setFrame(uiX, uiY, uiWidth, uiHeight);
    const uint32_t uiPixels = (uiWidth / PrimaryCCD.getBinX()) * (uiHeight / PrimaryCCD.getBinY());
    PrimaryCCD.setFrameBufferSize(uiPixels * 2);
    return true;
}

bool COstxIndiCamera::UpdateCCDFrame(int x, int y, int w, int h)
{
    if (x < 0 || y < 0 || w <= 0 || h <= 0 ||
        m_library.pOSTXFrame_SetImageArea(m_iHandle, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                          static_cast<uint32_t>(w), static_cast<uint32_t>(h)) < 0) {
        LOGF_ERROR("The camera refused the frame %d,%d %dx%d.", x, y, w, h);
        return false;
    }
    return ReadArea();
}

bool COstxIndiCamera::UpdateCCDBin(int iHor, int iVer)
{
    if (iHor <= 0 || iVer <= 0 ||
        m_library.pOSTXSensor_SetBinning(m_iHandle, static_cast<uint32_t>(iHor), static_cast<uint32_t>(iVer)) < 0) {
        LOGF_ERROR("The camera refused the binning %dx%d.", iHor, iVer);
        return false;
    }
    return ReadArea();
}

bool COstxIndiCamera::UpdateCCDFrameType(INDI::CCDChip::CCD_FRAME eType)
{
    // The camera tags each frame with the type; dark and bias frames keep a
    // shutter closed.
    if (m_library.pOSTXFrame_SetFrameType(m_iHandle, static_cast<OSTXFRAMEKIND>(eType)) < 0)
        return false;
    if (HasShutter()) {
        const bool bClosed = eType == INDI::CCDChip::DARK_FRAME || eType == INDI::CCDChip::BIAS_FRAME;
        if (m_library.pOSTXCtrl_SetShutterOverride(m_iHandle, bClosed) < 0 ||
            (bClosed && m_library.pOSTXCtrl_SetShutterOpen(m_iHandle, false) < 0))
            return false;
    }
    PrimaryCCD.setFrameType(eType);
    return true;
}

bool COstxIndiCamera::ISNewNumber(const char* pszDevice, const char* pszName, double values[], char* names[], int n)
{
    if (pszDevice != nullptr && m_strDeviceName == pszDevice && std::strcmp(pszName, m_gainNP.name) == 0) {
        // Only the indices of the camera's gain table.
        const double dblIndex = n > 0 ? values[0] : -1;
        const bool bListed = std::any_of(m_vecGainIndices.begin(), m_vecGainIndices.end(),
                                         [dblIndex](uint32_t uiIndex) { return uiIndex == dblIndex; });
        const bool bOk = bListed && m_library.pOSTXSensor_SetGainIndex(m_iHandle, OSTX_GAIN_TABLE_LOW_CHANNEL,
                                                                       static_cast<uint32_t>(dblIndex)) >= 0;
        if (bOk)
            IUUpdateNumber(&m_gainNP, values, names, n);
        m_gainNP.s = bOk ? IPS_OK : IPS_ALERT;
        IDSetNumber(&m_gainNP, bOk ? nullptr : "the camera refused the gain index");
        return true;
    }
    return INDI::CCD::ISNewNumber(pszDevice, pszName, values, names, n);
}

bool COstxIndiCamera::ISNewSwitch(const char* pszDevice, const char* pszName, ISState* states, char* names[], int n)
{
    if (pszDevice != nullptr && m_strDeviceName == pszDevice && isConnected()) {
        if (std::strcmp(pszName, m_coolerSP.name) == 0) {
            IUUpdateSwitch(&m_coolerSP, states, names, n);
            const bool bOn = m_coolerS[0].s == ISS_ON;
            const bool bOk = m_library.pOSTXCtrl_SetFanEnable(m_iHandle, bOn) >= 0;
            m_coolerSP.s = bOk ? IPS_OK : IPS_ALERT;
            IDSetSwitch(&m_coolerSP, nullptr);
            return true;
        }
        if (m_settings.HandleSwitch(m_iHandle, pszName, states, names, n))
            return true;
    }
    return INDI::CCD::ISNewSwitch(pszDevice, pszName, states, names, n);
}

int COstxIndiCamera::SetTemperature(double dblTemperature)
{
    if (m_library.pOSTXCtrl_SetTemperatureSetPoint(m_iHandle, dblTemperature) < 0)
        return -1;
    // The cooler pulls toward the set point while its fan runs.
    if (m_library.pOSTXCtrl_SetFanEnable(m_iHandle, true) < 0)
        return -1;
    m_coolerS[0].s = ISS_ON;
    m_coolerS[1].s = ISS_OFF;
    m_coolerSP.s = IPS_OK;
    IDSetSwitch(&m_coolerSP, nullptr);
    return std::fabs(TemperatureN[0].value - dblTemperature) < s_dblTemperatureReached ? 1 : 0;
}

bool COstxIndiCamera::StartExposure(float fDuration)
{
    const uint64_t uiExposureNs = static_cast<uint64_t>(std::llround(static_cast<double>(fDuration) * 1e9));
    if (m_library.pOSTXCtrl_SetExposure(m_iHandle, uiExposureNs, 0, false) < 0) {
        LOGF_ERROR("The camera refused an exposure of %g s.", fDuration);
        return false;
    }
    const int32_t iFrameSize = m_library.pOSTXFrame_ComputeFrameSize(m_iHandle);
    if (iFrameSize <= 0) {
        CheckCameraLost(iFrameSize);
        return false;
    }
    m_vecFrame.resize(static_cast<size_t>(iFrameSize));
    const int32_t iResult = m_library.pOSTXFrame_CaptureStart(m_iHandle, 1);
    if (iResult < 0) {
        if (!CheckCameraLost(iResult))
            LOG_ERROR("The capture did not start.");
        return false;
    }
    PrimaryCCD.setExposureDuration(fDuration);
    m_dblExposureS = m_dblShownLeft = fDuration;
    m_tExposureStart = CClock::now();
    InExposure = true;
    ArmTimer();
    return true;
}

bool COstxIndiCamera::AbortExposure()
{
    if (!InExposure)
        return true;
    InExposure = false;
    StopReceiving();
    return m_library.pOSTXFrame_CaptureAbort(m_iHandle) >= 0;
}

void COstxIndiCamera::ArmTimer()
{
    if (m_iTimer >= 0)
        RemoveTimer(m_iTimer);
    m_iTimer = SetTimer(InExposure ? s_uiExposurePollMs : getCurrentPollingPeriod());
}

void COstxIndiCamera::TimerHit()
{
    m_iTimer = -1;
    if (!isConnected() || m_iHandle < 0)
        return;
    if (InExposure)
        PollExposure();
    if (m_iHandle >= 0 && !m_receiver.joinable() &&
        CClock::now() - m_tTemperaturePolled >= std::chrono::milliseconds(getCurrentPollingPeriod()))
        PollTemperature();
    if (m_iHandle >= 0)
        ArmTimer();
}

void COstxIndiCamera::PollTemperature()
{
    m_tTemperaturePolled = CClock::now();
    if (!m_bHasCooler) {
        // Nothing to read; still notice a camera that has gone.
        uint32_t uiValue = 0;
        CheckCameraLost(m_library.pOSTXCmd_ReadReg(m_iHandle, 0, &uiValue));
        return;
    }
    double dblAmbient = 0, dblBase = 0, dblCooler = 0;
    uint32_t uiDuty = 0;
    int32_t iResult = m_library.pOSTXCtrl_GetTemperatures(m_iHandle, &dblAmbient, &dblBase, &dblCooler);
    if (iResult >= 0)
        iResult = m_library.pOSTXCtrl_GetCoolerDutyCycle(m_iHandle, &uiDuty);
    if (iResult < 0) {
        CheckCameraLost(iResult);
        return;
    }
    TemperatureN[0].value = dblCooler;
    IDSetNumber(&TemperatureNP, nullptr);
    m_coolerPowerN[0].value = uiDuty;
    m_coolerPowerNP.s = IPS_OK;
    IDSetNumber(&m_coolerPowerNP, nullptr);
}

void COstxIndiCamera::PollExposure()
{
    const double dblElapsed = std::chrono::duration<double>(CClock::now() - m_tExposureStart).count();
    // The time left goes to clients in tenths of a second, not at every poll.
    const double dblLeft = std::max(0.0, m_dblExposureS - dblElapsed);
    if (std::fabs(dblLeft - m_dblShownLeft) >= s_dblShownLeftStep || (dblLeft == 0 && m_dblShownLeft != 0)) {
        m_dblShownLeft = dblLeft;
        PrimaryCCD.setExposureLeft(dblLeft);
    }
    if (m_receiver.joinable()) {
        if (m_bReceived && FinishReceiving()) {
            InExposure = false;
            ExposureComplete(&PrimaryCCD);
        }
        return;
    }
    bool bAvailable = false;
    const int32_t iResult = m_library.pOSTXFrame_IsAvailable(m_iHandle, &bAvailable);
    if (iResult < 0) {
        if (!CheckCameraLost(iResult))
            FailExposure("The camera does not answer.");
        return;
    }
    if (bAvailable) {
        StartReceiving();
        return;
    }
    const auto late = std::chrono::duration<double>(m_dblExposureS) + s_frameGrace;
    if (!m_settings.IsTriggered() && CClock::now() - m_tExposureStart > late)
        FailExposure("No frame came from the camera.");
}

// The transfer and the unpacking run on a thread of their own, so that a
// large frame never holds up the event loop; nothing else is asked of the
// camera meanwhile (the transfer holds it).
void COstxIndiCamera::StartReceiving()
{
    m_ePlane = m_settings.IsHdr() ? m_settings.Plane() : EIndiPlane::Low;
    m_images = unpacked_images_t{};
    m_images.bMetaDataRequest = true;
    m_images.bLowImageRequest = m_ePlane == EIndiPlane::Low;
    m_images.bHighImageRequest = m_ePlane == EIndiPlane::High;
    m_images.bMergedImageRequest = m_ePlane == EIndiPlane::Merged;
    m_uiReceivedSize = static_cast<uint32_t>(m_vecFrame.size());
    m_bReceived = false;
    m_receiver = std::thread([this] {
        m_iReceiveResult = m_library.pOSTXFrame_GetVideoFrameUnpacked(m_iHandle, m_vecFrame.data(), &m_uiReceivedSize,
                                                                      s_uiReceiveTimeoutMs, &m_images, nullptr);
        m_bReceived = true;
    });
}

void COstxIndiCamera::StopReceiving()
{
    if (!m_receiver.joinable())
        return;
    // The abort cuts the transfer short.
    if (!m_bReceived)
        m_library.pOSTXFrame_CaptureAbort(m_iHandle);
    m_receiver.join();
    m_library.pOSTXFrame_FreeUnpackedBuffers(&m_images);
}

bool COstxIndiCamera::FinishReceiving()
{
    m_receiver.join();
    const int32_t iResult = m_iReceiveResult;
    bool bOk = iResult >= 0 && m_images.pMetaData != nullptr;
    if (bOk) {
        // The camera's own record leads the raw frame (its length in it); the
        // unpacked one describes the 16-bit plane handed out.
        m_vecMetaData.assign(m_vecFrame.begin(),
                             m_vecFrame.begin() + std::min<size_t>(m_uiReceivedSize, s_uiMaxRecordBytes));
        m_strFrameMode = m_settings.ModeName();
        m_bFrameHighGainOnly = m_settings.IsHighGainOnly();
        const uint16_t* pPlane = m_ePlane == EIndiPlane::High     ? m_images.pHighImage
                                 : m_ePlane == EIndiPlane::Merged ? m_images.pMergedImage
                                                                  : m_images.pLowImage;
        const uint64_t uiPixels = m_ePlane == EIndiPlane::High     ? m_images.uiHighImageSize
                                  : m_ePlane == EIndiPlane::Merged ? m_images.uiMergedImageSize
                                                                   : m_images.uiLowImageSize;
        bOk = pPlane != nullptr && CopyImage(pPlane, uiPixels, m_images.pMetaData, m_images.uiMetaDataSize);
    }
    m_library.pOSTXFrame_FreeUnpackedBuffers(&m_images);
    if (!bOk && !CheckCameraLost(iResult < 0 ? iResult : 0))
        FailExposure(iResult < 0 ? "The frame did not arrive whole." : "The frame could not be unpacked.");
    return bOk;
}

// The plane holds the frame as delivered, reference rows and columns
// included; the image is the window its metadata places in it.
bool COstxIndiCamera::CopyImage(const uint16_t* pPlane, uint64_t uiPlanePixels, const uint8_t* pMetaData,
                                uint32_t uiMetaDataSize)
{
    CFrameMetaData metaData;
    unsigned int uiWidth = 0, uiHeight = 0, uiRefColumns = 0, uiPostColumns = 0, uiRefRows = 0, uiPostRows = 0;
    unsigned int uiPlaneWidth = 0, uiPlaneHeight = 0;
    if (metaData.Parse(pMetaData, uiMetaDataSize) != 0 || !metaData.IsValid() ||
        metaData.GetImageDimensionsBinned(uiWidth, uiHeight) != 0 ||
        metaData.GetFrameDimensionsBinned(uiPlaneWidth, uiPlaneHeight) != 0 ||
        static_cast<uint64_t>(uiPlaneWidth) * uiPlaneHeight != uiPlanePixels ||
        metaData.GetRefPixelsBinned(uiRefColumns, uiPostColumns) != 0 ||
        metaData.GetRefRowsBinned(uiRefRows, uiPostRows) != 0)
        return false;
    if (uiRefColumns + uiWidth > uiPlaneWidth || uiRefRows + uiHeight > uiPlaneHeight)
        return false;
    // The chip's frame decides the image INDI writes; a frame of another size
    // than the camera's image would be a misread one.
    const uint32_t uiChipWidth = PrimaryCCD.getSubW() / PrimaryCCD.getBinX();
    const uint32_t uiChipHeight = PrimaryCCD.getSubH() / PrimaryCCD.getBinY();
    if (uiChipWidth != uiWidth || uiChipHeight != uiHeight) {
        LOGF_ERROR("The frame is %ux%u, the chip expects %ux%u.", uiWidth, uiHeight, uiChipWidth, uiChipHeight);
        return false;
    }
    PrimaryCCD.setFrameBufferSize(uiWidth * uiHeight * 2);
    uint16_t* pImage = reinterpret_cast<uint16_t*>(PrimaryCCD.getFrameBuffer());
    for (uint32_t y = 0; y < uiHeight; ++y)
        std::memcpy(pImage + static_cast<size_t>(y) * uiWidth,
                    pPlane + static_cast<size_t>(uiRefRows + y) * uiPlaneWidth + uiRefColumns, uiWidth * 2);
    return true;
}

void COstxIndiCamera::FailExposure(const std::string& strWhy)
{
    LOG_ERROR(strWhy.c_str());
    StopReceiving();
    m_library.pOSTXFrame_CaptureAbort(m_iHandle);
    InExposure = false;
    PrimaryCCD.setExposureFailed();
}

// A call can fail for a camera that is still there (a request the camera
// does not support); one that has gone answers no register read either. The
// camera list cannot tell: it leaves out every camera that is open.
bool COstxIndiCamera::IsGone(int32_t iResult) const
{
    uint32_t uiValue = 0;
    return iResult == s_iNoDevice || m_library.pOSTXCmd_ReadReg(m_iHandle, 0, &uiValue) < 0;
}

bool COstxIndiCamera::CheckCameraLost(int32_t iResult)
{
    if (iResult >= 0 || !IsGone(iResult))
        return false;
    LOG_ERROR("The camera has disappeared.");
    StopReceiving();
    if (InExposure)
        PrimaryCCD.setExposureFailed();
    InExposure = false;
    if (m_iTimer >= 0)
        RemoveTimer(m_iTimer);
    m_iTimer = -1;
    m_library.pOSTXCam_Close(m_iHandle);
    m_iHandle = -1;
    setConnected(false, IPS_ALERT, "The camera has disappeared.");
    updateProperties();
    return true;
}

void COstxIndiCamera::addFITSKeywords(INDI::CCDChip* pChip)
{
    INDI::CCD::addFITSKeywords(pChip);
    fitsfile* pFits = *pChip->fitsFilePointer();
    CFrameMetaData metaData;
    if (pFits == nullptr ||
        metaData.Parse(m_vecMetaData.data(), static_cast<unsigned int>(m_vecMetaData.size())) != 0 ||
        !metaData.IsValid())
        return;
    int iStatus = 0;
    int iFrameNumber = static_cast<int>(metaData.m_uiFrameNumber);
    int iGain = static_cast<int>(metaData.m_uiGlobalGain);
    int iDepth = static_cast<int>(metaData.m_uiDataPixelBitDepth);
    int iHdr = metaData.m_bHDRMode ? 1 : 0;
    int iHighGainOnly = m_bFrameHighGainOnly ? 1 : 0;
    double dblSensor = metaData.GetSensorTemperature();
    std::string strTime = metaData.m_szCaptureTimeText;
    std::string strSerial = metaData.m_szCameraSerialNumber;
    std::string strModel = metaData.m_szCameraModel;
    std::string strMode = m_strFrameMode;
    fits_update_key_s(pFits, TINT, "FRAMENO", &iFrameNumber, "Camera frame number", &iStatus);
    fits_update_key_s(pFits, TSTRING, "CAMTIME", strTime.data(), "Capture time, camera clock", &iStatus);
    fits_update_key_s(pFits, TDOUBLE, "SENSTEMP", &dblSensor, "Sensor temperature (C) at capture", &iStatus);
    fits_update_key_s(pFits, TINT, "GAINIDX", &iGain, "Gain index", &iStatus);
    fits_update_key_s(pFits, TINT, "PIXDEPTH", &iDepth, "Bits per pixel delivered", &iStatus);
    fits_update_key_s(pFits, TLOGICAL, "HDR", &iHdr, "Both gains read", &iStatus);
    fits_update_key_s(pFits, TLOGICAL, "HIGAINON", &iHighGainOnly, "High gain only", &iStatus);
    fits_update_key_s(pFits, TSTRING, "ROMODE", strMode.data(), "Read-out mode", &iStatus);
    fits_update_key_s(pFits, TSTRING, "CAMMODEL", strModel.data(), "Camera model", &iStatus);
    fits_update_key_s(pFits, TSTRING, "SERIALNO", strSerial.data(), "Camera serial number", &iStatus);
}
