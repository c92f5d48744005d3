#pragma once
// The assembly as the page shows it: a node per free shape, assembly and occurrence, each simple
// shape one mesh placed where its occurrence puts it. A shape used many times is meshed once
// (its prototype) and placed for each use.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_TShape.hxx>

#include "mesh/label_styles.hpp"

namespace kestrane::mesh {

struct TreeNode {
    std::string name;
    std::vector<std::uint32_t> meshes;
    std::vector<TreeNode> children;
};

// Faces with a colour of their own, by the face's shared shape (which every placement of the
// prototype keeps).
using FaceColors = std::unordered_map<const TopoDS_TShape*, Rgb>;

struct Prototype {
    TopoDS_Shape shape;  // as in the document, without the placement of any use
    FaceColors face_colors;
};

struct MeshUse {
    std::uint32_t prototype = 0;
    TopLoc_Location placement;
    std::string name;
    std::optional<Rgb> color;
};

struct ModelTree {
    TreeNode root;  // unnamed; its children are the file's free shapes
    std::vector<Prototype> prototypes;
    std::vector<MeshUse> meshes;
};

[[nodiscard]] ModelTree build_model_tree(const Handle(TDocStd_Document) & document);

// {"unit", "box", "root", "meshes": [{name, color}]}, the tree record's payload.
[[nodiscard]] std::string tree_json(const ModelTree& tree, const std::string& unit,
                                    const std::array<double, 6>& box);

}  // namespace kestrane::mesh
