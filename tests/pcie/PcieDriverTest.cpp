// The driver instance and its device node: references, opens and closes, the
// paths it accepts, the driver information and the per-thread diagnostics.
#include <cerrno>
#include <cwchar>

#include "common/CLog.h"
#include "emu/control/EmuControl.h"
#include "tests/pcie/PcieTestSupport.h"

namespace {

// Checks how the one driver instance counts references and opens against the single descriptor it
// holds, and which results, errno values and last-operation codes a refused call leaves behind.
// Tests start with the fixture's own reference and open, so those that need a closed node close it
// first. OpenDescriptors asks the emulated adapter, which shows what the driver really holds apart
// from what it reports about itself. The last error and operation are replaced by later calls and
// are therefore read right after the call under test.
uint32_t OpenDescriptors(int iAdapter)
{
    return ostxemu::GetAdapterInfo(iAdapter)->uOpenDescriptors;
}

}  // namespace

TEST_F(PcieTest, TheInstanceLivesUntilItsLastReferenceAndKeepsOneDescriptorForAllUsers)
{
    // The fixture holds one reference and one open; two more users share both.
    Clibkropcie* pSecond = Clibkropcie::getInstance();
    // Each getInstance adds a reference, so there are three now, and each needs its own
    // releaseInstance.
    Clibkropcie* pThird = Clibkropcie::getInstance();
    EXPECT_EQ(pSecond, m_pDriver);
    EXPECT_EQ(pThird, m_pDriver);
    EXPECT_EQ(pSecond->open(NodePath(0).c_str()), 0);
    EXPECT_EQ(m_pDriver->getOpenCount(), 2u);
    EXPECT_EQ(OpenDescriptors(m_iAdapter), 1u);

    // close returns the number of opens that remain, here 2 - 1 = 1, and not a plain success code.
    EXPECT_EQ(m_pDriver->close(), 1);  // one user left: the node stays open
    EXPECT_TRUE(m_pDriver->isOpen());
    Clibkropcie::releaseInstance();
    Clibkropcie::releaseInstance();
    // This check takes a reference of its own, given back on the next line: 3 - 2 + 1 - 1 leaves
    // the fixture's one.
    EXPECT_EQ(Clibkropcie::getInstance(), m_pDriver);  // still the same instance
    Clibkropcie::releaseInstance();
    EXPECT_EQ(OpenDescriptors(m_iAdapter), 1u);

    // The last release destroys the instance and closes the node, open or not.
    Clibkropcie::releaseInstance();
    // One open was still counted at this point, so destroying the instance must close the
    // descriptor without a matching close.
    EXPECT_EQ(OpenDescriptors(m_iAdapter), 0u);
    Clibkropcie::releaseInstance();  // one too many: nothing happens
    // m_pDriver still points to the destroyed instance and has to be replaced before anything uses
    // it again. The new instance starts with no opens.
    m_pDriver = Clibkropcie::getInstance();
    EXPECT_FALSE(m_pDriver->isOpen());
    EXPECT_EQ(m_pDriver->getOpenCount(), 0u);
}

TEST_F(PcieTest, OnlyHostAdapterNodesAreOpened)
{
    m_pDriver->close();
    // Compared again after the loop: a refused path must be turned down before the node is
    // touched, so the adapter sees no open at all.
    const uint64_t uiOpens = Counters().uOpens;
    // Each entry breaks the path rule in one way: no number, four digits, something after the
    // number, a letter or sign in its place, another directory or device, nothing at all. Together
    // with 999 being accepted below, this puts the limit at three digits.
    const wchar_t* const apszRefused[] = {L"/dev/kropcie_cam",
                                          L"/dev/kropcie_cam1234",
                                          L"/dev/kropcie_cam0/",
                                          L"/dev/kropcie_camX",
                                          L"/dev/kropcie_cam0 ",
                                          L"../dev/kropcie_cam0",
                                          L"/dev/sda",
                                          L"/dev/kropcie_cam-1",
                                          L"",
                                          nullptr};
    for (const wchar_t* pszPath : apszRefused) {
        // Reset in each round, or the EINVAL of the previous path would satisfy the check.
        errno = 0;
        EXPECT_EQ(m_pDriver->open(pszPath), -1) << (pszPath ? pszPath : L"(null)");
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(Clibkropcie::getLastError(), -1);
        EXPECT_FALSE(m_pDriver->isOpen());
    }
    EXPECT_EQ(Counters().uOpens, uiOpens);

    const int iThird = AddAdapter(Config(999));
    EXPECT_EQ(m_pDriver->open(L"/dev/kropcie_cam999"), 0);
    EXPECT_EQ(OpenDescriptors(iThird), 1u);
    EXPECT_STREQ(Clibkropcie::getLastDevicePathW(), L"/dev/kropcie_cam999");
}

