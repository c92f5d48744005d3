/*
 * Looks up a label's name and colour in the document's attributes and colour table, and remembers
 * the answer under the label's entry string, so that later requests for the same label skip the
 * document.
 */
#include "mesh/label_styles.hpp"

#include <utility>

#include <Quantity_Color.hxx>
#include <TCollection_AsciiString.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TDF_Tool.hxx>
#include <TDataStd_Name.hxx>
#include <XCAFDoc_DocumentTool.hxx>

namespace kestrane::mesh {

namespace {

// LengthOfCString counts UTF-8 bytes, not characters; buffer is a named variable because
// ToUTF8CString takes the pointer by reference.
std::string utf8_of(const TCollection_ExtendedString& text) {
    std::string out(static_cast<std::size_t>(text.LengthOfCString()), '\0');
    Standard_PCharacter buffer = out.data();
    out.resize(static_cast<std::size_t>(text.ToUTF8CString(buffer)));
    return out;
}

}  // namespace

LabelStyles::LabelStyles(const Handle(TDocStd_Document) & document)
    : colors_(XCAFDoc_DocumentTool::ColorTool(document->Main())) {}

const LabelStyle& LabelStyles::of(const TDF_Label& label) {
    TCollection_AsciiString entry;
    TDF_Tool::Entry(label, entry);
    // The empty style goes in before the lookup, so a label with neither name nor colour is
    // remembered too.
    auto [at, added] = styles_.try_emplace(std::string(entry.ToCString()));
    if (!added) return at->second;
    LabelStyle& style = at->second;
    Handle(TDataStd_Name) name;
    if (label.FindAttribute(TDataStd_Name::GetID(), name)) style.name = utf8_of(name->Get());
    Quantity_Color color;
    if (colors_->GetColor(label, XCAFDoc_ColorSurf, color) ||
        colors_->GetColor(label, XCAFDoc_ColorGen, color)) {
        Standard_Real r = 0, g = 0, b = 0;
        color.Values(r, g, b, Quantity_TOC_RGB);
        style.color = Rgb{static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
    }
    return style;
}

}  // namespace kestrane::mesh
