#include "usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace qad::host {

unsigned usable_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A mask wider than cpu_set_t (over 1024 CPUs) is refused: every CPU then.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace qad::host
