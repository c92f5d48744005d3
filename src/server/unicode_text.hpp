#pragma once
// Forwards to base/utf8.hpp for the files that still include it here.
#include "base/utf8.hpp"

namespace kestrane::server {

using base::first_scalars;
using base::is_valid_utf8;
using base::to_valid_utf8;
using base::trim_unicode_space;

}  // namespace kestrane::server
