/*
 * Counts the entries Linux lists in /proc/self/fd and reads the process-wide CPU clock.
 */
#include <dirent.h>
#include <time.h>

#include "tests/support/ProcessUsage.h"

namespace testsupport {

std::size_t OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  // With 0, 1 and 2 open, the listing has 4 entries, and 3 is returned.
  return count - 1;  // the directory's own descriptor
}

std::chrono::microseconds ProcessCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_nsec / 1000);
}

}  // namespace testsupport
