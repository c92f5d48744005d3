#pragma once
// The state every request handler shares. One per process, built once at start-up.
// Only attempt_log, pending_open, navigator and presenter change after that, each behind its own
// lock; no handler holds two of these locks at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pak/package.hpp"
#include "platform/child_process.hpp"
#include "server/static_answers.hpp"

namespace kestrane::http {
class Agent;
}

namespace kestrane::server {

template <typename T>
struct Guarded {
    mutable std::mutex lock;
    T value{};
};

using Navigator = std::function<void(const std::string& url)>;
// Brings the window forward with the activation token a second start handed over.
using Presenter = std::function<void(const std::string& activation_token)>;

// The STEP helper program beside the program, and what it may use.
struct MeshHelper {
    std::filesystem::path program;
    platform::SandboxLimits limits;
};

struct ServerContext {
    pak::Package package;
    // Made from the package before the workers start (prepare_static_answers); a path not in
    // it is answered from the package's index and rules directly.
    StaticAnswers static_answers;
    std::string token;
    std::shared_ptr<http::Agent> http_agent;  // outbound client of the assistant relay
    Guarded<std::optional<std::filesystem::path>> attempt_log;
    Guarded<std::optional<std::filesystem::path>> pending_open;
    Guarded<Navigator> navigator;           // empty until the window exists
    Guarded<Presenter> presenter;           // empty until the window exists
    std::optional<MeshHelper> mesh_helper;  // none: the mesh route says it is not there
    std::uint16_t port = 0;
    bool offline_test = false;
};

}  // namespace kestrane::server
