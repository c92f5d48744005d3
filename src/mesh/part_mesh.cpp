/*
 * Works out how finely a model is to be meshed, meshes its prototypes and packs each placed use
 * into a binary part record. The box of all placed uses gives the deflection, and meshing with it
 * leaves triangles and normals inside the prototype's own faces, where the record step reads them
 * back. Meshing must therefore come before part_record, which skips faces without a triangulation.
 * Placement is applied while the record is filled, so one meshed prototype serves all its uses.
 */
#include "mesh/part_mesh.hpp"

#include <bit>
#include <optional>
#include <vector>

#include <BRepBndLib.hxx>
#include <BRepLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>

#include "base/mesh_records.hpp"

namespace kestrane::mesh {

namespace {

// A run of the index array drawn in one colour; first and count are in indices, not triangles. An
// unset color means the faces have none of their own.
struct Group {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::optional<Rgb> color;
};

// positions and normals run in parallel, three floats a vertex, and indices point into both. edges
// holds plain coordinates, six floats a segment, and is not indexed.
struct Arrays {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    std::vector<float> edges;
    std::vector<Group> groups;
};

void push_point(std::vector<float>& out, const gp_Pnt& p) {
    out.push_back(static_cast<float>(p.X()));
    out.push_back(static_cast<float>(p.Y()));
    out.push_back(static_cast<float>(p.Z()));
}

// Appends one face with vertices of its own. Nodes are not merged with those of neighbouring
// faces, so each side of a sharp edge keeps its own normals.
void add_face(Arrays& arrays, const TopoDS_Face& face, const gp_Trsf& placement,
              const FaceColors& colors) {
    TopLoc_Location location;
    const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
    if (triangulation.IsNull() || triangulation->NbTriangles() == 0) return;
    // The face's own location acts first, then the placement of the use; swapping the factors
    // would misplace faces whose location is not the identity.
    const gp_Trsf to_model = placement * location.Transformation();
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    const auto base = static_cast<std::uint32_t>(arrays.positions.size() / 3);
    for (int i = 1; i <= triangulation->NbNodes(); ++i) {
        push_point(arrays.positions, triangulation->Node(i).Transformed(to_model));
        gp_Dir normal(0, 0, 1);
        if (triangulation->HasNormals()) normal = triangulation->Normal(i);
        normal.Transform(to_model);
        // The triangulation follows the surface, not the face's orientation, so a reversed face
        // needs both its normals and its winding turned. With base 10, triangle (1, 2, 3) becomes
        // the indices 10, 12, 11.
        if (reversed) normal.Reverse();
        arrays.normals.push_back(static_cast<float>(normal.X()));
        arrays.normals.push_back(static_cast<float>(normal.Y()));
        arrays.normals.push_back(static_cast<float>(normal.Z()));
    }
    const auto first = static_cast<std::uint32_t>(arrays.indices.size());
    for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
        int a = 0, b = 0, c = 0;
        triangulation->Triangle(t).Get(a, b, c);
        if (reversed) std::swap(b, c);
        for (const int n : {a, b, c})
            arrays.indices.push_back(base + static_cast<std::uint32_t>(n - 1));
    }
    const auto count = static_cast<std::uint32_t>(arrays.indices.size()) - first;
    std::optional<Rgb> color;
    // The shared shape is the key, so the face's location and orientation play no part in the
    // lookup.
    if (const auto found = colors.find(face.TShape().get()); found != colors.end())
        color = found->second;
    // Neighbouring faces of one colour share a group, so that a part has few draw calls.
    if (!arrays.groups.empty() && arrays.groups.back().color == color) {
        // Indices are appended in order, so a longer count is enough: faces of 6 and 12 indices in
        // one colour become {0, 18}. Faces in the order red, blue, red still give three groups.
        arrays.groups.back().count += count;
    } else {
        arrays.groups.push_back(Group{first, count, color});
    }
}

// The boundary edges of the faces as polylines, from the nodes the mesh shares with them; the
// seams where a face closes on itself are not drawn, as they are no edge of the model.
void add_edges(Arrays& arrays, const TopoDS_Shape& shape, const gp_Trsf& placement) {
    // The map holds an edge once however many faces meet there, so a shared edge is not drawn
    // twice.
    TopTools_IndexedDataMapOfShapeListOfShape faces_of_edge;
    TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, faces_of_edge);
    for (int e = 1; e <= faces_of_edge.Extent(); ++e) {
        const TopoDS_Edge& edge = TopoDS::Edge(faces_of_edge.FindKey(e));
        // A degenerated edge has shrunk to a point, such as the tip of a cone, and has no line to
        // draw.
        if (BRep_Tool::Degenerated(edge)) continue;
        const TopTools_ListOfShape& faces = faces_of_edge.FindFromIndex(e);
        if (faces.IsEmpty()) continue;
        const TopoDS_Face& face = TopoDS::Face(faces.First());
        if (BRep_Tool::IsClosed(edge, face)) continue;
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull()) continue;
        const Handle(Poly_PolygonOnTriangulation) polygon =
            BRep_Tool::PolygonOnTriangulation(edge, triangulation, location);
        if (polygon.IsNull()) continue;
        const gp_Trsf to_model = placement * location.Transformation();
        const TColStd_Array1OfInteger& nodes = polygon->Nodes();
        // Each step writes a separate segment and reads node i + 1, hence the stop before Upper.
        // Four nodes give three segments, that is six points.
        for (int i = nodes.Lower(); i < nodes.Upper(); ++i) {
            push_point(arrays.edges, triangulation->Node(nodes(i)).Transformed(to_model));
            push_point(arrays.edges, triangulation->Node(nodes(i + 1)).Transformed(to_model));
        }
    }
}

