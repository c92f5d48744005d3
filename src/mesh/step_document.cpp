/*
 * Turns the bytes of a STEP file into a kernel document. Cheap text checks on the start and end
 * run first, then the kernel parses the stream, and the file's length unit is looked up between
 * parsing and transfer, because the transfer converts coordinates to the unit set by then. That
 * setting belongs to the whole process, so all reads share it. Each way to fail ends the read with
 * its own ReadFailure, which failure_code turns into text.
 */
#include "mesh/step_document.hpp"

#include <algorithm>
#include <array>
#include <spanstream>
#include <utility>

#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <TColStd_SequenceOfAsciiString.hxx>
#include <TDF_LabelSequence.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

namespace kestrane::mesh {

namespace {

constexpr std::string_view step_begin = "ISO-10303-21";
constexpr std::string_view step_end = "END-ISO-10303-21";

// Drops a UTF-8 byte order mark, recognised at the very front, and then any blanks.
std::string_view trim_start(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n'))
        text.remove_prefix(1);
    return text;
}

// The last kilobyte holds the closing keyword followed by optional blanks and its semicolon.
bool ends_complete(std::string_view bytes) {
    const std::string_view tail = bytes.substr(bytes.size() > 1024 ? bytes.size() - 1024 : 0);
    // Searches backwards and tries earlier matches when the last has no semicolon after it. A
    // match at 0 must end the loop: at - 1 would wrap round to npos and find the same match again.
    for (auto at = tail.rfind(step_end); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : tail.rfind(step_end, at - 1)) {
        std::size_t i = at + step_end.size();
        while (i < tail.size() &&
               (tail[i] == ' ' || tail[i] == '\t' || tail[i] == '\r' || tail[i] == '\n'))
            ++i;
        if (i < tail.size() && tail[i] == ';') return true;
    }
    return false;
}

// One spelling of a length unit and what it maps to; several spellings may share a result.
struct UnitName {
    std::string_view file;  // as the kernel names the file's unit
    std::string_view shown;
    std::string_view kernel;  // the value of xstep.cascade.unit
    double metres;
};

// The file names are in capitals because unit_of compares in capitals. The first row is also the
// fallback, so it must stay millimetres.
constexpr std::array<UnitName, 10> units{{
    {"MM", "mm", "MM", 0.001},
    {"MILLIMETRE", "mm", "MM", 0.001},
    {"CM", "cm", "CM", 0.01},
    {"M", "m", "M", 1.0},
    {"METRE", "m", "M", 1.0},
    {"METER", "m", "M", 1.0},
    {"INCH", "in", "INCH", 0.0254},
    {"IN", "in", "INCH", 0.0254},
    {"FT", "ft", "FT", 0.3048},
    {"FOOT", "ft", "FT", 0.3048},
}};

// Needs a reader that has already parsed its file. The first length unit counts when the file has
// several; none, or one not in the table, gives millimetres. The reference points into the
// constant table and stays valid.
const UnitName& unit_of(STEPControl_Reader& reader) {
    TColStd_SequenceOfAsciiString lengths, angles, solid_angles;
    reader.FileUnits(lengths, angles, solid_angles);
    if (lengths.IsEmpty()) return units[0];
    TCollection_AsciiString name = lengths.First();
    name.UpperCase();
    const std::string_view text(name.ToCString());
    const auto found = std::ranges::find(units, text, &UnitName::file);
    return found == units.end() ? units[0] : *found;
}

}  // namespace

std::string_view failure_code(ReadFailure failure) {
    switch (failure) {
        case ReadFailure::empty:
            return "empty";
        case ReadFailure::not_step:
            return "not-step";
        case ReadFailure::cut_short:
            return "cut-short";
        case ReadFailure::unreadable:
            return "unreadable";
        case ReadFailure::no_shape:
            return "no-shape";
    }
    // Reached just for a value outside the enumeration, as each enumerator returns above.
    return "unreadable";
}

std::expected<StepDocument, ReadFailure> read_step(std::string_view bytes) {
    if (bytes.empty()) return std::unexpected(ReadFailure::empty);
    // The keyword must lie within the first 64 bytes. It is 12 characters long, so at most 52
    // bytes of byte order mark and blanks may come before it.
    if (!trim_start(bytes.substr(0, 64)).starts_with(step_begin))
        return std::unexpected(ReadFailure::not_step);
    if (!ends_complete(bytes)) return std::unexpected(ReadFailure::cut_short);

    STEPCAFControl_Reader reader;
    reader.SetColorMode(true);
    reader.SetNameMode(true);
    reader.SetLayerMode(false);
    reader.SetPropsMode(false);
    reader.SetGDTMode(false);
    reader.SetMatMode(false);
    reader.SetViewMode(false);
    // The stream reads the caller's bytes in place, without a copy, so they must stay alive during
    // the call.
    std::ispanstream stream(std::span<const char>(bytes.data(), bytes.size()));
    if (reader.ChangeReader().ReadStream("model.step", stream) != IFSelect_RetDone)
        return std::unexpected(ReadFailure::unreadable);
    if (reader.ChangeReader().NbRootsForTransfer() == 0)
        return std::unexpected(ReadFailure::no_shape);

    // Coordinates stay in the file's own unit, as the page measures in it.
    const UnitName& unit = unit_of(reader.ChangeReader());
    // Must be set before Transfer. With INCH for an inch file, a length of 2 stays 2 instead of
    // becoming 50.8 millimetres.
    Interface_Static::SetCVal("xstep.cascade.unit", std::string(unit.kernel).c_str());
    Handle(TDocStd_Document) document;
    XCAFApp_Application::GetApplication()->NewDocument("MDTV-XCAF", document);
    XCAFDoc_DocumentTool::SetLengthUnit(document, unit.metres);
    if (!reader.Transfer(document)) return std::unexpected(ReadFailure::unreadable);

    TDF_LabelSequence free_shapes;
    // A transfer can succeed and still leave nothing to show, so the document is checked once
    // more.
    XCAFDoc_DocumentTool::ShapeTool(document->Main())->GetFreeShapes(free_shapes);
    if (free_shapes.IsEmpty()) return std::unexpected(ReadFailure::no_shape);
    return StepDocument{std::move(document), std::string(unit.shown)};
}

}  // namespace kestrane::mesh
