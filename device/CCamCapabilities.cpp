/*
 * Turns the raw capabilities bytes of a camera into a record and answers binning questions from
 * it. The caller sizes the raw buffer, fills it through GetRawBuffer, parses it, then sizes and
 * fills the binning table. That order matters, because the table size and the binning limits come
 * from the parsed record. Gain table counts are replaced last, since parsing clears the whole
 * record.
 */
#include "device/CCamCapabilities.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "algo/IDeviceGainTables.h"
#include "common/CLog.h"
#include "common/util.h"

namespace {

constexpr uint32_t kInitialRawBytes = 256;
// Everything before this offset is read as consecutive 32-bit words, so a field of another width
// placed there would shift all that follow.
constexpr uint32_t kFirstFlagOffset = offsetof(camera_capabilities_t, ucFlag56);
constexpr uint32_t kFirstExtensionOffset = offsetof(camera_capabilities_t, uiExtension58);
constexpr uint32_t kRecordBytes = sizeof(camera_capabilities_t);

void StoreWord(camera_capabilities_t& rRecord, uint32_t uiOffset, uint32_t uiValue)
{
    // memcpy allows an offset that is not a multiple of four, which a direct uint32_t store would
    // not.
    std::memcpy(reinterpret_cast<uint8_t*>(&rRecord) + uiOffset, &uiValue, sizeof(uiValue));
}

// Reads the record's fields in order while both the received bytes and the
// length the camera announced still hold them.
class CRecordReader {
public:
    // The smaller length wins: with 100 bytes received and 58 announced, reading stops after 58.
    CRecordReader(const uint8_t* pBuf, uint32_t uiReceived, uint32_t uiAnnounced)
        : m_pBuf(pBuf), m_uiLimit(std::min(uiReceived, uiAnnounced))
    {}

    bool Word(uint32_t& ruiValue)
    {
        // The subtraction cannot wrap, because m_uiUsed advances only after a check and so never
        // passes m_uiLimit.
        if (m_uiLimit - m_uiUsed < 4)
            return false;
        ruiValue = utilBufToUint32(const_cast<uint8_t*>(m_pBuf + m_uiUsed), false);
        m_uiUsed += 4;
        return true;
    }

    bool Byte(uint8_t& rucValue)
    {
        if (m_uiLimit - m_uiUsed < 1)
            return false;
        rucValue = m_pBuf[m_uiUsed++];
        return true;
    }

    uint32_t Used() const { return m_uiUsed; }

private:
    const uint8_t* m_pBuf;
    uint32_t m_uiLimit;
    uint32_t m_uiUsed = 0;
};

}  // namespace

CCamCapabilities::CCamCapabilities() : m_vRaw(kInitialRawBytes, 0) {}

uint32_t CCamCapabilities::SetCapBufferSize(uint32_t uiLength)
{
    // The buffer only grows. Asking for 300 enlarges the initial 256, while 5000 is over the limit
    // and returns 256, which the caller recognises as a refusal.
    if (uiLength > m_vRaw.size() && uiLength <= kMaxRecordBytes) {
        try {
            // Built aside and swapped in, so a failed allocation leaves the old buffer usable.
            std::vector<uint8_t> vRaw(uiLength, 0);
            m_vRaw.swap(vRaw);
        } catch (const std::bad_alloc&) {
        }
    }
    // Clears bytes of an earlier query, which a short answer would otherwise leave behind the new
    // ones.
    std::fill(m_vRaw.begin(), m_vRaw.end(), 0);
    m_uiValidLength = uiLength;
    return static_cast<uint32_t>(m_vRaw.size());
}

