#include <glib.h>
#include <signal.h>
#include <spawn.h>

#include "platform/outside.hpp"

extern char** environ;

namespace kestrane::platform {

namespace {

void forget_child(GPid, gint, gpointer) {}

// Owns the spawn settings for one start.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool attributes_made = false;
    bool actions_made = false;

    SpawnSetup() {
        attributes_made = posix_spawnattr_init(&attributes) == 0;
        actions_made = posix_spawn_file_actions_init(&actions) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_made) posix_spawn_file_actions_destroy(&actions);
        if (attributes_made) posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

void open_url_outside(const std::string& url) {
    SpawnSetup setup;
    if (!setup.attributes_made || !setup.actions_made) return;
    // The browser that xdg-open starts may outlive the window: it must not hold the server's
    // socket, a page connection or any other descriptor of the program, whatever its flags.
    if (posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3) != 0) return;

    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int failed =
        posix_spawnp(&child, "xdg-open", &setup.actions, &setup.attributes, argv, environ);
    if (failed != 0) return;
    // The main loop reaps it when it ends; nobody waits for it.
    g_child_watch_add(child, forget_child, nullptr);
}

}  // namespace kestrane::platform
