#pragma once
// The cores a benchmark may use and how it keeps its parts on their own: the machine's allowed
// cores, a list as taskset and people read it, a thread pinned, a program started on some cores.
#include <string>
#include <vector>

namespace hrbench {

// The cores this process may run on, in order.
std::vector<int> AllowedCores();
// "2,3,4".
std::string CpuList(const std::vector<int>& cores);
// Keeps the calling thread on `cores` (nothing for an empty list); throws when it cannot.
void PinThread(const std::vector<int>& cores);
// The command line of a program kept on `cpus` (a CpuList), or as it is for an empty list.
std::vector<std::string> OnCores(const std::string& cpus, std::vector<std::string> argv);

}  // namespace hrbench
