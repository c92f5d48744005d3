#pragma once
// The package reader's name for the system's error text.
#include "base/error.hpp"

namespace kestrane::pak {

using base::os_error_text;

}  // namespace kestrane::pak
