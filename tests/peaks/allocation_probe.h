#pragma once

#include <cstddef>

namespace veldrane::peaks_test {

// The largest single allocation made through operator new since the last reset, so a test can
// show that counts read from a file never make a loader allocate more than the file holds.
void reset_largest_allocation();
std::size_t largest_allocation();

}  // namespace veldrane::peaks_test
