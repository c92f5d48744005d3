#pragma once
// Every label's name and colour, each resolved once and kept in one map: assemblies repeat parts,
// and asking the document again for each occurrence (or each face) costs more than the meshing.
#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include <TDF_Label.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFDoc_ColorTool.hxx>

namespace kestrane::mesh {

using Rgb = std::array<float, 3>;

struct LabelStyle {
    std::string name;          // "" when the label has none
    std::optional<Rgb> color;  // the surface colour, else the general one
};

class LabelStyles {
  public:
    explicit LabelStyles(const Handle(TDocStd_Document) & document);

    // Valid until the next call (the map may grow).
    [[nodiscard]] const LabelStyle& of(const TDF_Label& label);

  private:
    Handle(XCAFDoc_ColorTool) colors_;
    std::unordered_map<std::string, LabelStyle> styles_;  // by the label's entry, "0:1:1:2"
};

}  // namespace kestrane::mesh
