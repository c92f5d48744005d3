#include "platform/painting.hpp"

namespace kestrane::platform {

// WebView2 chooses its own way of painting, with or without a graphics device.
void choose_page_painting() {}

}  // namespace kestrane::platform
