#pragma once
// The GTK filter the file dialogs show for a name and pattern.
#include <gtk/gtk.h>

#include <string>

namespace kestrane::platform {

// A new filter (floating, for the chooser to take) listing the pattern's files in any case.
[[nodiscard]] GtkFileFilter* make_dialog_filter(const std::string& name,
                                                const std::string& pattern);

}  // namespace kestrane::platform
