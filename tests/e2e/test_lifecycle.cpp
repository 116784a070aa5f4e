// Camera list, open, close, identity and versions through the OSTX entry points.
#include <chrono>
#include <cstring>
#include <cwchar>
#include <set>
#include <thread>

#include "tests/support/CEmuCameraTest.h"
#include "tests/support/WideText.h"

using namespace ostxtest;

namespace {
// The low 8 bits of a handle are its slot, so there are 256 slots. For example, handle 0x0203 is
// slot 3 with sequence number 2.
constexpr int32_t Slot(int32_t iHandle)
{
    return iHandle & 0xFF;
}

// The bits above the slot count the opens. They tell apart two cameras that used the same slot one
// after the other.
constexpr int32_t Sequence(int32_t iHandle)
{
    return iHandle >> 8;
}

// Looks at raw bytes, so padding and the text behind a string's terminator have to be zero as
// well.
bool IsZero(const void* p, size_t uiBytes)
{
    const auto* pBytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < uiBytes; ++i)
        if (pBytes[i] != 0)
            return false;
    return true;
}

// Every camera entry point with a handle, run on a handle that must not reach a
// camera: each gives -1 and leaves its outputs cleared (or untouched).
void ExpectRefused(int32_t iHandle)
{
    // Puts the handle in hex into each failure message, since the callers run this on several
    // handles.
    SCOPED_TRACE(testing::Message() << "handle 0x" << std::hex << iHandle);
    device_info_t info;
    // The 0xA5 fill makes the zero check meaningful: only a call that really cleared the record
    // can pass it. The version record below is treated the same way.
    std::memset(&info, 0xA5, sizeof info);
    EXPECT_EQ(OSTXCam_GetDeviceInfo(iHandle, &info), -1);
    EXPECT_TRUE(IsZero(&info, sizeof info));

    device_version_t version;
    std::memset(&version, 0xA5, sizeof version);
    EXPECT_EQ(OSTXCam_GetDeviceVersion(iHandle, &version), -1);
    EXPECT_TRUE(IsZero(&version, sizeof version));

    // Unlike the records above, the two text buffers must keep their content when the call is
    // refused.
    wchar_t szFirst[8] = L"keep", szSecond[8] = L"keep";
    EXPECT_EQ(OSTXCam_GetHostSerialNumbers(iHandle, szFirst, szSecond, 8), -1);
    EXPECT_STREQ(szFirst, L"keep");
    EXPECT_STREQ(szSecond, L"keep");

    // This record starts zeroed, so the check shows that nothing was filled in, not that the call
    // cleared it.
    camera_capabilities_t caps{};
    uint32_t uiLength = sizeof caps;
    EXPECT_EQ(OSTXSensor_GetCapabilities(iHandle, &caps, &uiLength), -1);
    EXPECT_TRUE(IsZero(&caps, sizeof caps));
}
}  // namespace

using Lifecycle = CEmuCameraTest;

TEST_F(Lifecycle, ListsEveryCameraOfTheVendorOnce)
{
    // Five devices are on the bus, but only these three may be listed. The two foreign ones cover
    // a default device and one with the vendor's ID but another product ID.
    const std::set<std::string> serials = {Connect("GSENSE2020"), Connect("IMX183"), Connect("MIREX")};
    ostxemu::AddForeignDevice({});
    ostxemu::AddForeignDevice({OSTX_USB_VENDOR_ID, 0x0010});

    const std::vector<device_info_t> list = List(8);
    // The count is checked on the vector, because the set built below would hide a camera listed
    // twice.
    ASSERT_EQ(list.size(), 3u);
    std::set<std::string> listed;
    for (const device_info_t& info : list) {
        listed.insert(Narrow(info.szSerialNumber));
        EXPECT_EQ(info.eConnType, OSTX_CONNECTION_USB);
        EXPECT_EQ(info.uiVID, static_cast<uint32_t>(OSTX_USB_VENDOR_ID));
        EXPECT_EQ(info.eUSBSpeed, OSTX_USB_HIGHSPEED);
        EXPECT_NE(info.szFriendlyName[0], L'\0');
        // A USB camera is identified by its serial number; its device path stays empty.
        EXPECT_EQ(info.szDevicePath[0], L'\0');
    }
    EXPECT_EQ(listed, serials);
}

