// Builds STEP assemblies from the geometry kernel's primitives and booleans: products with named
// faces, assemblies with placed instances, written with a chosen length unit. Used by the
// example generator and by the CAD import tests, which need files whose every name, placement
// and touching face is known from their construction.
#pragma once

#include <TDF_Label.hxx>
#include <TDocStd_Document.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Dir.hxx>
#include <gp_Trsf.hxx>

#include <functional>
#include <string>
#include <vector>

class KELFeaStepBuilder {
 public:
  // iUnit is the unit the shapes are built in and the file's length unit: "MM", "M", "CM", "INCH".
  explicit KELFeaStepBuilder(std::string iUnit = "MM");
  ~KELFeaStepBuilder();
  KELFeaStepBuilder(const KELFeaStepBuilder&) = delete;
  KELFeaStepBuilder& operator=(const KELFeaStepBuilder&) = delete;

  // A product holding iShape; it stays a free shape of the file until placed in an assembly.
  TDF_Label Product(const TopoDS_Shape& iShape, const std::string& iName);
  // An empty assembly product.
  TDF_Label Assembly(const std::string& iName);
  // An instance of iProduct (a part or an assembly) in iAssembly.
  TDF_Label Place(const TDF_Label& iAssembly, const TDF_Label& iProduct,
                  const gp_Trsf& iPlace = gp_Trsf());
  // Gives the faces of iProduct the names iName answers (an empty answer leaves a face unnamed).
  void NameFaces(const TDF_Label& iProduct,
                 const std::function<std::string(const TopoDS_Face&)>& iName);
  // Gives a sub-shape (a face or a solid) of iProduct a name.
  void NameSubShape(const TDF_Label& iProduct, const TopoDS_Shape& iSubShape,
                    const std::string& iName);

  // Writes the file in the given schema ("AP203", "AP214IS", "AP242DIS"); false with the reason
  // in oError. Prints nothing.
  bool Write(const std::string& iPath, std::string* oError = nullptr,
             const std::string& iSchema = "AP214IS");

  const Handle(TDocStd_Document) & Document() const { return document_; }
  const Handle(XCAFDoc_ShapeTool) & Shapes() const { return shapes_; }

 private:
  std::string unit_;
  Handle(TDocStd_Document) document_;
  Handle(XCAFDoc_ShapeTool) shapes_;
};

// Whether iFace is planar with the outward normal iOutward, in the plane n . p = iOffset.
bool KELFeaIsPlane(const TopoDS_Face& iFace, const gp_Dir& iOutward, double iOffset);
// Whether iFace lies on a cylinder of radius iRadius whose axis runs along z.
bool KELFeaIsCylinder(const TopoDS_Face& iFace, double iRadius);

struct KELFeaHole {
  double x = 0.0;
  double y = 0.0;
  double diameter = 0.0;
};
// A plate [0, length] x [0, width] x [0, thickness] with through holes along z.
TopoDS_Shape KELFeaPlate(double iLength, double iWidth, double iThickness,
                         const std::vector<KELFeaHole>& iHoles);
// A bolt along z: its head from z = 0 up to iHeadHeight, its shank from z = 0 down to
// -iShankLength.
TopoDS_Shape KELFeaBolt(double iShankDiameter, double iShankLength, double iHeadDiameter,
                        double iHeadHeight);
// A round nut along z: its bearing face at z = 0, its body down to -iThickness.
TopoDS_Shape KELFeaNut(double iBore, double iOuterDiameter, double iThickness);
