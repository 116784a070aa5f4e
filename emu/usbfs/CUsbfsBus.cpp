#include "emu/usbfs/CUsbfsBus.h"

#include "emu/usb/CEmuBus.h"
#include "emu/usbfs/CUsbfsNode.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

namespace ostxemu {

namespace {

constexpr uint32_t BUSES = 4;
constexpr uint32_t ADDRESSES = 126;  // 2..127 on each bus; 1 is the root hub's
constexpr auto MIRROR_PERIOD = std::chrono::milliseconds(2);

}  // namespace

CUsbfsBus::CUsbfsBus()
{
    m_pTestbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {  // it looks for the testbed too
        g_object_unref(m_pTestbed);
        throw std::runtime_error("umockdev is not preloaded: run under umockdev-wrapper");
    }
    m_thread = std::thread([this] { Run(); });
}

CUsbfsBus::~CUsbfsBus()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    m_thread.join();
    for (const auto& pNode : m_vecNodes) {
        pNode->Unplug();
    }
    m_vecNodes.clear();
    g_object_unref(m_pTestbed);
}

void CUsbfsBus::Settle()
{
    // Files the host closed are seen closed once umockdev's thread has read their end: an
    // idle callback there runs only after every socket that is ready.
    if (GMainContext* pContext = CUsbfsNode::AnsweringContext()) {
        std::promise<void> idle;
        g_main_context_invoke_full(
            pContext, G_PRIORITY_DEFAULT_IDLE,
            [](gpointer pIdle) {
                static_cast<std::promise<void>*>(pIdle)->set_value();
                return G_SOURCE_REMOVE;
            },
            &idle, nullptr);
        idle.get_future().wait();
    }
    std::unique_lock lock(m_mutex);
    const uint64_t uTicket = ++m_uAsked;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_uDone >= uTicket || m_bStop; });
}

void CUsbfsBus::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_bStop) {
        const uint64_t uTicket = m_uAsked;
        lock.unlock();
        Mirror();
        lock.lock();
        m_uDone = uTicket;
        m_cv.notify_all();
        m_cv.wait_for(lock, MIRROR_PERIOD, [&] { return m_bStop || m_uAsked > m_uDone; });
    }
}

// Nodes that no longer show their device leave first, then the devices without one come.
void CUsbfsBus::Mirror()
{
    const auto vecDevices = CEmuBus::Instance().Devices();
    for (const auto& pNode : m_vecNodes) {
        pNode->CloseFiles(false);
        const bool bShown = std::any_of(vecDevices.begin(), vecDevices.end(),
                                        [&](const auto& pDevice) { return pNode->Shows(*pDevice); });
        if (!bShown) {
            pNode->Unplug();
        }
    }
    std::erase_if(m_vecNodes, [](const auto& pNode) { return pNode->Unplugged() && !pNode->HasOpenFiles(); });
    for (const auto& pDevice : vecDevices) {
        const bool bShown = std::any_of(m_vecNodes.begin(), m_vecNodes.end(), [&](const auto& pNode) {
            return !pNode->Unplugged() && pNode->Shows(*pDevice);
        });
        uint32_t uBus = 0, uAddress = 0;
        if (!bShown && NextAddress(uBus, uAddress)) {
            m_vecNodes.push_back(std::make_unique<CUsbfsNode>(m_pTestbed, pDevice, uBus, uAddress));
        }
    }
}

// The next bus address after the last one given that no node holds.
bool CUsbfsBus::NextAddress(uint32_t& ruBus, uint32_t& ruAddress)
{
    for (uint32_t i = 1; i <= BUSES * ADDRESSES; ++i) {
        const uint32_t uSlot = (m_uLastSlot + i) % (BUSES * ADDRESSES);
        const uint32_t uBus = 1 + uSlot / ADDRESSES, uAddress = 2 + uSlot % ADDRESSES;
        const bool bTaken = std::any_of(m_vecNodes.begin(), m_vecNodes.end(), [&](const auto& pNode) {
            return pNode->Bus() == uBus && pNode->Address() == uAddress;
        });
        if (!bTaken) {
            m_uLastSlot = uSlot;
            ruBus = uBus;
            ruAddress = uAddress;
            return true;
        }
    }
    return false;
}

}  // namespace ostxemu