TEST_F(Lifecycle, ListHonoursItsCapacity)
{
    Connect("GSENSE2020");
    Connect("GSENSE4040");
    struct SCase {
        uint32_t uiCapacity;
        int32_t iExpected;
    };
    // The count goes in as the capacity and comes back as the number of records written. With two
    // cameras connected, capacity 1 gives 1 and capacity 5 gives 2.
    for (const SCase& c : {SCase{0, 0}, SCase{1, 1}, SCase{2, 2}, SCase{5, 2}}) {
        SCOPED_TRACE(c.uiCapacity);
        // Six records, so that even with the largest capacity, 5, there is one more record,
        // list[5], whose fill can be checked.
        device_info_t list[6];
        std::memset(list, 0xA5, sizeof list);
        uint32_t uiCount = c.uiCapacity;
        EXPECT_EQ(OSTXCam_GetCameraList(list, &uiCount), c.iExpected);
        EXPECT_EQ(uiCount, static_cast<uint32_t>(c.iExpected));
        // Nothing is written beyond the capacity.
        EXPECT_EQ(list[c.uiCapacity].uiVID, 0xA5A5A5A5u);
    }
    uint32_t uiCount = 4;
    device_info_t one{};
    EXPECT_EQ(OSTXCam_GetCameraList(nullptr, &uiCount), -1);
    EXPECT_EQ(OSTXCam_GetCameraList(&one, nullptr), -1);
}

TEST_F(Lifecycle, TwoCamerasOpenAtOnceUnderTheirOwnHandles)
{
    const std::string strA = Connect("GSENSE2020");
    const std::string strB = Connect("IMX183");
    // An open camera is claimed and no longer listed: take the records first.
    const device_info_t listedA = Listed(strA);
    const device_info_t listedB = Listed(strB);
    const int32_t hA = Open(listedA);
    const int32_t hB = Open(listedB);
    ASSERT_GE(hA, 0);
    ASSERT_GE(hB, 0);
    EXPECT_NE(hA, hB);
    // Different handles alone could share a slot and differ in sequence; two cameras open together
    // must have different slots.
    EXPECT_NE(Slot(hA), Slot(hB));

    struct SCase {
        int32_t iHandle;
        std::string strSerial;
        device_info_t listed;
        uint32_t uiDeviceType;
    };
    for (const SCase& c : {SCase{hA, strA, listedA, OSTXDEV_GSENSE2020}, SCase{hB, strB, listedB, OSTXDEV_IMX183}}) {
        SCOPED_TRACE(c.strSerial);
        device_info_t info;
        std::memset(&info, 0xA5, sizeof info);
        ASSERT_EQ(OSTXCam_GetDeviceInfo(c.iHandle, &info), 0);
        EXPECT_EQ(Narrow(info.szSerialNumber), c.strSerial);
        // Compares whole records byte for byte, so the open camera must report just what the list
        // gave, unused text space included. The 0xA5 fill above exposes bytes the call left alone.
        EXPECT_EQ(std::memcmp(&info, &c.listed, sizeof info), 0);

        camera_capabilities_t caps{};
        uint32_t uiLength = sizeof caps;
        ASSERT_EQ(OSTXSensor_GetCapabilities(c.iHandle, &caps, &uiLength), 0);
        EXPECT_EQ(caps.uiDeviceType, c.uiDeviceType);
        // The length comes back as the smaller of the camera's record length and the buffer's
        // size.
        EXPECT_EQ(uiLength, std::min<uint32_t>(caps.uiRecordLength, sizeof caps));
        EXPECT_GT(caps.uiMaxWidth, 0u);
    }
}