// One instance holds one node: a second adapter's node is refused while the
// first is open instead of silently reaching the first adapter.
TEST_F(PcieTest, AnotherNodeWhileOneIsOpenIsRefused)
{
    const int iSecond = AddAdapter(Config(1));
    // The second adapter exists and could be opened, so the refusal comes only from node 0 being
    // open.
    EXPECT_EQ(m_pDriver->open(NodePath(1).c_str()), -1);
    EXPECT_EQ(Clibkropcie::getLastError(), Clibkropcie::ERR_OTHER_NODE_OPEN);
    EXPECT_EQ(Clibkropcie::getLastOperation(), Clibkropcie::OP_OPEN);
    EXPECT_EQ(m_pDriver->getOpenCount(), 1u);
    // Refused without even a short-lived open left behind on the second adapter.
    EXPECT_EQ(OpenDescriptors(iSecond), 0u);

    // The same node again is counted.
    EXPECT_EQ(m_pDriver->open(NodePath(0).c_str()), 0);
    // The refused open did not count: 1 from the fixture plus this one is 2, so two closes are
    // needed before node 1 can be opened.
    EXPECT_EQ(m_pDriver->getOpenCount(), 2u);
    m_pDriver->close();
    m_pDriver->close();
    EXPECT_FALSE(m_pDriver->isOpen());
    EXPECT_EQ(m_pDriver->open(NodePath(1).c_str()), 0);
    EXPECT_EQ(OpenDescriptors(iSecond), 1u);
}

TEST_F(PcieTest, FailedOpensLeaveTheNodeClosedWithTheirCodes)
{
    m_pDriver->close();
    // Each row holds the injected fault, the errno it raises, the expected result and the last
    // operation recorded. In the third row the node itself opens and only the query for driver
    // information fails, so the driver has to close the descriptor again.
    struct {
        ostxemu::EEmuFault eFault;
        int iErrno;
        int32_t iResult;
        int32_t iLastOp;
    } const cases[] = {
        {ostxemu::EEmuFault::NodeMissing, ENOENT, Clibkropcie::ERR_OPEN_NODE, Clibkropcie::OP_OPEN_NODE},
        {ostxemu::EEmuFault::NodeOpenError, EACCES, Clibkropcie::ERR_OPEN_NODE, Clibkropcie::OP_OPEN_NODE},
        {ostxemu::EEmuFault::DriverInfoError, EIO, -1, Clibkropcie::OP_DRIVER_INFO},
    };
    for (const auto& c : cases) {
        ostxemu::EmuFault fault;
        fault.eKind = c.eFault;
        fault.iCamera = m_iAdapter;
        // The fault carries the errno, which must come through the driver's own cleanup unchanged.
        fault.iError = c.iErrno;
        ostxemu::AddFault(fault);
        errno = 0;
        EXPECT_EQ(m_pDriver->open(NodePath(0).c_str()), c.iResult);
        EXPECT_EQ(errno, c.iErrno);
        EXPECT_EQ(Clibkropcie::getLastError(), c.iResult);
        EXPECT_EQ(Clibkropcie::getLastOperation(), c.iLastOp);
        EXPECT_FALSE(m_pDriver->isOpen());
        // A failed open must not be counted, or a later close would be out of step with the node.
        EXPECT_EQ(m_pDriver->getOpenCount(), 0u);
        EXPECT_EQ(OpenDescriptors(m_iAdapter), 0u);
    }
    // An adapter that is not there at all.
    EXPECT_EQ(m_pDriver->open(NodePath(7).c_str()), Clibkropcie::ERR_OPEN_NODE);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(m_pDriver->open(NodePath(0).c_str()), 0);  // the faults were one-shot
}

TEST_F(PcieTest, DriverInformationComesFromTheLastOpen)
{
    DRV_INFO info{};
    EXPECT_EQ(m_pDriver->getDriverInfo(nullptr), -1);
    ASSERT_EQ(m_pDriver->getDriverInfo(&info), 0);
    // Element 1 holds the version of the adapter card, which tells the two generations apart.
    EXPECT_EQ(info.uiFibreInfo[1], ostxemu::EMU_ADAPTER_NEW_VERSION);
    EXPECT_NE(info.uiDriverVersion, 0u);

    m_pDriver->close();
    ostxemu::EmuAdapterConfig config = Config(3);
    config.bNewGeneration = false;
    AddAdapter(config);
    ASSERT_EQ(m_pDriver->open(NodePath(3).c_str()), 0);
    ASSERT_EQ(m_pDriver->getDriverInfo(&info), 0);
    // info still held the first adapter's values before the second query, so the old version
    // proves that reopening fetched them anew.
    EXPECT_EQ(info.uiFibreInfo[1], ostxemu::EMU_ADAPTER_OLD_VERSION);
}

