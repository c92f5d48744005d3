/*
 * Turns a document's shape labels into a tree of named nodes and writes that tree as JSON. The
 * walk carries placement, name and colour down from the root; each leaf with a shape adds one
 * entry to a flat list of uses, and the entry refers to a prototype shared by all uses of the same
 * label. Nodes, uses and prototypes are linked by index, so the order of both lists must not
 * change once they are built.
 */
#include "mesh/model_tree.hpp"

#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

namespace kestrane::mesh {

namespace {

class TreeBuilder {
  public:
    explicit TreeBuilder(const Handle(TDocStd_Document) & document)
        : shapes_(XCAFDoc_DocumentTool::ShapeTool(document->Main())), styles_(document) {}

    ModelTree build() {
        TDF_LabelSequence free_shapes;
        shapes_->GetFreeShapes(free_shapes);
        for (const TDF_Label& label : free_shapes) {
            // A copy, because visit() asks styles_ for more labels and a reference lasts only
            // until the next request.
            const LabelStyle style = styles_.of(label);
            tree_.root.children.push_back(visit(label, TopLoc_Location(), style.name, style.color));
        }
        // The tree is moved out, so a builder serves for one build() only.
        return std::move(tree_);
    }

  private:
    // A label of the shape tree, reached with its placement from the root, the name its
    // occurrence gives it and the colour it has from there.
    TreeNode visit(const TDF_Label& label, const TopLoc_Location& placement, std::string name,
                   std::optional<Rgb> color) {
        TreeNode node{std::move(name), {}, {}};
        if (XCAFDoc_ShapeTool::IsAssembly(label)) {
            TDF_LabelSequence components;
            // With false only the direct components come back; the recursion reaches the deeper
            // ones.
            XCAFDoc_ShapeTool::GetComponents(label, components, false);
            for (const TDF_Label& component : components) {
                TDF_Label referred;
                if (!XCAFDoc_ShapeTool::GetReferredShape(component, referred)) continue;
                // Both styles are copies: the second request could invalidate a reference from the
                // first.
                const LabelStyle occurrence = styles_.of(component);
                const LabelStyle part = styles_.of(referred);
                // The occurrence's colour wins over the part's, and the inherited one fills in
                // when both are missing: an uncoloured bolt in a red assembly is red. For names
                // the part comes first.
                const std::optional<Rgb> own = occurrence.color ? occurrence.color : part.color;
                node.children.push_back(
                    visit(referred, placement * XCAFDoc_ShapeTool::GetLocation(component),
                          part.name.empty() ? occurrence.name : part.name, own ? own : color));
            }
            return node;
        }
        const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(label);
        if (shape.IsNull()) return node;
        // The index is the list's size before the entry is added on the next line, so the two
        // steps must stay in this order.
        node.meshes.push_back(static_cast<std::uint32_t>(tree_.meshes.size()));
        tree_.meshes.push_back(MeshUse{prototype_of(label, shape), placement, node.name, color});
        return node;
    }

    // Ten occurrences of one part give ten uses but one prototype. The size passed to try_emplace
    // is the index the new prototype is about to get; for a known label it is ignored.
    std::uint32_t prototype_of(const TDF_Label& label, const TopoDS_Shape& shape) {
        TCollection_AsciiString entry;
        TDF_Tool::Entry(label, entry);
        auto [at, added] = prototype_index_.try_emplace(
            std::string(entry.ToCString()), static_cast<std::uint32_t>(tree_.prototypes.size()));
        if (added) tree_.prototypes.push_back(Prototype{shape, face_colors_of(label)});
        return at->second;
    }

    // The colours of the label's sub-shapes, given once to each face they hold: whole solids
    // and shells first, then single faces, which are more particular.
    FaceColors face_colors_of(const TDF_Label& label) {
        FaceColors colors;
        TDF_LabelSequence subshapes;
        if (!XCAFDoc_ShapeTool::GetSubShapes(label, subshapes)) return colors;
        // The second pass overwrites the first: in a blue cube with one red face, six faces are
        // set to blue, then one to red.
        for (const bool faces_only : {false, true}) {
            for (const TDF_Label& sub : subshapes) {
                // A reference is enough here, as styles_ is not asked again before its last use.
                const auto& color = styles_.of(sub).color;
                if (!color) continue;
                const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(sub);
                if (shape.IsNull() || (shape.ShapeType() == TopAbs_FACE) != faces_only) continue;
                // The key is the underlying TShape, which leaves out location and orientation, so
                // a face is found again however it is reached.
                for (TopExp_Explorer face(shape, TopAbs_FACE); face.More(); face.Next())
                    colors[face.Current().TShape().get()] = *color;
            }
        }
        return colors;
    }

    Handle(XCAFDoc_ShapeTool) shapes_;
    LabelStyles styles_;
    ModelTree tree_;
    std::map<std::string, std::uint32_t> prototype_index_;
};

// The numbers under "meshes" are positions in the top-level "meshes" array of tree_json.
nlohmann::json node_json(const TreeNode& node) {
    nlohmann::json children = nlohmann::json::array();
    for (const TreeNode& child : node.children) children.push_back(node_json(child));
    return {{"name", node.name}, {"meshes", node.meshes}, {"children", std::move(children)}};
}

}  // namespace

ModelTree build_model_tree(const Handle(TDocStd_Document) & document) {
    return TreeBuilder(document).build();
}

std::string tree_json(const ModelTree& tree, const std::string& unit,
                      const std::array<double, 6>& box) {
    nlohmann::json meshes = nlohmann::json::array();
    for (const MeshUse& use : tree.meshes) {
        // A use without a colour is written as null, not left out.
        nlohmann::json color = nullptr;
        if (use.color) color = {(*use.color)[0], (*use.color)[1], (*use.color)[2]};
        meshes.push_back({{"name", use.name}, {"color", std::move(color)}});
    }
    // By default dump() throws on invalid UTF-8; replace substitutes the bad bytes, so an odd name
    // does not lose the whole tree.
    return nlohmann::json{
        {"unit", unit}, {"box", box}, {"root", node_json(tree.root)}, {"meshes", std::move(meshes)}}
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrane::mesh
