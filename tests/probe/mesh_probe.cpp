// Stands in for kestrane-mesh in the route's tests and says what its sandbox lets it see. Its
// standard input names what to do:
//   report  the tree record holds {"descriptors": [open fds], "socket_errno": errno of socket()
//           for TCP, UDP and a local socket (0 when one was made), "network": its network
//           namespace}, then the end record
//   wait    the tree record holds {"pid": its pid}, then it sleeps for two minutes
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/mesh_records.hpp"

namespace {

void put(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

nlohmann::json open_descriptors() {
    nlohmann::json fds = nlohmann::json::array();
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return fds;
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::stoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(folder);
    return fds;
}

int socket_errno(int domain, int type) {
    const int fd = ::socket(domain, type, 0);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno;
}

}  // namespace

int main() {
    const std::string command{std::istreambuf_iterator<char>(std::cin),
                              std::istreambuf_iterator<char>()};
    put(kestrane::base::mesh_stream_magic);
    using kestrane::base::MeshRecord;
    if (command.starts_with("wait")) {
        put(kestrane::base::mesh_record(MeshRecord::tree,
                                        nlohmann::json{{"pid", ::getpid()}}.dump()));
        ::sleep(120);
        return 0;
    }
    char network[128] = {};
    (void)::readlink("/proc/self/ns/net", network, sizeof network - 1);
    const nlohmann::json report = {
        {"descriptors", open_descriptors()},
        {"network", network},
        {"socket_errno",
         {socket_errno(AF_INET, SOCK_STREAM), socket_errno(AF_INET6, SOCK_DGRAM),
          socket_errno(AF_UNIX, SOCK_STREAM)}}};
    put(kestrane::base::mesh_record(MeshRecord::tree, report.dump()));
    put(kestrane::base::mesh_record(MeshRecord::end, {}));
    return 0;
}
