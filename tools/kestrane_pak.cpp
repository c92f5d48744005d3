// kestrane-pak: builds, lists, prints and checks package files.
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.hpp"
#include "base/path_text.hpp"
#include "base/program_io.hpp"
#include "build_settings.hpp"
#include "pak/builder.hpp"
#include "pak/package.hpp"

namespace {

using namespace kestrane::pak;

// Runs one command per process: main turns the arguments into views, answers --help and --version
// itself, and hands build its own argument list, since build writes a package rather than reading
// one. The other commands share a single path, where the argument count is checked, the package is
// opened once and a const reference goes to the handler. Handlers return the process exit status:
// 0 for success, 1 through fail for an operation that went wrong, 2 through usage for a malformed
// command line. Messages about errors go to standard error, so standard output carries only
// results.
constexpr std::string_view usage_text =
    "usage: kestrane-pak build <folder> -o <file.pak>\n"
    "       kestrane-pak list <file.pak>\n"
    "       kestrane-pak cat <file.pak> <path>\n"
    "       kestrane-pak verify <file.pak>\n"
    "       kestrane-pak --help | --version\n";

constexpr std::string_view commands_text =
    "\n"
    "Makes and inspects Kestrane's package files.\n"
    "\n"
    "  build   packs every file below the folder (an optional kestrane-pak.json at its root\n"
    "          gives the products, the version and the header rules)\n"
    "  list    one line per file: path, stored length, file length, gzip or plain, entity tag\n"
    "  cat     writes one file's bytes to standard output\n"
    "  verify  reads and decompresses every file\n";

int fail(std::string_view message) {
    std::cerr << "kestrane-pak: " << message << '\n';
    return 1;
}

int usage(std::string_view message) {
    std::cerr << "kestrane-pak: " << message << '\n' << usage_text;
    return 2;
}

// Copies the keys and sorts them by byte value, so list and verify report in the same order
// whatever order the container iterates in.
std::vector<std::string> sorted_paths(const Package& package) {
    std::vector<std::string> paths;
    paths.reserve(package.files.size());
    for (const auto& [path, entry] : package.files) paths.push_back(path);
    std::ranges::sort(paths);
    return paths;
}

int build(const std::vector<std::string_view>& args) {
    std::string folder;
    std::string output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            if (i + 1 == args.size()) return usage("-o needs a file name");
            // The pre-increment consumes the file name too: for "site -o a.pak", i moves from 1 to
            // 2 and the loop ends without taking a.pak for a second folder. A repeated -o replaces
            // the earlier name.
            output = args[++i];
        } else if (folder.empty()) {
            folder = args[i];
        } else {
            return usage("build takes one folder");
        }
    }
    if (folder.empty() || output.empty()) return usage("build needs a folder and -o <file.pak>");
    if (auto built = build_package_from_folder(kestrane::base::path_of_utf8(folder),
                                               kestrane::base::path_of_utf8(output));
        !built)
        return fail(built.error());
    return 0;
}

int list(const Package& package) {
    int result = 0;
    std::string out;
    for (const std::string& path : sorted_paths(package)) {
        const PackageEntry& entry = package.files.at(path);
        auto content = read_file_content(package, entry);
        // An unreadable file doesn't stop the listing: its row still appears with "?" as the file
        // length, and result stays 1 even if later files read well.
        if (!content) result = fail(path + ": " + content.error().message);
        out += path + '\t' + std::to_string(entry.length) + '\t' +
               (content ? std::to_string(content->size()) : std::string("?")) + '\t' +
               (entry.gzip ? "gzip" : "plain") + '\t' + entry.etag + '\n';
    }
    // Rows are gathered and written in one go after the loop, so a failed write replaces whatever
    // status the loop reached.
    if (!kestrane::base::write_all(kestrane::base::standard_output_fd, out))
        return fail("cannot write to standard output");
    return result;
}

int cat(const Package& package, std::string_view path) {
    const PackageEntry* entry = find_entry(package, path);
    if (entry == nullptr) return fail("no file " + std::string(path) + " in the package");
    // The whole content is read before anything is written, so an entry that fails to read leaves
    // standard output empty.
    auto content = read_file_content(package, *entry);
    if (!content) return fail(std::string(path) + ": " + content.error().message);
    if (!kestrane::base::write_all(kestrane::base::standard_output_fd, *content))
        return fail("cannot write to standard output");
    return 0;
}

int verify(const Package& package) {
    std::size_t damaged = 0;
    const auto paths = sorted_paths(package);
    for (const std::string& path : paths) {
        // Carries on after a failure so that one run names every unreadable file. With 2 bad files
        // out of 10 it prints two lines, then "2 of 10 files are damaged", and returns 1.
        if (auto content = read_file_content(package, package.files.at(path)); !content) {
            ++damaged;
            std::cerr << "kestrane-pak: " << path << ": " << content.error().message << '\n';
        }
    }
    if (damaged != 0) {
        return fail(std::to_string(damaged) + " of " + std::to_string(paths.size()) +
                    " files are damaged");
    }
    std::cout << "ok: " << paths.size() << " files\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before any output: in text mode Windows would write each \n byte as \r\n and
    // corrupt the bytes cat copies out.
    kestrane::base::use_binary_standard_output();
    const std::vector<std::string> arguments = kestrane::base::program_arguments(argc, argv);
    // Skips the program name; the min keeps the range valid if the argument list is empty. The
    // views point into arguments, which must therefore outlive args and rest.
    const std::vector<std::string_view> args(
        arguments.begin() + std::min<std::size_t>(arguments.size(), 1), arguments.end());
    if (args.empty()) return usage("no command given");
    const std::string_view command = args[0];
    if (command == "--help") {
        return kestrane::base::write_all(kestrane::base::standard_output_fd,
                                         std::string(usage_text) + std::string(commands_text))
                   ? 0
                   : 1;
    }
    if (command == "--version") {
        return kestrane::base::write_all(
                   kestrane::base::standard_output_fd,
                   "kestrane-pak " + std::string(kestrane::build::version) + "\n")
                   ? 0
                   : 1;
    }
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (command == "build") return build(rest);
    // Rejecting unknown commands here, before the package is opened, is what lets the last line of
    // main assume verify.
    if (command != "list" && command != "cat" && command != "verify") {
        return usage("unknown command " + std::string(command));
    }
    const std::size_t wanted = command == "cat" ? 2 : 1;
    if (rest.size() != wanted) {
        return usage(std::string(command) +
                     (wanted == 2 ? " needs a package and a path" : " needs a package"));
    }
    auto package = open_package(kestrane::base::path_of_utf8(rest[0]));
    if (!package) return fail(package.error().message);
    if (command == "list") return list(*package);
    if (command == "cat") return cat(*package, rest[1]);
    return verify(*package);
}
