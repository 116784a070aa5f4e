// Makes operator new fail on demand, to show that an allocation failure
// anywhere below an entry point ends as its -1. The test program's operator
// new replaces the libraries' as well.
#pragma once

namespace ostxtest {

// While an AllocFailure lives, every operator new of the process throws
// std::bad_alloc.
class AllocFailure {
public:
    AllocFailure();
    ~AllocFailure();
    AllocFailure(const AllocFailure&) = delete;
    AllocFailure& operator=(const AllocFailure&) = delete;
};

}  // namespace ostxtest