int32_t CCamCapabilities::ParseBuffer(camera_capabilities_t* pOut, uint32_t uiReceived)
{
    uiReceived = std::min<uint32_t>(uiReceived, static_cast<uint32_t>(m_vRaw.size()));
    // Without the length word nothing is parsed, and the previous record and pOut stay as they
    // were.
    if (uiReceived < 4)
        return -1;
    m_record = camera_capabilities_t{};
    const uint32_t uiAnnounced = utilBufToUint32(m_vRaw.data(), false);
    m_record.uiRecordLength = uiAnnounced;
    CRecordReader reader(m_vRaw.data(), uiReceived, uiAnnounced);
    uint32_t uiSkip = 0;
    // Steps over the length word, already stored above. If fewer than 4 bytes were announced this
    // read fails, and so does the next, giving -1.
    reader.Word(uiSkip);

    // Stays -1 until a full version has been read; publish still hands out the fields gathered so
    // far, with the rest zero.
    int32_t iResult = -1;
    auto publish = [&]() {
        if (pOut)
            *pOut = m_record;
        return iResult;
    };

    for (uint32_t uiOffset = 4; uiOffset < kFirstFlagOffset; uiOffset += 4) {
        uint32_t uiValue = 0;
        if (!reader.Word(uiValue)) {
            if (uiOffset <= offsetof(camera_capabilities_t, uiDeviceType))
                CLog::getInstance()->log(CLOG_ERROR, L"%s: Error parsing Device type.\n", __func__);
            return publish();
        }
        StoreWord(m_record, uiOffset, uiValue);
    }
    uint8_t ucFlag = 0;
    if (!reader.Byte(ucFlag))
        return publish();
    m_record.ucFlag56 = ucFlag != 0;
    if (!reader.Byte(ucFlag))
        return publish();
    m_record.ucFlag57 = ucFlag != 0;

    // Older records end at the flags, so extension words are not read even if more bytes arrived.
    if (m_record.uiRecordVersion < 2) {
        m_record.uiMetaDataSize = kOldMetaDataSize;
        iResult = kParsedVersion1;
        return publish();
    }
    // The struct from here to its end must be whole words, or the last store would run past it.
    for (uint32_t uiOffset = kFirstExtensionOffset; uiOffset < kRecordBytes; uiOffset += 4) {
        uint32_t uiValue = 0;
        if (!reader.Word(uiValue))
            return publish();
        StoreWord(m_record, uiOffset, uiValue);
    }
    iResult = kParsedVersion2;
    return publish();
}

uint32_t CCamCapabilities::SetBinningTableBufferSize()
{
    // The old table goes first, so a refused size leaves no table instead of the previous
    // camera's.
    m_vBinningTable.clear();
    m_vBinningTable.shrink_to_fit();
    // A table the record cannot describe in whole entries, or a huge one, is
    // refused as "no table" rather than trusted.
    const uint32_t uiSize = m_record.uiBinningTableSize;
    if (uiSize < 4 || uiSize > kMaxBinningTableBytes)
        return 0;
    try {
        m_vBinningTable.assign(uiSize, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return uiSize;
}

bool CCamCapabilities::CapValidateBinning(uint32_t uiH, uint32_t uiV) const
{
    if (uiH == 0 || uiV == 0)
        return false;
    // Unbinned readout is accepted even when there is no table.
    if (uiH == 1 && uiV == 1)
        return true;
    const size_t uiEntries = m_vBinningTable.size() / 4;
    if (uiEntries == 0)
        return false;
    auto entry = [this](size_t i) {
        uint32_t uiValue = 0;
        std::memcpy(&uiValue, m_vBinningTable.data() + 4 * i, sizeof(uiValue));
        return uiValue;
    };
    // The wildcard counts only as the first entry, and both factors must stay below the sensor
    // size; otherwise the listed entries decide.
    if (entry(0) == kAnyBinning && uiH < m_record.uiMaxWidth && uiV < m_record.uiMaxHeight)
        return true;
    for (size_t i = 0; i < uiEntries; ++i) {
        const uint32_t uiEntry = entry(i);
        // The horizontal factor is in the upper half: entry 0x00020004 accepts uiH 2 with uiV 4.
        if ((uiEntry >> 16) == uiH && (uiEntry & 0xFFFF) == uiV)
            return true;
    }
    return false;
}

int32_t CCamCapabilities::CopyTo(camera_capabilities_t* pOut, uint32_t* puiLength) const
{
    if (!pOut || !puiLength)
        return -1;
    // Bounded by the caller's room, the announced length and the struct, so a caller built with a
    // shorter record gets just its leading part.
    const uint32_t uiCopy = std::min({*puiLength, m_uiValidLength, kRecordBytes});
    std::memcpy(pOut, &m_record, uiCopy);
    *puiLength = uiCopy;
    return 0;
}

void CCamCapabilities::CapAdjustGainTableSize(IDeviceGainTables* pTables)
{
    if (!pTables)
        return;
    // The record then reports the entry counts of the tables really in use, not those the camera
    // sent.
    m_record.uiLowGainTableEntries = static_cast<uint32_t>(pTables->GetNumEntries(OSTX_GAIN_TABLE_LOW_CHANNEL));
    m_record.uiHighGainTableEntries = static_cast<uint32_t>(pTables->GetNumEntries(OSTX_GAIN_TABLE_HIGH_CHANNEL));
}
