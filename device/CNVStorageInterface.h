// Reads and writes the camera's non-volatile store in page-sized pieces and
// lifts its write protection only around a write.
#pragma once

#include <cstdint>

class ICamDriverInterface;

class CNVStorageInterface {
public:
    static constexpr uint32_t kDataBufferBytes = 1024;
    static constexpr uint32_t kPageBytes = 256;
    static constexpr uint8_t kBusAddress = 0x50;

    CNVStorageInterface() = default;
    virtual ~CNVStorageInterface() = default;

    int32_t ReadNVData(ICamDriverInterface* pConn, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength);
    // Reads from uiOffset to the end of the first 1024 bytes into GetData().
    int32_t ReadNVData(ICamDriverInterface* pConn, uint32_t uiOffset);
    int32_t SaveNVData(ICamDriverInterface* pConn, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength);
    int32_t GetNVStorageInfo(uint32_t& ruiFirst, uint32_t& ruiSize);
    int32_t DoReadNVData(uint8_t uiBusAddress, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength);
    int32_t DoWriteNVData(uint8_t uiBusAddress, uint32_t uiOffset, uint8_t* pBuf, uint32_t uiLength);
    bool EnableFx3EEPromWrite(bool bEnable);

    const uint8_t* GetData() const { return m_data; }

private:
    // Range check that cannot wrap: the whole transfer must lie in the store.
    int32_t CheckRange(uint32_t uiOffset, uint32_t uiLength, uint32_t uiSize, const char* pszCaller);

    uint8_t m_data[kDataBufferBytes] = {};
    ICamDriverInterface* m_pConnection = nullptr;
    uint8_t m_command[10 + kPageBytes * 2] = {};
    uint8_t m_response[512] = {};
};
