#pragma once
// Meshing a prototype with the viewer's settings, and one placed use of it as a part record.
#include <array>
#include <cstdint>
#include <string>

#include "mesh/model_tree.hpp"

namespace kestrane::mesh {

inline constexpr double deflection_of_size = 0.001;  // of the model's mean extent
inline constexpr double angular_deflection = 0.5;    // radians

// The box around every placed mesh: x, y, z low then high; all zero for no shape.
[[nodiscard]] std::array<double, 6> model_box(const ModelTree& tree);

// The linear deflection for the whole model, from its box.
[[nodiscard]] double model_deflection(const std::array<double, 6>& box);

// Writes the triangulation and its normals into the prototype's faces. Prototypes share no
// faces, so different prototypes may be meshed on different threads at once; FaceThreads::many
// spreads one prototype's faces over the kernel's own threads (for a model of one prototype).
enum class FaceThreads { one, many };
void mesh_prototype(const Prototype& prototype, double deflection, FaceThreads faces);

// The part record (head and payload) of one use of a meshed prototype.
[[nodiscard]] std::string part_record(const Prototype& prototype, const MeshUse& use,
                                      std::uint32_t index);

}  // namespace kestrane::mesh