TEST_F(Lifecycle, VersionsComeFromTheCamera)
{
    const std::string strSerial = Connect("GSENSE4040");
    const int32_t iHandle = Open(strSerial);
    ASSERT_GE(iHandle, 0);
    // Only one camera is connected in this test, so the first entry is the one just opened.
    const int iId = ostxemu::ListCameras().front().iId;

    device_version_t version;
    std::memset(&version, 0xA5, sizeof version);
    ASSERT_EQ(OSTXCam_GetDeviceVersion(iHandle, &version), 0);

    wchar_t szExpected[32];
    // FPGA register 0 as eight upper-case hex digits with leading zeros and no 0x in front, unlike
    // the controller version below.
    std::swprintf(szExpected, 32, L"%08X", *ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_FPGA, 0));
    EXPECT_STREQ(version.szHardwareVersion, szExpected);
    const uint32_t uiHigh = *ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_8051, 14);
    const uint32_t uiLow = *ostxemu::ReadRegister(iId, ostxemu::EMU_BANK_8051, 15);
    // Two 8-bit registers make one 16-bit number: high 0x12 and low 0x34 give "0x1234". Leading
    // zeros are not printed.
    std::swprintf(szExpected, 32, L"0x%x", ((uiHigh << 8) & 0xFFFF) | (uiLow & 0xFF));
    EXPECT_STREQ(version.szControllerVersion, szExpected);
    // Four decimal numbers from the camera's version command.
    unsigned a, b, c, d;
    EXPECT_EQ(std::swscanf(version.szFirmwareVersion, L"%u.%u.%u.%u", &a, &b, &c, &d), 4)
        << Narrow(version.szFirmwareVersion);
    EXPECT_STREQ(version.szHostHardwareVersion, L"0x0");
}

// A version the camera did not give is a failure, also when the steps after
// it succeed: a failed register-0 read, a firmware answer without four bytes.
TEST_F(Lifecycle, VersionsTheCameraDidNotGiveFailTheCall)
{
    struct SCase {
        const char* pszProfile;
        std::vector<uint8_t> vecCommand;
    };
    // The first two cases cut short the read of register 0, on two camera types; the third cuts
    // short the firmware version command.
    for (const SCase& c :
         {SCase{"GSENSE2020", {0x63, 0x00}}, SCase{"GSENSE4040", {0x63, 0x00}}, SCase{"GSENSE2020", {0x02, 0x0A}}}) {
        SCOPED_TRACE(testing::Message() << c.pszProfile << ", command 0x" << std::hex << int{c.vecCommand[1]});
        const int32_t iHandle = Open(Connect(c.pszProfile));
        ASSERT_GE(iHandle, 0);
        ostxemu::EmuFault fault;
        fault.eKind = ostxemu::EEmuFault::ShortResponse;
        fault.vecCommand = c.vecCommand;
        fault.uSize = 2;
        const int iRule = ostxemu::AddFault(fault);
        device_version_t version;
        EXPECT_EQ(OSTXCam_GetDeviceVersion(iHandle, &version), -1);
        // Shows that the failure came from the planned fault, and that the rule was hit once, not
        // again by a retry.
        EXPECT_EQ(ostxemu::FaultHits(iRule), 1u);
        // The record was not initialised before the call, so the empty text must have been written
        // by the call itself.
        if (c.vecCommand[0] == 0x02) {
            EXPECT_STREQ(version.szFirmwareVersion, L"") << "no version made of missing bytes";
        }
        // Closing the camera and dropping the rule keeps the rounds apart; a rule left in place
        // could hit the open or the version call of the next round.
        EXPECT_EQ(OSTXCam_Close(iHandle), 0);
        ostxemu::ClearFaults();
    }
}

TEST_F(Lifecycle, TheFtmCameraHasNoControllerVersion)
{
    const int32_t iHandle = Open(Connect("FTM"));
    ASSERT_GE(iHandle, 0);
    const int iId = ostxemu::ListCameras().front().iId;
    // Drops the commands sent while opening, so the loop below looks only at what the version call
    // sent.
    ostxemu::ClearTraffic();
    device_version_t version{};
    EXPECT_EQ(OSTXCam_GetDeviceVersion(iHandle, &version), 0);
    EXPECT_STREQ(version.szControllerVersion, L"");
    EXPECT_NE(version.szFirmwareVersion[0], L'\0');
    for (const ostxemu::EmuTrafficEntry& command : ostxemu::GetCommands(iId))
        EXPECT_NE(command.vecData.at(0), 0xC5) << "8051 register read";
}

