#include "streaming/pool/CStreamBuffer.h"

CStreamBuffer::~CStreamBuffer() = default;
