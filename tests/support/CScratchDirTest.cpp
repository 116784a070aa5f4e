// Scratch folders: each test gets a folder of its own, and only a folder the
// helper made is ever removed, never the temporary directory itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/CScratchDir.h"

namespace fs = std::filesystem;
using ostxtest::CScratchDir;

namespace {
// Sets TMPDIR for the lifetime of the object.
class CTmpDirOverride {
public:
    explicit CTmpDirOverride(const std::string& strPath)
    {
        if (const char* pszOld = std::getenv("TMPDIR"))
            m_oOld = pszOld;
        setenv("TMPDIR", strPath.c_str(), 1);
    }
    ~CTmpDirOverride()
    {
        if (m_oOld)
            setenv("TMPDIR", m_oOld->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_oOld;
};
}  // namespace

TEST(ScratchDir, FreshFolderInTheTemporaryDirectoryRemovedWithItsContents)
{
    const CScratchDir outer;
    const CTmpDirOverride tmp(outer.Path().string());
    fs::path first;
    {
        const CScratchDir a, b;
        first = a.Path();
        EXPECT_EQ(a.Path().parent_path(), outer.Path());
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_TRUE(fs::is_empty(a.Path()));
        fs::create_directories(a.Path() / "sub");
        std::ofstream(a.File("sub/file.txt")) << "x";
        EXPECT_EQ(a.WFile("f"), (a.Path() / "f").wstring());
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::is_empty(outer.Path()));
}

TEST(ScratchDir, NoFolderThatCannotBeMadeAndNothingElseRemoved)
{
    const CScratchDir outer;
    std::ofstream(outer.File("keep.txt")) << "keep";
    {
        // /proc takes no new folder, whoever asks.
        const CTmpDirOverride tmp("/proc");
        EXPECT_THROW(CScratchDir(), std::system_error);
    }
    {
        // A temporary directory that is a file.
        const CTmpDirOverride tmp(outer.File("keep.txt"));
        EXPECT_ANY_THROW(CScratchDir());
    }
    EXPECT_TRUE(fs::exists(outer.File("keep.txt")));
    EXPECT_TRUE(fs::is_directory("/proc/self"));
}