TEST_F(Lifecycle, HostSerialNumbersAreBounded)
{
    const int32_t iHandle = Open(Connect("GSENSE2020"));
    ASSERT_GE(iHandle, 0);
    struct SCase {
        uint32_t uiLength;
        int32_t iExpected;
        const wchar_t* pszText;
    };
    // With length 0 not even a terminator fits, so the call fails and the buffers stay as they
    // were. With room for 8 characters both receive "0".
    for (const SCase& c : {SCase{0, -1, L"keep"}, SCase{8, 0, L"0"}}) {
        SCOPED_TRACE(c.uiLength);
        wchar_t szFirst[8] = L"keep", szSecond[8] = L"keep";
        EXPECT_EQ(OSTXCam_GetHostSerialNumbers(iHandle, szFirst, szSecond, c.uiLength), c.iExpected);
        EXPECT_STREQ(szFirst, c.pszText);
        EXPECT_STREQ(szSecond, c.pszText);
    }
}

TEST_F(Lifecycle, StaleHandleNeverReachesTheCameraOpenedAfterIt)
{
    const std::string strA = Connect("GSENSE2020");
    const std::string strB = Connect("GSENSE400");
    const int32_t hFirst = Open(strA);
    ASSERT_GE(hFirst, 0);
    ASSERT_EQ(OSTXCam_Close(hFirst), 0);
    const int32_t hSecond = Open(strB);
    ASSERT_GE(hSecond, 0);
    // The freed slot is taken again at once, with the next sequence number. The old handle
    // therefore differs from the new one only in the bits above the slot, which is just what the
    // refusals below depend on.
    EXPECT_EQ(Slot(hSecond), Slot(hFirst));
    EXPECT_EQ(Sequence(hSecond), Sequence(hFirst) + 1);

    const auto start = std::chrono::steady_clock::now();
    ExpectRefused(hFirst);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "a stale handle waits for nothing";
    // Closing the stale handle does not close the camera now in its slot.
    EXPECT_EQ(OSTXCam_Close(hFirst), 0);
    device_info_t info{};
    ASSERT_EQ(OSTXCam_GetDeviceInfo(hSecond, &info), 0);
    EXPECT_EQ(Narrow(info.szSerialNumber), strB);

    EXPECT_EQ(OSTXCam_Close(hSecond), 0);
    // A handle that is already closed counts as success, so a caller may close without tracking
    // whether it did so before.
    EXPECT_EQ(OSTXCam_Close(hSecond), 0);  // closing twice is harmless
    ExpectRefused(hSecond);
}

TEST_F(Lifecycle, HandlesThatNameNoCameraAreRefused)
{
    const int32_t iHandle = Open(Connect("GSENSE2020"));
    ASSERT_GE(iHandle, 0);
    // Variants of a valid handle, wrong in one part each: the sign bit set, the next sequence
    // number in the same slot, and an unused slot 255 with the right sequence. For handle 0x100
    // these are 0x80000100, 0x200 and 0x1FF. The 0 in the list means slot 0 with sequence 0, so
    // the open camera's handle must not be 0.
    for (int32_t iBad : {-1, INT32_MIN, static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(iHandle)),
                         iHandle + 0x100, (Sequence(iHandle) << 8) | 0xFF, 0x7FFFFFFF, 0})
        ExpectRefused(iBad);
    EXPECT_EQ(OSTXCam_Close(-1), 0);
    // Same slot but another sequence number. Close answers 0 and does nothing, as the last check
    // shows.
    EXPECT_EQ(OSTXCam_Close(iHandle | 0x7F000000), 0);
    device_info_t info{};
    EXPECT_EQ(OSTXCam_GetDeviceInfo(iHandle, &info), 0);  // still open
}

