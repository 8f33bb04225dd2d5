#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>

namespace vellox::testsupport {

// The UDP ports a process has sockets bound to, as `ss -lup` lists them: its socket descriptors
// in /proc matched with the kernel's UDP tables (IPv4 and IPv6). Empty for a process gone.
std::set<uint16_t> udpPortsOf(pid_t pid);

}  // namespace vellox::testsupport
