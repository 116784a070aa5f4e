/*
 * Runs the tool and returns its result, or 1 after an exception.
 */
#include <cstdio>
#include <exception>

#include "tools/ostx/COstxTool.h"

int main(int argc, char** argv)
{
    try {
        // Constructed inside the try so constructor exceptions are reported too.
        COstxTool tool;
        return tool.Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostx: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ostx: unexpected failure\n");
    }
    return 1;
}
