// IDiskStreamer: what the camera device drives to stream frames to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class CDriveWriter;
class IStreamFrameSource;

class IDiskStreamer {
public:
    virtual ~IDiskStreamer() = default;
    // uiNumFrames 0: until stopped.
    virtual int32_t StartStream(uint32_t uiNumFrames, uint64_t uiIntervalMs) = 0;
    virtual int32_t StopStream() = 0;
    virtual int32_t Initialize(IStreamFrameSource* pSource, uint32_t uiFrameSizeBytes, std::wstring sRootPath,
                               std::wstring sFilePrefix, std::wstring sFileExtension) = 0;
    virtual int32_t Deinitialize() = 0;
    virtual int32_t GetPreviewImage(uint8_t* pBuffer, uint32_t* puiLength, uint32_t* puiFrameNumber,
                                    uint32_t uiTimeoutMs) = 0;

    // What the device reads for the statistics.
    virtual const CDriveWriter* GetDriveWriter() const = 0;
    virtual int32_t GetRunStatus() const = 0;
    virtual uint32_t GetFramesReceived() const = 0;
    virtual uint32_t GetFrameSize() const = 0;
    // Microseconds from the run's start to now while it runs, to its end after.
    virtual uint64_t GetElapsedUs() const = 0;
};
