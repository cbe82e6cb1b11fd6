/*
 * Keeps an XCAF document in which shapes become labelled products, assemblies hold located
 * references to them, and names are attached to labels of products and faces. A product must exist
 * before its faces are named or it is placed, and Write transfers the document as it stands at
 * that moment. The unit given at construction sets both the document's length unit and the file's.
 * The free functions build the primitives and recognise faces by their geometry, which lets
 * callers name faces without relying on the order booleans leave them in.
 */
#include "KELFeaStepBuilder.h"

#include <APIHeaderSection_MakeHeader.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <STEPCAFControl_Controller.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Writer.hxx>
#include <StepData_StepModel.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <gp_Ax2.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Pln.hxx>

#include <cmath>
#include <map>
#include <stdexcept>

namespace {

// Names are read as UTF-8; without the multi-byte flag, each byte of a non-ASCII name would become
// a character of its own.
void SetName(const TDF_Label& iLabel, const std::string& iName) {
  TDataStd_Name::Set(iLabel, TCollection_ExtendedString(iName.c_str(), /*isMultiByte=*/true));
}

// The keys are matched exactly, so "mm" throws just as an unknown unit does.
double MetresPer(const std::string& iUnit) {
  static const std::map<std::string, double> kUnits = {
      {"MM", 0.001}, {"CM", 0.01}, {"M", 1.0}, {"INCH", 0.0254}, {"FT", 0.3048}};
  const auto it = kUnits.find(iUnit);
  if (it == kUnits.end()) {
    throw std::invalid_argument("unknown STEP unit " + iUnit);
  }
  return it->second;
}

// The base disc is centred at the given point and the body grows towards +z, so callers pass the
// lowest z.
TopoDS_Shape Cylinder(double iX, double iY, double iZ, double iDiameter, double iHeight) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(iX, iY, iZ), gp::DZ()), iDiameter / 2.0, iHeight)
      .Shape();
}

}  // namespace

KELFeaStepBuilder::KELFeaStepBuilder(std::string iUnit) : unit_(std::move(iUnit)) {
  Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
  application->NewDocument("MDTV-XCAF", document_);
  XCAFDoc_DocumentTool::SetLengthUnit(document_, MetresPer(unit_));
  shapes_ = XCAFDoc_DocumentTool::ShapeTool(document_->Main());
}

// The application is shared by the whole process and keeps track of open documents, so the
// document is closed explicitly rather than just dropping the handle.
KELFeaStepBuilder::~KELFeaStepBuilder() {
  if (!document_.IsNull() && document_->IsOpened()) {
    XCAFApp_Application::GetApplication()->Close(document_);
  }
}

TDF_Label KELFeaStepBuilder::Product(const TopoDS_Shape& iShape, const std::string& iName) {
  // With makeAssembly off, a compound stays one part instead of being split into components.
  const TDF_Label label = shapes_->AddShape(iShape, /*makeAssembly=*/Standard_False);
  SetName(label, iName);
  return label;
}

TDF_Label KELFeaStepBuilder::Assembly(const std::string& iName) {
  const TDF_Label label = shapes_->NewShape();
  SetName(label, iName);
  return label;
}

TDF_Label KELFeaStepBuilder::Place(const TDF_Label& iAssembly, const TDF_Label& iProduct,
                                   const gp_Trsf& iPlace) {
  const TDF_Label component = shapes_->AddComponent(iAssembly, iProduct, TopLoc_Location(iPlace));
  // An assembly's own shape is a compound of its components and has to be rebuilt after one is
  // added.
  shapes_->UpdateAssemblies();
  return component;
}

void KELFeaStepBuilder::NameFaces(const TDF_Label& iProduct,
                                  const std::function<std::string(const TopoDS_Face&)>& iName) {
  TopTools_IndexedMapOfShape faces;
  // The map holds a face once even if it is reached by several paths, and its indices start at 1.
  TopExp::MapShapes(XCAFDoc_ShapeTool::GetShape(iProduct), TopAbs_FACE, faces);
  for (int i = 1; i <= faces.Extent(); ++i) {
    const std::string name = iName(TopoDS::Face(faces(i)));
    if (!name.empty()) {
      NameSubShape(iProduct, faces(i), name);
    }
  }
}

void KELFeaStepBuilder::NameSubShape(const TDF_Label& iProduct, const TopoDS_Shape& iSubShape,
                                     const std::string& iName) {
  const TDF_Label sub = shapes_->AddSubShape(iProduct, iSubShape);
  // A null label means the shape was not found within the product, for example a face taken from
  // another solid.
  if (sub.IsNull()) {
    throw std::invalid_argument("not a sub-shape of the product: " + iName);
  }
  SetName(sub, iName);
}

