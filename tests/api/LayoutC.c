/* Compiles the record layout checks as C99. */
#include "LayoutChecks.h"
