// Every test of this program gets a Secret Service of its own before anything touches the bus:
// tests storing keys under the real provider names then neither see each other's items when
// they run in parallel nor touch the keyring of the developer who runs them.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <gtest/gtest.h>

#include "support/private_keyring.hpp"

namespace {

class PrivateKeyringEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        try {
            kestrane::test::use_private_keyring();
        } catch (const std::exception& error) {
            // Point the tests at nothing rather than at a keyring that may hold real keys.
            std::fprintf(stderr, "no private keyring: %s\n", error.what());
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrane-test-bus", 1);
        }
    }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new PrivateKeyringEnvironment);

}  // namespace