// The application's threshold is its own: the driver access does not turn on
// tracing for the whole library.
TEST_F(PcieTest, CreatingTheAccessLeavesTheLogThresholdAlone)
{
    // The fixture's open and reference must go first. While an instance exists getInstance only
    // returns it, and the loop would never see one being created.
    m_pDriver->close();
    Clibkropcie::releaseInstance();
    // With two different thresholds, an instance that set a fixed level would fail at least one
    // round.
    for (int32_t iThreshold : {CLOG_OFF, CLOG_WARNING}) {
        CLog::getInstance()->m_eLogLevel = iThreshold;
        m_pDriver = Clibkropcie::getInstance();
        EXPECT_EQ(CLog::getInstance()->m_eLogLevel.load(), iThreshold);
        Clibkropcie::releaseInstance();
    }
    CLog::getInstance()->m_eLogLevel = CLOG_OFF;
    // The loop destroyed each instance it made, so the fixture gets a new one here; its node stays
    // closed.
    m_pDriver = Clibkropcie::getInstance();
}

TEST_F(PcieTest, MissingDataAndEmptyLengthsAreRefusedBeforeTheDriver)
{
    uint32_t auiData[4] = {1, 2, 3, 4};
    uint32_t uiGot = 0;
    // Lambdas without captures convert to plain function pointers, so calls with different
    // parameters share one table. Each row gets the data buffer and the count and uses what it
    // needs. A null buffer gives -2 and a zero length -5, and the last column is the operation
    // code the call must still record.
    const struct {
        const char* pszCall;
        int32_t (*fnCall)(Clibkropcie&, uint32_t*, uint32_t*);
        int32_t iResult;
        int32_t iLastOp;
    } cases[] = {
        {"read null", [](Clibkropcie& d, uint32_t*, uint32_t*) { return d.readRegister(0x20, nullptr, 1); }, -2, 5},
        {"write null", [](Clibkropcie& d, uint32_t*, uint32_t*) { return d.writeRegister(0x20, nullptr, 2); }, -2, 5},
        {"fifo null", [](Clibkropcie& d, uint32_t*, uint32_t*) { return d.writeReferenceFifo(0x1050, nullptr, 2); }, -2,
         6},
        {"fifo empty", [](Clibkropcie& d, uint32_t* p, uint32_t*) { return d.writeReferenceFifo(0x1050, p, 0); }, -5,
         6},
        {"send null", [](Clibkropcie& d, uint32_t*, uint32_t*) { return d.sendMessage(nullptr, 2); }, -2, 7},
        {"send empty", [](Clibkropcie& d, uint32_t* p, uint32_t*) { return d.sendMessage(p, 0); }, -5, 7},
        {"response null", [](Clibkropcie& d, uint32_t*, uint32_t* g) { return d.getResponse(nullptr, 4, g); }, -2, 8},
        {"response empty", [](Clibkropcie& d, uint32_t* p, uint32_t* g) { return d.getResponse(p, 0, g); }, -5, 8},
        {"dma null", [](Clibkropcie& d, uint32_t*, uint32_t* g) { return d.dmaRead(nullptr, 16, g, 0); }, -2, 15},
        {"dma empty", [](Clibkropcie& d, uint32_t* p, uint32_t* g) { return d.dmaRead(p, 0, g, 0); }, -5, 15},
        {"stream null", [](Clibkropcie& d, uint32_t*, uint32_t* g) { return d.streamRead(nullptr, 16, g, 0); }, -2, 15},
    };
    // Emptied first so that the check for no writes covers only the refused calls and not the
    // fixture's setup.
    ostxemu::ClearAdapterRegisterWrites(m_iAdapter);
    const ostxemu::EmuAdapterCounters before = Counters();
    for (const auto& c : cases) {
        EXPECT_EQ(c.fnCall(*m_pDriver, auiData, &uiGot), c.iResult) << c.pszCall;
        EXPECT_EQ(Clibkropcie::getLastError(), c.iResult) << c.pszCall;
        EXPECT_EQ(Clibkropcie::getLastOperation(), c.iLastOp) << c.pszCall;
    }
    EXPECT_TRUE(Writes().empty());
    // The message and reference counters together with the empty write list show that the refusals
    // happened before the adapter was reached.
    EXPECT_EQ(Counters().uMessages, before.uMessages);
    EXPECT_EQ(Counters().uReferenceWords, before.uReferenceWords);
    // Unlike the empty sends and DMA reads above, a register read of zero words succeeds, even
    // with a null buffer.
    EXPECT_EQ(m_pDriver->readRegister(0x20, nullptr, 0), 0);  // nothing to read is no error
    EXPECT_EQ(m_pDriver->streamerInit(nullptr, 2, 64), -1);
    uint8_t* apBuffers[1] = {nullptr};
    // The array itself is valid here, so it is the buffer count of zero that is refused.
    EXPECT_EQ(m_pDriver->streamerInit(apBuffers, 0, 64), -1);
}

TEST_F(PcieTest, ErrorTextsAreTheCodesInDecimal)
{
    // The text is only the number with its sign, and success has one too: 0 gives "0" and not an
    // empty string.
    EXPECT_STREQ(Clibkropcie::getErrorMsgW(-14), L"-14");
    EXPECT_STREQ(Clibkropcie::getErrorMsgW(0), L"0");
    EXPECT_STREQ(Clibkropcie::getErrorMsgW(-103), L"-103");
}
