// The ostx command line: lists and describes cameras, reads and changes their
// settings, captures frames, converts raw frame files and prints their
// metadata report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ostx/COstxCapture.h"
#include "tools/ostx/COstxLibrary.h"
#include "tools/ostx/COstxStream.h"

class COstxTool {
public:
    // Returns the process exit code: 0 success, 1 failure, 2 usage error.
    int Run(int argc, char** argv);

private:
    struct SOptions {
        std::string strCommand;
        std::string strEmulate;
        std::string strFormat;
        std::string strOutputDir;
        std::string strFrames;
        std::string strExposure;
        std::string strInterval;
        std::string strTrigger;
        std::string strPrefix = "frame";
        std::string strRoot;
        std::string strSeconds;
        std::string strPort;
        bool bPerTrigger = false;
        std::vector<std::string> operands;
        uint32_t uiCamera = 0;
        bool bHelp = false;
    };

    bool ParseArguments(int argc, char** argv, SOptions& options);
    static std::string SOptions::*TextOption(const std::string& strArg);
    bool LoadLibrary();
    int List();
    int Info();
    int Capture();
    int Stream();
    int Convert();
    int Report();
    int Get();
    int Set();
    int View();
    int Fail(const std::string& strMessage) const;
    // A wrong name or value: the message alone, without the whole usage text.
    int BadInput(const std::string& strMessage) const;
    int Usage(const std::string& strMessage) const;
    bool GetCameras(std::vector<device_info_t>& cameras);
    // Opens camera m_options.uiCamera; -1 after reporting why not.
    int32_t OpenCamera();
    // The capture options checked and in the units of the API; false after a usage message.
    bool CaptureSettings(SCaptureSettings& settings) const;
    bool StreamSettings(SStreamSettings& settings) const;

    SOptions m_options;
    COstxLibrary m_library;
};
