// CScratchDir: a fresh folder in the temporary directory for one test,
// removed with its contents at the end. Only a folder this object created is
// ever removed: when none can be made, construction throws (the test fails).
#pragma once

#include <filesystem>
#include <string>

namespace ostxtest {

class CScratchDir {
public:
    CScratchDir();
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& strName) const { return (m_path / strName).string(); }
    std::wstring WFile(const std::string& strName) const { return (m_path / strName).wstring(); }

private:
    std::filesystem::path m_path;
};

}  // namespace ostxtest