TEST_F(Lifecycle, NullOutputsAndShortBuffers)
{
    const int32_t iHandle = Open(Connect("GSENSE2020"));
    ASSERT_GE(iHandle, 0);
    EXPECT_EQ(OSTXCam_GetDeviceInfo(iHandle, nullptr), -1);
    EXPECT_EQ(OSTXCam_GetDeviceVersion(iHandle, nullptr), -1);
    camera_capabilities_t caps{};
    uint32_t uiLength = sizeof caps;
    EXPECT_EQ(OSTXSensor_GetCapabilities(iHandle, nullptr, &uiLength), -1);
    EXPECT_EQ(OSTXSensor_GetCapabilities(iHandle, &caps, nullptr), -1);
    int32_t iOut = 7;
    EXPECT_EQ(OSTXCam_Open(nullptr, &iOut), -1);
    device_info_t listed = List().front();
    EXPECT_EQ(OSTXCam_Open(&listed, nullptr), -1);

    // A short capabilities buffer gets the first bytes only.
    camera_capabilities_t full{};
    uiLength = sizeof full;
    ASSERT_EQ(OSTXSensor_GetCapabilities(iHandle, &full, &uiLength), 0);
    // The length passed in limits what is written. With 10, the first ten bytes must equal the
    // full record and the byte at index 10 must keep its 0xA5.
    for (uint32_t uiShort : {0u, 1u, 10u}) {
        unsigned char bytes[sizeof(camera_capabilities_t)];
        std::memset(bytes, 0xA5, sizeof bytes);
        uint32_t uiGot = uiShort;
        ASSERT_EQ(OSTXSensor_GetCapabilities(iHandle, reinterpret_cast<camera_capabilities_t*>(bytes), &uiGot), 0);
        EXPECT_EQ(uiGot, uiShort);
        EXPECT_EQ(std::memcmp(bytes, &full, uiShort), 0);
        EXPECT_EQ(bytes[uiShort], 0xA5);
    }
}