// Copies the values as they lie in memory, so the record's byte order is the host's; the assertion
// stops a build where that is not little-endian.
template <typename T>
void append_array(std::string& out, const std::vector<T>& values) {
    static_assert(std::endian::native == std::endian::little);
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

}  // namespace

std::array<double, 6> model_box(const ModelTree& tree) {
    Bnd_Box box;
    for (const MeshUse& use : tree.meshes) {
        Bnd_Box own;
        // The last argument leaves any triangulation out of account, so the box comes from the
        // geometry and does not depend on whether the prototype is meshed yet.
        BRepBndLib::Add(tree.prototypes[use.prototype].shape, own, false);
        // It is the box that is transformed, not the shape, so a rotated use may get a looser box
        // than its shape needs.
        if (!own.IsVoid()) box.Add(own.Transformed(use.placement.Transformation()));
    }
    std::array<double, 6> out{};
    if (!box.IsVoid()) box.Get(out[0], out[1], out[2], out[3], out[4], out[5]);
    return out;
}

// A box of 100 by 200 by 300 has a mean extent of 200 and gives 0.2. The all-zero box of an empty
// model gives 0, which is replaced by 1.0 so that the mesher gets a positive value.
double model_deflection(const std::array<double, 6>& box) {
    const double deflection =
        ((box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2])) / 3.0 * deflection_of_size;
    return deflection < Precision::Confusion() ? 1.0 : deflection;
}

void mesh_prototype(const Prototype& prototype, double deflection, FaceThreads faces) {
    // The constructor does the meshing. The false makes the deflection an absolute length rather
    // than one relative to edge size.
    BRepMesh_IncrementalMesh mesher(prototype.shape, deflection, false, angular_deflection,
                                    faces == FaceThreads::many);
    // Needs the finished triangulation: it computes the normals and makes them agree across smooth
    // edges. Without normals add_face would fall back to one fixed direction for the whole face.
    BRepLib::EnsureNormalConsistency(prototype.shape, 0.001, true);
}

std::string part_record(const Prototype& prototype, const MeshUse& use, std::uint32_t index) {
    Arrays arrays;
    const gp_Trsf placement = use.placement.Transformation();
    for (TopExp_Explorer face(prototype.shape, TopAbs_FACE); face.More(); face.Next())
        add_face(arrays, TopoDS::Face(face.Current()), placement, prototype.face_colors);
    add_edges(arrays, prototype.shape, placement);

    std::string payload;
    payload.reserve(20 + arrays.groups.size() * 24 +
                    (arrays.positions.size() * 2 + arrays.edges.size()) * 4 +
                    arrays.indices.size() * 4);
    // The counts are vertices, indices, edge points and groups. A flat square of two triangles
    // with four straight edges gives 4, 6, 8, 1. Normals need no count, as there is one for each
    // vertex.
    for (const std::size_t n : {arrays.positions.size() / 3, arrays.indices.size(),
                                arrays.edges.size() / 3, arrays.groups.size()})
        base::append_u32(payload, static_cast<std::uint32_t>(n));
    std::string out;
    base::append_u32(out, index);
    out += payload;
    for (const Group& group : arrays.groups) {
        base::append_u32(out, group.first);
        base::append_u32(out, group.count);
        // An uncoloured group still writes a colour, black, to keep its entry the same size; the
        // flag after it tells this from a face that really is black.
        const Rgb rgb = group.color.value_or(Rgb{0, 0, 0});
        append_array(out, std::vector<float>(rgb.begin(), rgb.end()));
        base::append_u32(out, group.color ? 1 : 0);
    }
    // The arrays carry no markers, so a reader finds them by the counts above and by this order.
    append_array(out, arrays.positions);
    append_array(out, arrays.normals);
    append_array(out, arrays.indices);
    append_array(out, arrays.edges);
    return base::mesh_record(base::MeshRecord::part, out);
}

}  // namespace kestrane::mesh
