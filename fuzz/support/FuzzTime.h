// Time for fuzz targets that drive the device code: every waiting limit is cut
// to a few milliseconds and the pauses of the fuzzing thread return at once, so that an
// answer the camera withholds costs a look at the clock, not seconds. Other
// threads (the fuzzer's own watchdog) keep real time, and so does the fuzzing
// thread between inputs.
#pragma once

namespace ostxfuzz {

// For the input that starts; RealTime when it is done.
void ShortenWaits();
void RealTime();

}  // namespace ostxfuzz
