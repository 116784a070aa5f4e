/*
 * Creates the folder with mkdtemp and deletes it in the destructor.
 */
#include "tests/support/CScratchDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace ostxtest {

CScratchDir::CScratchDir()
{
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer.
    std::string strTemplate = (std::filesystem::temp_directory_path() / "ostx_test_XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + strTemplate);
    m_path = strTemplate;
}

CScratchDir::~CScratchDir()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

}  // namespace ostxtest
