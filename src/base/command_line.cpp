/*
 * Walks the line with one index: first the program's path, then one argument per round of the
 * outer loop, each turned into UTF-8 once complete.
 */
#include "base/command_line.hpp"

#include "base/utf16.hpp"

namespace kestrane::base {

namespace {

bool is_space(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

}  // namespace

std::vector<std::string> split_command_line(std::u16string_view line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;

    std::u16string program;
    if (i < line.size() && line[i] == u'"') {
        for (++i; i < line.size() && line[i] != u'"'; ++i) program.push_back(line[i]);
        if (i < line.size()) ++i;
    } else {
        for (; i < line.size() && !is_space(line[i]); ++i) program.push_back(line[i]);
    }
    arguments.push_back(utf8_of_utf16(program));

    for (;;) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i == line.size()) break;
        std::u16string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_space(line[i]))) {
            // Backslashes are counted before any is written, as their meaning depends on what
            // follows: three and a quote give 3 / 2 = 1 backslash and a literal quote, while two
            // and a quote give one backslash and toggle quoted.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == u'"') {
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument.push_back(u'"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument.push_back(u'"');
                    // Skips the first quote of the pair; the increment below skips the second, and
                    // quoted stays true.
                    ++i;
                } else {
                    // Toggling adds no character, yet the argument is still pushed after the loop,
                    // so "" on its own yields an empty argument.
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, u'\\');
                // The backslashes may have run up to the end of the line or to unquoted white
                // space, which the enclosing loop must see for itself.
                if (i < line.size() && (quoted || !is_space(line[i])))
                    argument.push_back(line[i++]);
            }
        }
        arguments.push_back(utf8_of_utf16(argument));
    }
    return arguments;
}

}  // namespace kestrane::base
