// The fibre connection the factory creates: CFibreInterfaceBase plus device
// discovery through the adapter's device nodes, opening the host side alone,
// and the streaming receive into the stream buffers.
#pragma once

#include "connection/pcie/CFibreInterfaceBase.h"

class CLinFibreInterface : public CFibreInterfaceBase {
public:
    static constexpr uint32_t kMaxAdapters = 100;

    CLinFibreInterface() = default;

    int32_t GetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount) override;
    bool OpenHostDriver(uint32_t uiNumber) override;
    int32_t StreamerInit(CStreamBufferPool& rPool) override;
    int32_t StreamerDeinit() override;
    int32_t StreamerRecvImageData(CStreamBuffer* pBuffer, uint32_t* puiLength) override;

    int32_t DoGetAvailableDeviceList(device_info_t* pList, uint32_t* puiCount);

private:
    char m_acDevicePath[1024]{};
};