TEST_F(Lifecycle, RecordsThatNameNoCameraDoNotOpen)
{
    const std::string strSerial = Connect("GSENSE2020");
    const device_info_t listed = Listed(strSerial);
    struct SCase {
        const char* pszWhat;
        // A plain function pointer suffices, because the lambdas in the table capture nothing.
        void (*change)(device_info_t&);
    };
    // Each case spoils one thing in a copy of a good record. The unterminated ones fill the whole
    // field, so code that looks for the terminator without a bound would run past it.
    const SCase cases[] = {
        {"unknown serial", [](device_info_t& r) { SetWide(r.szSerialNumber, 256, "NO-SUCH-CAMERA"); }},
        {"unterminated name", [](device_info_t& r) { std::wmemset(r.szFriendlyName, L'A', 256); }},
        {"unterminated serial", [](device_info_t& r) { std::wmemset(r.szSerialNumber, L'7', 256); }},
        {"unterminated path", [](device_info_t& r) { std::wmemset(r.szDevicePath, L'/', 1024); }},
        {"unknown connection", [](device_info_t& r) { r.eConnType = static_cast<OSTXCONNECTION>(7); }},
        {"fibre path of another device",
         [](device_info_t& r) {
             r.eConnType = OSTX_CONNECTION_FIBRE;
             SetWide(r.szDevicePath, 1024, "/dev/sda");
         }},
        {"fibre path with a suffix",
         [](device_info_t& r) {
             r.eConnType = OSTX_CONNECTION_FIBRE;
             SetWide(r.szDevicePath, 1024, "/dev/kropcie_cam0/../sda");
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        device_info_t record = listed;
        c.change(record);
        // A value that is neither a likely handle nor -1, so the check below proves that the
        // failed open wrote -1.
        int32_t iHandle = 0x5A5A;
        EXPECT_EQ(OSTXCam_Open(&record, &iHandle), -1);
        EXPECT_EQ(iHandle, -1);
    }
    // No slot stayed occupied: the camera opens in the first slot.
    EXPECT_EQ(Slot(Open(strSerial)), 0);
}

TEST_F(Lifecycle, FailedOpensUseUpASequenceNumberButNoSlot)
{
    const std::string strSerial = Connect("GSENSE2020");
    const std::string strMirex = Connect("MIREX");
    const device_info_t listed = Listed(strSerial);
    const int32_t hFirst = Open(listed);
    ASSERT_GE(hFirst, 0);
    // A second open of the same camera fails at the connection: it is claimed.
    int32_t iHandle = 0x5A5A;
    device_info_t again = listed;
    EXPECT_EQ(OSTXCam_Open(&again, &iHandle), -1);
    EXPECT_EQ(iHandle, -1);
    ASSERT_EQ(OSTXCam_Close(hFirst), 0);

    // The listed Mirex camera opens under its own device class and uses a
    // slot only until it is closed.
    device_info_t mirex = Listed(strMirex);
    EXPECT_EQ(mirex.uiPID, static_cast<uint32_t>(OSTX_USB_PRODUCT_ID_MIREX));
    const int32_t hMirex = OSTXCam_Open(&mirex, &iHandle);
    ASSERT_GE(hMirex, 0);
    ASSERT_EQ(OSTXCam_Close(hMirex), 0);
    // A camera that goes away between listing and opening.
    device_info_t gone = Listed(strSerial);
    SetWide(gone.szSerialNumber, 256, "UNPLUGGED");
    EXPECT_EQ(OSTXCam_Open(&gone, &iHandle), -1);

    const int32_t hNext = Open(strSerial);
    ASSERT_GE(hNext, 0);
    EXPECT_EQ(Slot(hNext), Slot(hFirst));
    // The failed opens and the Mirex open used a number each.
    EXPECT_EQ(Sequence(hNext), Sequence(hFirst) + 4);
}

TEST_F(Lifecycle, AllSlotsFillAndFreeLowestFirst)
{
    // One for each value of the 8 slot bits in a handle.
    constexpr uint32_t uiSlots = 256;
    // Runs to 256 inclusive, so 257 cameras are connected: one more than there are slots.
    for (uint32_t i = 0; i <= uiSlots; ++i)
        Connect("GSENSE2020", "SLOT-" + std::to_string(i));
    const std::vector<device_info_t> list = List(uiSlots + 1);
    ASSERT_EQ(list.size(), uiSlots + 1);

    // Opens from several threads at once.
    std::vector<int32_t> handles(uiSlots, -1);
    std::vector<std::thread> openers;
    constexpr uint32_t uiThreads = 16;
    // Thread t takes records t, t+16, t+32 and so on, 16 in all. No two threads share an index, so
    // each writes its own element of handles and no lock is needed.
    for (uint32_t t = 0; t < uiThreads; ++t)
        openers.emplace_back([&, t] {
            for (uint32_t i = t; i < uiSlots; i += uiThreads) {
                // A copy of its own, since the open call takes a pointer to a record that is not
                // const.
                device_info_t record = list[i];
                OSTXCam_Open(&record, &handles[i]);
            }
        });
    for (std::thread& opener : openers)
        opener.join();
    std::set<int32_t> slots;
    for (int32_t iHandle : handles) {
        EXPECT_GE(iHandle, 0);
        // These cameras were opened without the fixture's Open, so their handles are added to its
        // list by hand.
        m_vecOpenedHandles.push_back(iHandle);
        slots.insert(Slot(iHandle));
    }
    // Distinct slots for 256 handles mean that the concurrent opens neither shared a slot nor
    // skipped one.
    EXPECT_EQ(slots.size(), uiSlots);
    int32_t iHandle = 0x5A5A;
    device_info_t extra = list[uiSlots];
    EXPECT_EQ(OSTXCam_Open(&extra, &iHandle), -1);
    EXPECT_EQ(iHandle, -1);

    // Any slot would do. With all the others taken, the next open can only land in the one freed
    // here.
    ASSERT_EQ(OSTXCam_Close(handles[17]), 0);
    const int32_t hExtra = Open(list[uiSlots]);
    ASSERT_GE(hExtra, 0);
    EXPECT_EQ(Slot(hExtra), Slot(handles[17]));
    device_info_t info{};
    ASSERT_EQ(OSTXCam_GetDeviceInfo(hExtra, &info), 0);
    // The cameras were connected in order from SLOT-0, so the record at index 256 is the last of
    // them.
    EXPECT_EQ(Narrow(info.szSerialNumber), "SLOT-256");
}
