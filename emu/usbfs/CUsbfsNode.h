// One appearance of an emulated device on the usbfs bus: its sysfs device (the attributes
// and descriptors libusb's Linux backend enumerates) and its node /dev/bus/usb/BBB/DDD,
// whose open files the device answers.
#pragma once

#include "emu/usb/CEmuUsbDevice.h"
#include "emu/usbfs/CUsbfsClient.h"

#include <umockdev.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostxemu {

class CUsbfsNode {
public:
    CUsbfsNode(UMockdevTestbed* pTestbed, std::shared_ptr<CEmuUsbDevice> pDevice, uint32_t uBus, uint32_t uAddress);
    ~CUsbfsNode();  // the handler goes; Unplug first
    CUsbfsNode(const CUsbfsNode&) = delete;
    CUsbfsNode& operator=(const CUsbfsNode&) = delete;

    // Whether this node shows the device as it is on the bus now.
    bool Shows(const CEmuUsbDevice& device) const;
    uint32_t Bus() const { return m_uBus; }
    uint32_t Address() const { return m_uAddress; }
    // The device leaves: a remove event, then its sysfs device and node go. Files still
    // open keep being answered (with ENODEV) until they are closed.
    void Unplug();
    bool Unplugged() const { return !m_bPlugged; }
    bool HasOpenFiles() const;
    // umockdev tells of a closed file only through the client's connected flag, some
    // time after close() returned, where the kernel releases what the file held at once.
    // Closes the files that are gone (every one with bAll); any thread.
    void CloseFiles(bool bAll);
    // The umockdev thread that answers the files of every node, once a file was opened.
    static GMainContext* AnsweringContext() { return s_pContext; }

private:
    static gboolean OnIoctl(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, gpointer pSelf);
    static void OnConnected(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, gpointer pSelf);
    static void OnVanished(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, gpointer pSelf);

    static std::atomic<GMainContext*> s_pContext;

    UMockdevTestbed* const m_pTestbed;
    const std::shared_ptr<CEmuUsbDevice> m_pDevice;
    const uint32_t m_uGeneration;
    const int m_iSpeed;
    const uint32_t m_uBus, m_uAddress;
    std::string m_strSysPath, m_strNode;
    UMockdevIoctlBase* m_pHandler = nullptr;
    bool m_bPlugged = true;
    mutable std::mutex m_mutex;
    struct File {
        UMockdevIoctlClient* pClient;  // a reference of our own
        std::shared_ptr<CUsbfsClient> pAnswers;
    };
    std::vector<File> m_vecFiles;
};

}  // namespace ostxemu
