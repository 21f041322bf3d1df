/*
 * Turns OBJ texts into the parts of one collision mesh and saves it. ColMeshToolBuild takes the
 * sources in order: ColMeshToolReadObj resolves the faces into a flat list of corners, three per
 * triangle, a generator collects these triangles, and the part it builds is handed to the mesh
 * under the source's slot. The mesh is saved only after all sources are in, so a bad source leaves
 * outPath untouched.
 */
#include "tools/colmesh/colmesh_tool.h"

#include "engine/qvt/geom/colmesh.h"
#include "engine/qvt/geom/colmesh_builder.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// One face index: "i", "i/t", "i//n" or "i/t/n"; negative counts back.
bool ColMeshToolIndex(const std::string& word, std::size_t positions, std::size_t& index) {
    const std::string head = word.substr(0, word.find('/'));
    if (head.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(head.c_str(), &end, 10);
    // Zero is refused because OBJ counts from 1; a word such as "3x" fails because the number must
    // end where the head does.
    if (errno != 0 || end == nullptr || *end != 0 || value == 0) return false;
    // With 8 positions, 8 and -1 both give 7, while 9 and -9 give 8 and -1, which the range test
    // refuses.
    const long long resolved = value > 0 ? value - 1 : static_cast<long long>(positions) + value;
    if (resolved < 0 || resolved >= static_cast<long long>(positions)) return false;
    index = static_cast<std::size_t>(resolved);
    return true;
}

}  // namespace

bool ColMeshToolReadObj(const std::string& objText, std::vector<Vec4_t>& corners, std::string& error) {
    std::vector<Vec4_t> positions;
    std::istringstream lines(objText);
    std::string line;
    // Counts skipped and blank lines too, so messages name the line as an editor shows it.
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        if (key == "v") {
            Vec4_t p{0.0f, 0.0f, 0.0f, 1.0f};
            if (!(words >> p.x >> p.y >> p.z)) {
                error = "line " + std::to_string(number) + ": a position needs three numbers";
                return false;
            }
            positions.push_back(p);
        } else if (key == "f") {
            std::vector<std::size_t> face;
            std::string word;
            while (words >> word) {
                std::size_t index = 0;
                // Only the positions read so far count, so a face must stand below the positions
                // it uses.
                if (!ColMeshToolIndex(word, positions.size(), index)) {
                    error = "line " + std::to_string(number) + ": '" + word + "' names no position";
                    return false;
                }
                face.push_back(index);
            }
            if (face.size() < 3) {
                error = "line " + std::to_string(number) + ": a face needs three corners";
                return false;
            }
            // Corners a b c d give the triangles a b c and a c d; n corners give n - 2 triangles.
            for (std::size_t k = 1; k + 1 < face.size(); ++k)
                for (const std::size_t i : {face[0], face[k], face[k + 1]}) corners.push_back(positions[i]);
        }
    }
    return true;
}

bool ColMeshToolBuild(const std::vector<ColMeshToolSource_t>& sources, const std::string& outPath, std::string& error) {
    ColMesh_t* mesh = ColMeshLoad(nullptr);
    // Failing returns go through here so that the mesh reference is given back.
    auto fail = [&](const std::string& text) {
        error = text;
        mesh->ReleaseRef();
        return false;
    };
    for (const ColMeshToolSource_t& source : sources) {
        // Must come first, because the slot indexes mesh->parts next.
        if (source.slot < 0 || source.slot >= kColMeshSlots)
            return fail(source.name + ": slot " + std::to_string(source.slot) + " (0 to 6)");
        if (mesh->parts[source.slot] != nullptr)
            return fail(source.name + ": slot " + std::to_string(source.slot) + " has a part already");
        std::vector<Vec4_t> corners;
        std::string objError;
        if (!ColMeshToolReadObj(source.objText, corners, objError)) return fail(source.name + ": " + objError);
        ColMeshGenerator_c generator;
        for (std::size_t i = 0; i + 2 < corners.size(); i += 3)
            generator.AddTriangle(corners[i], corners[i + 1], corners[i + 2]);
        if (generator.TooManyVertices())
            return fail(source.name + ": more than " + std::to_string(kColMeshMaxVertices) + " distinct vertices");
        if (generator.TriangleCount() == 0) return fail(source.name + ": no triangles");
        ColMeshPart_t* part = generator.Build();
        if (part == nullptr)
            return fail(source.name + ": " + std::to_string(generator.TriangleCount()) + " triangles (at most " +
                        std::to_string(kColMeshMaxTriangles) + " in a mesh)");
        // The mesh holds the part only when it takes it; a refused part is still ours to free.
        if (!ColMeshAdoptPart(mesh, source.slot, part)) {
            ColMeshBuiltPartFree(part);
            return fail(source.name + ": the mesh would hold more than " + std::to_string(kColMeshMaxTriangles) +
                        " triangles");
        }
    }
    if (!ColMeshSave(mesh, outPath.c_str())) return fail("cannot write '" + outPath + "'");
    mesh->ReleaseRef();
    return true;
}
