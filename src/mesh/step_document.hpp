#pragma once
// Reads a STEP file's bytes into the kernel's document of shapes, names, colours and assembly
// structure, with coordinates in the length unit the file is written in.
#include <expected>
#include <string>
#include <string_view>

#include <TDocStd_Document.hxx>

namespace kestrane::mesh {

// Why a file gives no model; each is one code of the stream's error record.
enum class ReadFailure { empty, not_step, cut_short, unreadable, no_shape };

[[nodiscard]] std::string_view failure_code(ReadFailure failure);

struct StepDocument {
    Handle(TDocStd_Document) document;
    std::string unit;  // "mm", "cm", "m", "in" or "ft"; millimetres when the file names another
};

// The checks that need no kernel (empty, not STEP, cut short) come first.
[[nodiscard]] std::expected<StepDocument, ReadFailure> read_step(std::string_view bytes);

}  // namespace kestrane::mesh
