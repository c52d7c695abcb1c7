// How many threads a default share of the machine is.
#ifndef QAD_HOST_USABLE_CPUS_H
#define QAD_HOST_USABLE_CPUS_H

namespace qad::host {

// The CPUs this process may run on: its affinity mask (taskset, a
// container's cpuset) where the system tells it, else every CPU; at least 1.
// More threads than these only take turns on them.
unsigned usable_cpus();

}  // namespace qad::host

#endif
