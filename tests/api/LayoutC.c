/* Compiles the record layout checks as C99. */
#include "tests/api/LayoutChecks.h"
