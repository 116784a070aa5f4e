// Compiles the record layout checks as C++.
#include "LayoutChecks.h"
