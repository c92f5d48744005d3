#pragma once
// The static files' headers, worked out once before the workers start for every path that
// names a package entry: the package and its header rules never change while the program runs,
// so an answer copies its prepared head instead of matching rules and screening headers again.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_descriptor.hpp"
#include "http/server.hpp"
#include "pak/package.hpp"

namespace kestrane::server {

struct StaticAnswer {
    pak::PackageEntry entry;  // a copy of the index's: where the bytes lie, tag, gzip
    std::string quoted_tag;   // the entry's tag between double quotes, as If-None-Match has it
    // Rule headers, Cache-Control, ETag, Content-Type: a 304's headers.
    http::PreparedHeaders not_modified;
    // The same, then what a 200 of the stored bytes adds: Content-Encoding and Vary for a gzip
    // entry, Accept-Ranges.
    http::PreparedHeaders as_stored;
};

struct StaticAnswers {
    // By request path: an entry's own path, and for a folder's index.html also the folder's
    // path ending in "/".
    std::unordered_map<std::string, StaticAnswer, pak::PathHash, std::equal_to<>> by_path;
    // The package opened again, one descriptor per processor (none where it cannot be): reads
    // from several cores through one descriptor contend for its reference count in the kernel.
    std::vector<base::FileDescriptor> readers;
};

}  // namespace kestrane::server
