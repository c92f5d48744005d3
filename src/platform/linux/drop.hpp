#pragma once
// Files dropped on the window from another program go to the page handlers' file_dropped.
#include "platform/linux/window_native.hpp"

namespace kestrane::platform {

void take_file_drops(MainWindow::Native& native);

}  // namespace kestrane::platform
