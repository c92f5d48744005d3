#pragma once
// A Windows command line split into arguments the way the C runtime splits it for main: white
// space separates arguments except inside double quotes; 2n backslashes before a quote are n
// backslashes and the quote opens or closes a quoted part, 2n+1 are n and a literal quote;
// backslashes before anything else are literal; "" inside a quoted part is one literal quote.
// The first argument, the program's path, ends at the first white space or at its closing quote
// and has no escapes (a path cannot hold a quote).
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::base {

// Every argument, the program's own first, each as UTF-8.
[[nodiscard]] std::vector<std::string> split_command_line(std::u16string_view line);

}  // namespace kestrane::base
