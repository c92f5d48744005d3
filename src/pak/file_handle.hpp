#pragma once
// The package reader's name for the shared descriptor owner.
#include "base/file_descriptor.hpp"

namespace kestrane::pak {

using FileHandle = base::FileDescriptor;

}  // namespace kestrane::pak
