// Creates the connection for a connection kind, with its wake-up object.
#pragma once

#include "connection/ICamDriverInterface.h"

class CCamDriverInterfaceFactory {
public:
    // Owned by the caller, destroyed through the virtual destructor; null when
    // the kind has no connection class or memory ran out.
    static ICamDriverInterface* ICamDriverInterface_Create(OSTXCONNECTION eType);
};
