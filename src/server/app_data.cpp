/*
 * Joins the fixed folder name to the platform's base path.
 */
#include "server/app_data.hpp"

#include "platform/folders.hpp"

namespace kestrane::server {

std::filesystem::path app_data_dir() { return platform::app_data_base() / "Kestrane"; }

}  // namespace kestrane::server
