// Compiles the record layout checks as C++.
#include "tests/api/LayoutChecks.h"
