#pragma once
// What this process holds and uses, for tests that check nothing leaks and
// that waits block instead of spinning.

#include <chrono>
#include <cstddef>

namespace testsupport {

// Open descriptors of this process.
std::size_t OpenDescriptorCount();

// CPU time this process has used, all threads.
std::chrono::microseconds ProcessCpuTime();

}  // namespace testsupport
