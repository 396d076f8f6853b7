#include "cores.hpp"

#include <sched.h>

#include <stdexcept>

namespace hrbench {

std::vector<int> AllowedCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    return cores;
}

std::string CpuList(const std::vector<int>& cores) {
    std::string out;
    for (int c : cores) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

void PinThread(const std::vector<int>& cores) {
    if (cores.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot pin");
}

std::vector<std::string> OnCores(const std::string& cpus, std::vector<std::string> argv) {
    if (!cpus.empty()) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", cpus});
    return argv;
}

}  // namespace hrbench
