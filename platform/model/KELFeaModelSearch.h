// What the contact search reads from the product: surface meshes, and for tests a scripted list
// of candidates that the engine returns as it stands.
#pragma once

#include <cstdint>
#include <vector>

#include "KELFeaModelBase.h"

ZUM_DECLARE_IID(KELIFeaSurfaceMesh)
ZUM_DECLARE_IID(KELIFeaCandidateScript)

// A triangle mesh in model units: vertices as x, y, z triples, triangles as three 0-based
// vertex indices each, counter-clockwise seen from outside the part (outward normals).
struct KELFeaTriangleMesh {
  std::vector<double> vertices;
  std::vector<int32_t> triangles;
  int VertexCount() const { return static_cast<int>(vertices.size() / 3); }
  int TriangleCount() const { return static_cast<int>(triangles.size() / 3); }
  // Whole coordinate triples, all of them finite, and whole index triples that each name a
  // vertex of the mesh (an empty mesh is well formed).
  KELFEA_PLATFORM_EXPORT bool IsWellFormed() const;
};

// The mesh of a surface of a part (answered by KELIFeaSurface objects).
class KELFEA_PLATFORM_EXPORT KELIFeaSurfaceMesh : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaSurfaceMesh)
 public:
  virtual HRESULT GetMesh(KELFeaTriangleMesh& oMesh) = 0;
  virtual HRESULT SetMesh(const KELFeaTriangleMesh& iMesh) = 0;
};
ZUM_DECLARE_VAR(KELIFeaSurfaceMesh)

// One support of a scripted candidate: a path to an object, a null path entry, or a path whose
// object no longer exists (it designates nothing).
struct KELFeaScriptedSupport {
  enum class Kind { Object, NullPath, NoTarget };
  Kind kind = Kind::Object;
  ZUMBaseUnknown_var object;  // for Kind::Object
};

// A scripted candidate; `null` makes the engine hand out a null candidate at its index.
struct KELFeaScriptedCandidate {
  bool null = false;
  std::vector<KELFeaScriptedSupport> master;
  std::vector<KELFeaScriptedSupport> slave;
};

// Answered by the product: while a script is set, the contact search returns exactly its
// candidates instead of searching the geometry.
class KELFEA_PLATFORM_EXPORT KELIFeaCandidateScript : public ZUMBaseUnknown {
  ZUM_INTERFACE_IID(KELIFeaCandidateScript)
 public:
  virtual HRESULT GetCandidateScript(bool& oScripted,
                                     std::vector<KELFeaScriptedCandidate>& oCandidates) = 0;
  virtual HRESULT SetCandidateScript(const std::vector<KELFeaScriptedCandidate>& iCandidates) = 0;
  virtual HRESULT ClearCandidateScript() = 0;
};
ZUM_DECLARE_VAR(KELIFeaCandidateScript)
