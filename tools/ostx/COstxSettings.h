// COstxSettings: `ostx get` and `ostx set`. One table names every camera
// setting the tool knows, with the kind of value it holds, its unit and the
// entry points that read and change it; a new setting is one line there.
// Names and values are all checked before a camera is opened, so a wrong one
// changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ostx/COstxLibrary.h"

class COstxSettings {
public:
    struct SSetting;

    // A value as the setters take it and the getters give it.
    struct SValue {
        bool abFlags[2] = {};
        uint32_t auiNumbers[4] = {};
        uint64_t uiNs = 0;
        double dblNumber = 0;
    };

    struct SAssignment {
        const SSetting* pSetting = nullptr;
        SValue value;
    };

    // A setting as the camera has it, in the words of the command line.
    struct SReading {
        std::string strName;
        std::string strValue;  // "-" when it could not be read
        std::string strUnit;
        std::string strHelp;  // the values it takes; empty when read only
        int32_t iResult = 0;  // negative: why it could not be read
    };

    // The settings of these names, every one for none; false with strError
    // for a name the tool does not know.
    static bool Select(const std::vector<std::string>& vecNames, std::vector<const SSetting*>& vecSettings,
                       std::string& strError);
    // NAME=VALUE texts checked and parsed; false with strError for the first
    // that is wrong.
    static bool Parse(const std::vector<std::string>& vecTexts, std::vector<SAssignment>& vecAssignments,
                      std::string& strError);
    // The names, units and values the tool knows, for the usage text.
    static std::string Describe();

    COstxSettings(COstxLibrary& library, int32_t iHandle) : m_library(library), m_iHandle(iHandle) {}

    std::vector<SReading> Read(const std::vector<const SSetting*>& vecSettings);
    // Prints each setting as an aligned "name value unit" line; a setting the
    // camera cannot report shows why. False when one could not be read.
    bool Print(const std::vector<const SSetting*>& vecSettings);
    // The values checked against the camera's own limits, reading only; false
    // with strError for the first out of them.
    bool Check(const std::vector<SAssignment>& vecAssignments, std::string& strError);
    // Applies the assignments in order, up to the first the camera refuses
    // (strError says why); how many were applied.
    size_t Apply(const std::vector<SAssignment>& vecAssignments, std::string& strError);

private:
    COstxLibrary& m_library;
    const int32_t m_iHandle;
};