bool KELFeaStepBuilder::Write(const std::string& iPath, std::string* oError,
                              const std::string& iSchema) {
  const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
  // A copy, since the next line empties the messenger's own list; its handles keep the printers
  // alive until they are added back.
  const Message_SequenceOfPrinters printers = messenger->Printers();
  messenger->ChangePrinters().Clear();
  bool ok = false;
  {
    // The writer takes its settings when it is made: they must exist (Init) and be set before.
    // The document's length unit and the file's are the same, so coordinates go out as they are.
    STEPCAFControl_Controller::Init();
    Interface_Static::SetCVal("write.step.schema", iSchema.c_str());
    Interface_Static::SetCVal("write.step.unit", unit_.c_str());
    Interface_Static::SetIVal("write.stepcaf.subshapes.name", 1);
    STEPCAFControl_Writer writer;
    writer.SetNameMode(Standard_True);
    // If the transfer fails, ok stays false and no file is written, but the printers are still
    // restored below.
    if (writer.Transfer(document_, STEPControl_AsIs)) {
      // A fixed header, so that the same construction gives the same file.
      APIHeaderSection_MakeHeader header(writer.ChangeWriter().Model());
      header.SetTimeStamp(new TCollection_HAsciiString("2024-01-01T00:00:00"));
      header.SetOriginatingSystem(new TCollection_HAsciiString("kelfea make-bolted-joint-step"));
      header.SetAuthorValue(1, new TCollection_HAsciiString(""));
      header.SetOrganizationValue(1, new TCollection_HAsciiString(""));
      ok = writer.Write(iPath.c_str()) == IFSelect_RetDone;
    }
  }
  for (Message_SequenceOfPrinters::Iterator it(printers); it.More(); it.Next()) {
    messenger->AddPrinter(it.Value());
  }
  if (!ok && oError) {
    *oError = "cannot write " + iPath;
  }
  return ok;
}

bool KELFeaIsPlane(const TopoDS_Face& iFace, const gp_Dir& iOutward, double iOffset) {
  BRepAdaptor_Surface surface(iFace);
  if (surface.GetType() != GeomAbs_Plane) {
    return false;
  }
  const gp_Pln plane = surface.Plane();
  gp_Dir normal = plane.Axis().Direction();
  // The plane's axis ignores the face's orientation; on a reversed face the material lies on the
  // other side, so the normal is flipped to point outward.
  if (iFace.Orientation() == TopAbs_REVERSED) {
    normal.Reverse();
  }
  if (!normal.IsEqual(iOutward, 1e-9)) {
    return false;
  }
  const gp_XYZ p = plane.Location().XYZ();
  // The offset is measured along the outward normal: a downward-facing face at z = 5 has offset
  // -5. The tolerance is 1e-9 up to an offset of 1 and grows with it beyond, to 1e-8 at 10.
  return std::abs(p.Dot(iOutward.XYZ()) - iOffset) < 1e-9 * std::max(1.0, std::abs(iOffset));
}

bool KELFeaIsCylinder(const TopoDS_Face& iFace, double iRadius) {
  BRepAdaptor_Surface surface(iFace);
  if (surface.GetType() != GeomAbs_Cylinder) {
    return false;
  }
  const gp_Cylinder cylinder = surface.Cylinder();
  // Parallel also accepts an axis along -z. Position and side are not tested, so a bore and a
  // shank of equal radius both match.
  return cylinder.Axis().Direction().IsParallel(gp::DZ(), 1e-9) &&
         std::abs(cylinder.Radius() - iRadius) < 1e-9 * std::max(1.0, iRadius);
}

TopoDS_Shape KELFeaPlate(double iLength, double iWidth, double iThickness,
                         const std::vector<KELFeaHole>& iHoles) {
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(iLength, iWidth, iThickness).Shape();
  for (const KELFeaHole& hole : iHoles) {
    // Longer than the plate on both sides, so that no face of the tool lies on one of the plate.
    const TopoDS_Shape tool =
        Cylinder(hole.x, hole.y, -iThickness, hole.diameter, 3.0 * iThickness);
    // Each cut works on the result of the one before; without holes the plain box is returned.
    plate = BRepAlgoAPI_Cut(plate, tool).Shape();
  }
  return plate;
}

TopoDS_Shape KELFeaBolt(double iShankDiameter, double iShankLength, double iHeadDiameter,
                        double iHeadHeight) {
  const TopoDS_Shape head = Cylinder(0.0, 0.0, 0.0, iHeadDiameter, iHeadHeight);
  const TopoDS_Shape shank = Cylinder(0.0, 0.0, -iShankLength, iShankDiameter, iShankLength);
  // Head and shank meet in the disc at z = 0. The fuse removes it inside the shank and leaves a
  // ring as the head's underside, from radius 6 to 9 for diameters 12 and 18.
  return BRepAlgoAPI_Fuse(head, shank).Shape();
}

TopoDS_Shape KELFeaNut(double iBore, double iOuterDiameter, double iThickness) {
  const TopoDS_Shape body = Cylinder(0.0, 0.0, -iThickness, iOuterDiameter, iThickness);
  // The tool overshoots the body by one thickness at both ends: for a 10 mm nut it runs from -20
  // to 10.
  const TopoDS_Shape bore = Cylinder(0.0, 0.0, -2.0 * iThickness, iBore, 3.0 * iThickness);
  return BRepAlgoAPI_Cut(body, bore).Shape();
}
