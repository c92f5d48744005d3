#pragma once
#include <string>

namespace kestrane::test {

// Gives this test process a Secret Service of its own: a private session bus with an unlocked
// keyring daemon on it, in a throw-away folder. Tests that store keys under the real provider
// names use it, so that they neither share items with tests running in parallel nor touch the
// keyring of the developer who runs them. Call it before anything talks to the session bus;
// later calls return the same bus. Both daemons end with the process.
// Throws when the daemons cannot be started (dbus-daemon and gnome-keyring-daemon are needed).
void use_private_keyring();

// The address of the private bus (empty before use_private_keyring).
[[nodiscard]] std::string private_bus_address();

// Runs a command with the process's environment; its exit status, or -1.
int run_command(const std::string& command);
// Runs a command and gives what it wrote to its standard output.
[[nodiscard]] std::string command_output(const std::string& command);

}  // namespace kestrane::test
