/*
 * Joins two views in /proc by socket inode number: the process's descriptors give the inodes it
 * holds, and rows of the UDP tables give the local port for an inode.
 */
#include "TestSupport/UdpPorts.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vellox::testsupport {

std::set<uint16_t> udpPortsOf(pid_t pid) {
    namespace fs = std::filesystem;
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // A socket's link reads like "socket:[48213]", 14 characters, so substr(8, 5) leaves
        // "48213". A descriptor closed since the listing sets `error` and is skipped.
        if (!error && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<uint16_t> ports;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // The local field is address and port in hex: "0100007F:1F90" gives 0x1F90, port 8080.
            if (inodes.contains(inode))
                ports.insert(static_cast<uint16_t>(
                    std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

}  // namespace vellox::testsupport
