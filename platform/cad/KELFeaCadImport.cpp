// STEP import through the geometry kernel: the file is read with its assembly structure and
// names into a document, every distinct solid is meshed once (all of them together, in
// parallel), and each solid of the flattened assembly becomes a part whose faces' triangles are
// copied out with the placement and the unit applied.
#include "KELFeaCadImport.h"

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <TopoDS_Edge.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <gp_Trsf.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
#include <Interface_InterfaceModel.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>
#include <Poly_Triangulation.hxx>
#include <Resource_Unicode.hxx>
#include <Standard_Failure.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <StepData_StepModel.hxx>
#include <StepBasic_ConversionBasedUnit.hxx>
#include <StepBasic_MeasureWithUnit.hxx>
#include <StepBasic_SiUnit.hxx>
#include <StepBasic_Unit.hxx>
#include <StepBasic_ConversionBasedUnitAndLengthUnit.hxx>
#include <StepBasic_NamedUnit.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepBasic_SiUnitAndLengthUnit.hxx>
#include <StepRepr_RepresentationItem.hxx>
#include <StepShape_Face.hxx>
#include <StepShape_ManifoldSolidBrep.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <Transfer_Binder.hxx>
#include <Transfer_TransientProcess.hxx>
#include <TransferBRep.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSControl_TransferReader.hxx>
#include <OSD_Parallel.hxx>
#include <XSControl_WorkSession.hxx>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "KELFeaCadKernel.h"
#include "KELFeaCadSolid.h"
#include "KELFeaModelSearch.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point iStart) {
  return std::chrono::duration<double>(Clock::now() - iStart).count();
}

// Keeps the kernel's failure messages instead of printing them.
class CollectingPrinter : public Message_Printer {
 public:
  std::vector<std::string> Failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 protected:
  void send(const TCollection_AsciiString& iText, const Message_Gravity iGravity) const override {
    if (iGravity < Message_Fail) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The first ones say what went wrong; a damaged file can make the kernel say it thousands of
    // times.
    if (failures_.size() < 16) {
      failures_.emplace_back(iText.ToCString());
    }
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> failures_;
};

// For the lifetime of the object the default messenger prints nothing: its printers are set
// aside and a collecting one takes their place.
class QuietKernel {
 public:
  QuietKernel() : printer_(new CollectingPrinter) {
    const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
    saved_ = messenger->Printers();
    messenger->ChangePrinters().Clear();
    messenger->AddPrinter(printer_);
  }
  ~QuietKernel() {
    const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
    messenger->ChangePrinters().Clear();
    for (Message_SequenceOfPrinters::Iterator it(saved_); it.More(); it.Next()) {
      messenger->AddPrinter(it.Value());
    }
  }
  QuietKernel(const QuietKernel&) = delete;
  QuietKernel& operator=(const QuietKernel&) = delete;

  std::vector<std::string> Failures() const { return printer_->Failures(); }

 private:
  Handle(CollectingPrinter) printer_;
  Message_SequenceOfPrinters saved_;
};

// Hands the kernel's progress on to the caller's callback.
class ProgressForward : public Message_ProgressIndicator {
 public:
  explicit ProgressForward(const std::function<void(double)>& iCallback) : callback_(iCallback) {}

 protected:
  void Show(const Message_ProgressScope&, const Standard_Boolean) override {
    if (callback_) {
      callback_(GetPosition());
    }
  }

 private:
  const std::function<void(double)>& callback_;
};

std::string Number(double iValue) {
  std::ostringstream out;
  out << std::setprecision(6) << iValue;
  return out.str();
}

HRESULT Fail(std::string* oError, const std::string& iWhy, HRESULT iCode = E_FAIL) {
  if (oError) {
    *oError = iWhy;
  }
  return iCode;
}

std::string Utf8(const TCollection_ExtendedString& iText) {
  std::string out(static_cast<size_t>(iText.LengthOfCString()) + 1, '\0');
  Standard_PCharacter buffer = out.data();
  iText.ToUTF8CString(buffer);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A name as the model keeps it: control characters and runs of white space as one space, none
// at either end. "NONE", which exporters write where there is no name, counts as none.
std::string CleanName(const std::string& iName) {
  std::string out;
  bool space = false;
  for (const char c : iName) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      space = !out.empty();
      continue;
    }
    if (space) {
      out += ' ';
      space = false;
    }
    out += c;
  }
  return out == "NONE" ? std::string() : out;
}

std::string LabelName(const TDF_Label& iLabel) {
  Handle(TDataStd_Name) name;
  if (!iLabel.FindAttribute(TDataStd_Name::GetID(), name)) {
    return {};
  }
  return CleanName(Utf8(name->Get()));
}

// The first and last bytes of the file tell a STEP file from anything else and a whole one from
// a truncated one, before the kernel's parser sees it: its own words would name a line, not what
// is wrong with the file.
HRESULT CheckFile(const std::string& iPath, std::string* oError) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(iPath, ec);
  if (ec) {
    return Fail(oError, iPath + ": cannot read the file: " + ec.message());
  }
  if (std::filesystem::is_directory(status)) {
    return Fail(oError, iPath + ": cannot read the file: it is a directory");
  }
  std::ifstream in(iPath, std::ios::binary);
  if (!in) {
    return Fail(oError, iPath + ": cannot read the file: " + std::strerror(errno));
  }
  std::string head(256, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (head.empty()) {
    return Fail(oError, iPath + ": the file is empty");
  }
  size_t start = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < head.size() && std::isspace(static_cast<unsigned char>(head[start]))) {
    ++start;
  }
  static const std::string kBegin = "ISO-10303-21;";
  if (head.compare(start, kBegin.size(), kBegin) != 0) {
    return Fail(oError, iPath + ": not a STEP file (it does not begin with ISO-10303-21;)");
  }
  // The end keyword may be followed by a comment or padding; a few kilobytes cover that.
  in.clear();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff tailSize = std::min<std::streamoff>(size, 4096);
  std::string tail(static_cast<size_t>(tailSize), '\0');
  in.seekg(size - tailSize);
  in.read(tail.data(), tailSize);
  if (!in || tail.find("END-ISO-10303-21;") == std::string::npos) {
    return Fail(oError,
                iPath + ": the STEP file is truncated (it does not end with END-ISO-10303-21;)");
  }
  return S_OK;
}

// The kernel's parse failure without its own framing ("Undefined Parsing: Line 7: ...").
std::string ParseDetail(const std::vector<std::string>& iFailures) {
  for (std::string text : iFailures) {
    static const std::string kPrefix = "Undefined Parsing: ";
    const size_t at = text.find(kPrefix);
    if (at != std::string::npos) {
      text.erase(0, at + kPrefix.size());
    }
    std::string clean = CleanName(text);
    while (!clean.empty() && (clean.back() == '*' || clean.back() == ' ')) {
      clean.pop_back();
    }
    if (!clean.empty()) {
      return KELFeaCadKernelWords(clean);
    }
  }
  return {};
}

// The first failure of the reader's check of the file's form (entity types, references), as
// "PATH:LINE: #ID: words"; S_OK when there is none.
HRESULT CheckedForm(const std::string& iPath, const STEPControl_Reader& iReader,
                    const Interface_CheckIterator& iChecks, const KELFeaCadKernelJob& iJob,
                    std::string* oError) {
  const Handle(XSControl_WorkSession) session = iReader.WS();
  if (session.IsNull() || session->Model().IsNull()) {
    return S_OK;
  }
  const Handle(StepData_StepModel) model = Handle(StepData_StepModel)::DownCast(session->Model());
  if (model.IsNull()) {
    return S_OK;
  }
  const Interface_CheckIterator& checks = iChecks;
  for (checks.Start(); checks.More(); checks.Next()) {
    const Handle(Interface_Check)& check = checks.Value();
    if (check.IsNull()) {
      continue;
    }
    // Only failed references: other complaints of the check (an enumeration it does not know,
    // say) are as old as the reader, and files that carry them import.
    std::string failure;
    for (int i = 1; i <= check->NbFails() && failure.empty(); ++i) {
      const std::string text = check->CFail(i);
      if (text.find("illegal type") != std::string::npos ||
          text.find("nresolved") != std::string::npos) {
        failure = text;
      }
    }
    if (failure.empty()) {
      continue;
    }
    const int number = checks.Number();
    std::string where = iPath;
    std::string entity;
    if (number > 0 && number <= model->NbEntities()) {
      const long long id = model->IdentLabel(model->Value(number));
      const int line = iJob.lines != nullptr ? iJob.lines->Line(id) : 0;
      where += line > 0 ? ":" + std::to_string(line) : "";
      entity = "#" + std::to_string(id) + ": ";
    }
    // "Parameter n0.2 (pnt) : Entity has illegal type", in the import's words.
    static const std::regex kIllegal(
        R"(Parameter n\S*?(\d+) \(([^)]*)\) : Entity has illegal type)");
    std::smatch match;
    if (std::regex_search(failure, match, kIllegal)) {
      return Fail(oError, where + ": " + entity + "parameter " + match[1].str() + " (" +
                              match[2].str() + ") refers to no entity of a type it can take");
    }
    return Fail(oError, where + ": " + entity + KELFeaCadKernelWords(failure));
  }
  return S_OK;
}

// "#ID (line N)" of an entity of the model, "#ID" when its line is not known.
std::string EntityAt(const Handle(StepData_StepModel) & iModel,
                     const Handle(Standard_Transient) & iEntity, const KELFeaCadKernelJob& iJob) {
  const long long id = iModel->IdentLabel(iEntity);
  const int line = iJob.lines != nullptr ? iJob.lines->Line(id) : 0;
  return "#" + std::to_string(id) + (line > 0 ? " (line " + std::to_string(line) + ")" : "");
}

// Every entity a check list calls faulty, one warning each with the check's first words: what
// the reader or the transfer passed over with a complaint is not silently gone.
void FaultyEntities(const Handle(StepData_StepModel) & iModel,
                    const Interface_CheckIterator& iChecks, const KELFeaCadKernelJob& iJob,
                    std::vector<std::string>& ioWarnings) {
  for (iChecks.Start(); iChecks.More(); iChecks.Next()) {
    const Handle(Interface_Check)& check = iChecks.Value();
    if (check.IsNull() || check->NbFails() == 0) {
      continue;
    }
    Handle(Standard_Transient) entity = check->Entity();
    const int number = iChecks.Number();
    if (entity.IsNull() && number > 0 && number <= iModel->NbEntities()) {
      entity = iModel->Value(number);
    }
    const std::string where = entity.IsNull() || iModel->Number(entity) == 0
                                  ? "an entity"
                                  : EntityAt(iModel, entity, iJob);
    const std::string text = KELFeaCadKernelWords(check->CFail(1));
    ioWarnings.push_back(where + " is faulty: " + text);
  }
}

// A conversion that leads back to a unit it came from: the walk stops at a depth no file needs.
constexpr const char* kEndless = "its conversions go round in a circle";

// Why the reader cannot know the length of iUnit; empty when it can. The kernel's own
// computation takes the SI prefix alone and lets a factor whose unit is no length pass, so a
// gram, an enumeration it could not read or a conversion to radians would come in as metres or
// millimetres without a word.
std::string UnknownLength(const Handle(StepBasic_NamedUnit) & iUnit,
                          const std::set<Handle(Standard_Transient)>& iFaulty, int iDepth) {
  if (iUnit.IsNull()) {
    return "no unit";  // only below a conversion, whose words say it
  }
  if (iFaulty.count(iUnit) != 0) {
    return "the reader could not read it";
  }
  const Handle(StepBasic_SiUnit) si = Handle(StepBasic_SiUnit)::DownCast(iUnit);
  if (!si.IsNull()) {
    return si->Name() == StepBasic_sunMetre ? "" : "an SI unit other than the metre";
  }
  const Handle(StepBasic_ConversionBasedUnit) converted =
      Handle(StepBasic_ConversionBasedUnit)::DownCast(iUnit);
  if (converted.IsNull()) {
    return "no length unit";  // only below a conversion, whose words say it
  }
  const Handle(StepBasic_MeasureWithUnit) factor = converted->ConversionFactor();
  if (factor.IsNull() || !std::isfinite(factor->ValueComponent()) ||
      !(factor->ValueComponent() > 0.0)) {
    return "its conversion factor is no positive number";
  }
  if (iDepth > 8) {
    return kEndless;
  }
  const std::string below = UnknownLength(factor->UnitComponent().NamedUnit(), iFaulty, iDepth + 1);
  return below.empty() || below == kEndless ? below : "its conversion factor is in no length unit";
}

// The file's length units, each of which the reader must know: one it does not know it would
// take as metres or millimetres, a factor of a thousand or more with no word.
HRESULT CheckedUnits(const std::string& iPath, const STEPControl_Reader& iReader,
                     const Interface_CheckIterator& iChecks, const KELFeaCadKernelJob& iJob,
                     std::string* oError) {
  const Handle(StepData_StepModel) model = Handle(StepData_StepModel)::DownCast(iReader.Model());
  if (model.IsNull() || iReader.WS().IsNull()) {
    return S_OK;
  }
  std::set<Handle(Standard_Transient)> faulty;
  const Interface_CheckIterator& checks = iChecks;
  for (checks.Start(); checks.More(); checks.Next()) {
    const int number = checks.Number();
    if (!checks.Value().IsNull() && checks.Value()->NbFails() > 0 && number > 0 &&
        number <= model->NbEntities()) {
      faulty.insert(model->Value(number));
    }
  }
  // Every length unit of the file, wherever it is used: the contexts that assign them come as
  // complex entities of several kinds.
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const Handle(StepBasic_NamedUnit) unit = Handle(StepBasic_NamedUnit)::DownCast(model->Value(i));
    if (unit.IsNull() ||
        !(unit->IsKind(STANDARD_TYPE(StepBasic_SiUnitAndLengthUnit)) ||
          unit->IsKind(STANDARD_TYPE(StepBasic_ConversionBasedUnitAndLengthUnit)))) {
      continue;
    }
    const std::string why = UnknownLength(unit, faulty, 0);
    if (why.empty()) {
      continue;
    }
    const long long id = model->IdentLabel(unit);
    const int line = iJob.lines != nullptr ? iJob.lines->Line(id) : 0;
    return Fail(oError, iPath + (line > 0 ? ":" + std::to_string(line) : "") + ": #" +
                            std::to_string(id) + ": a length unit the reader does not know (" +
                            why + ")");
  }
  return S_OK;
}

// A solid of the assembly as the file defines it once; every instance shares its mesh.
struct Prototype {
  TopoDS_Shape solid;  // in the product's coordinates
  TopTools_IndexedMapOfShape faces;
  std::vector<std::string> faceNames;  // by face index from 0, unique within the solid
};

// An occurrence of a product in the flattened assembly.
struct Instance {
  const void* product = nullptr;  // identity of the product, to tell instances of one apart
  std::vector<std::string> path;  // names of the assemblies above it, from the top
  std::string base;               // the product's name
  std::string name;               // the instance's name, unique
};

// A solid of the flattened assembly.
struct Leaf {
  size_t prototype = 0;
  size_t instance = 0;
  TopLoc_Location place;  // of the product in the assembly
  std::string solid;      // "/" and the solid's name for a product of several solids
  std::string name;       // the part's name, unique
};

constexpr size_t kMaxDepth = 256;

// Names the file gives to faces and solids, by the kernel's shape they became.
using ShapeNames = std::unordered_map<const void*, std::string>;

// Every face and solid entity of the file that has a name and became a shape, in one pass over
// what the transfer mapped (asking shape by shape would scan it for each).
ShapeNames ReadShapeNames(const STEPControl_Reader& iReader) {
  ShapeNames names;
  const Handle(XSControl_WorkSession) session = iReader.WS();
  if (session.IsNull() || session->TransferReader().IsNull()) {
    return names;
  }
  const Handle(Transfer_TransientProcess) process = session->TransferReader()->TransientProcess();
  const Handle(StepData_StepModel) model = Handle(StepData_StepModel)::DownCast(iReader.Model());
  if (process.IsNull() || model.IsNull()) {
    return names;
  }
  for (int i = 1; i <= process->NbMapped(); ++i) {
    const Handle(StepRepr_RepresentationItem) item =
        Handle(StepRepr_RepresentationItem)::DownCast(process->Mapped(i));
    if (item.IsNull() || item->Name().IsNull() || item->Name()->Length() == 0) {
      continue;
    }
    if (!item->IsKind(STANDARD_TYPE(StepShape_Face)) &&
        !item->IsKind(STANDARD_TYPE(StepShape_ManifoldSolidBrep))) {
      continue;
    }
    const TopoDS_Shape shape = TransferBRep::ShapeResult(process->MapItem(i));
    if (shape.IsNull() || (shape.ShapeType() != TopAbs_FACE && shape.ShapeType() != TopAbs_SOLID)) {
      continue;
    }
    TCollection_ExtendedString text;
    Resource_Unicode::ConvertFormatToUnicode(model->SourceCodePage(), item->Name()->ToCString(),
                                             text);
    const std::string name = CleanName(Utf8(text));
    if (!name.empty()) {
      names.emplace(shape.TShape().get(), name);
    }
  }
  return names;
}

// The shapes the transfer made of the file's products (PRODUCT_DEFINITION), by identity. Where a
// product's shape is tied to a B-rep and a wireframe representation too, the kernel makes the
// product an assembly of its representations, labelled with its own default names ("SOLID",
// "COMPOUND"): telling the file's products from such labels keeps the product's name.
using ProductShapes = std::set<const void*>;

ProductShapes ReadProductShapes(const STEPControl_Reader& iReader) {
  ProductShapes shapes;
  const Handle(XSControl_WorkSession) session = iReader.WS();
  if (session.IsNull() || session->TransferReader().IsNull()) {
    return shapes;
  }
  const Handle(Transfer_TransientProcess) process = session->TransferReader()->TransientProcess();
  if (process.IsNull()) {
    return shapes;
  }
  for (int i = 1; i <= process->NbMapped(); ++i) {
    if (process->Mapped(i).IsNull() ||
        !process->Mapped(i)->IsKind(STANDARD_TYPE(StepBasic_ProductDefinition))) {
      continue;
    }
    const TopoDS_Shape shape = TransferBRep::ShapeResult(process->MapItem(i));
    if (!shape.IsNull()) {
      shapes.insert(shape.TShape().get());
    }
  }
  return shapes;
}

class Flattener {
 public:
  Flattener(const ShapeNames& iNames, const ProductShapes& iProducts,
            std::vector<std::string>& ioWarnings)
      : names_(iNames), productShapes_(iProducts), warnings_(ioWarnings) {}

  bool Walk(const TDF_Label& iLabel, const TopLoc_Location& iPlace,
            std::vector<std::string>& ioPath) {
    if (ioPath.size() > kMaxDepth) {
      return false;
    }
    if (XCAFDoc_ShapeTool::IsAssembly(iLabel) && !OfRepresentations(iLabel)) {
      ioPath.push_back(LabelName(iLabel));
      TDF_LabelSequence components;
      XCAFDoc_ShapeTool::GetComponents(iLabel, components);
      for (TDF_LabelSequence::Iterator it(components); it.More(); it.Next()) {
        TDF_Label referred;
        if (!XCAFDoc_ShapeTool::GetReferredShape(it.Value(), referred)) {
          continue;
        }
        if (!Walk(referred, iPlace * XCAFDoc_ShapeTool::GetLocation(it.Value()), ioPath)) {
          return false;
        }
      }
      ioPath.pop_back();
      return true;
    }
    Product(iLabel, iPlace, ioPath);
    return true;
  }

  std::vector<Prototype> prototypes;
  std::vector<Instance> instances;
  std::vector<Leaf> leaves;

 private:
  // Whether iLabel stands for a product of the file: its shape is one the transfer made of a
  // product, or it is an assembly of such.
  bool IsProduct(const TDF_Label& iLabel, size_t iDepth) {
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(iLabel);
    if (!shape.IsNull() && productShapes_.count(shape.TShape().get()) != 0) {
      return true;
    }
    return XCAFDoc_ShapeTool::IsAssembly(iLabel) && !OfRepresentations(iLabel, iDepth);
  }
  // A product the kernel made an assembly of its own representations (a B-rep and a wireframe):
  // none of its components is a product. It is one product, of the solids it holds. With no
  // product shape known nothing is taken for one, nor beyond the depth the walk refuses (an
  // assembly that holds itself). Known once per label.
  bool OfRepresentations(const TDF_Label& iLabel, size_t iDepth = 0) {
    if (productShapes_.empty() || iDepth > kMaxDepth) {
      return false;
    }
    TCollection_AsciiString entry;
    TDF_Tool::Entry(iLabel, entry);
    const auto known = representations_.find(entry.ToCString());
    if (known != representations_.end()) {
      return known->second;
    }
    TDF_LabelSequence components;
    XCAFDoc_ShapeTool::GetComponents(iLabel, components);
    bool only = !components.IsEmpty();
    for (TDF_LabelSequence::Iterator it(components); it.More() && only; it.Next()) {
      TDF_Label referred;
      only = !(XCAFDoc_ShapeTool::GetReferredShape(it.Value(), referred) &&
               IsProduct(referred, iDepth + 1));
    }
    representations_.emplace(entry.ToCString(), only);
    return only;
  }

  struct ProductInfo {
    std::vector<size_t> prototypes;
    std::vector<std::string> solidNames;
  };

  void Product(const TDF_Label& iLabel, const TopLoc_Location& iPlace,
               const std::vector<std::string>& iPath) {
    TCollection_AsciiString entry;
    TDF_Tool::Entry(iLabel, entry);
    const std::string id = entry.ToCString();
    auto found = products_.find(id);
    if (found == products_.end()) {
      found = products_.emplace(id, Describe(iLabel)).first;
    }
    const ProductInfo& info = found->second;
    if (info.prototypes.empty()) {
      return;
    }
    Instance instance;
    instance.product = &found->second;
    instance.path = iPath;
    instance.base = LabelName(iLabel).empty() ? "Solid" : LabelName(iLabel);
    instances.push_back(std::move(instance));
    for (size_t k = 0; k < info.prototypes.size(); ++k) {
      Leaf leaf;
      leaf.prototype = info.prototypes[k];
      leaf.instance = instances.size() - 1;
      leaf.place = iPlace;
      leaf.solid = info.prototypes.size() == 1 ? "" : "/" + info.solidNames[k];
      leaves.push_back(std::move(leaf));
    }
  }

  ProductInfo Describe(const TDF_Label& iLabel) {
    ProductInfo info;
    const TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(iLabel);
    const std::string product = LabelName(iLabel).empty() ? "Solid" : LabelName(iLabel);
    if (shape.IsNull()) {
      warnings_.push_back("part " + product + " left out: it has no shape");
      return info;
    }
    TopTools_IndexedMapOfShape solids;
    TopExp::MapShapes(shape, TopAbs_SOLID, solids);
    std::set<const void*> solidFaces;
    for (int i = 1; i <= solids.Extent(); ++i) {
      Prototype prototype;
      prototype.solid = solids(i);
      TopExp::MapShapes(prototype.solid, TopAbs_FACE, prototype.faces);
      std::vector<std::string> faceNames;
      for (int f = 1; f <= prototype.faces.Extent(); ++f) {
        solidFaces.insert(prototype.faces(f).TShape().get());
        const auto name = names_.find(prototype.faces(f).TShape().get());
        faceNames.push_back(name != names_.end() ? name->second : "Face " + std::to_string(f));
      }
      prototype.faceNames = Unique(faceNames);
      const auto solidName = names_.find(prototype.solid.TShape().get());
      info.solidNames.push_back(solidName != names_.end() ? solidName->second
                                                          : "Solid " + std::to_string(i));
      info.prototypes.push_back(prototypes.size());
      prototypes.push_back(std::move(prototype));
    }
    info.solidNames = Unique(info.solidNames);
    TopTools_IndexedMapOfShape allFaces;
    TopExp::MapShapes(shape, TopAbs_FACE, allFaces);
    int loose = 0;
    for (int f = 1; f <= allFaces.Extent(); ++f) {
      loose += solidFaces.count(allFaces(f).TShape().get()) == 0 ? 1 : 0;
    }
    if (info.prototypes.empty() && allFaces.IsEmpty()) {
      // What the transfer made of a solid whose faces are all gone, or of a product with no
      // solid at all (wires and points alone, which the import leaves out).
      TopTools_IndexedMapOfShape shells;
      TopExp::MapShapes(shape, TopAbs_SHELL, shells);
      warnings_.push_back("part " + product + " left out: " +
                          (shells.IsEmpty() ? "it holds no solid" : "its shell has no faces"));
    }
    if (loose > 0) {
      const std::string& name = product;
      warnings_.push_back("\"" + name + "\": " + std::to_string(loose) +
                          (loose == 1 ? " face belongs" : " faces belong") + " to no solid and " +
                          (loose == 1 ? "is" : "are") + " left out");
    }
    return info;
  }

 public:
  // Names that repeat get " (1)", " (2)", ... in order, skipping numbers whose name is taken.
  static std::vector<std::string> Unique(const std::vector<std::string>& iNames) {
    std::map<std::string, int> count;
    for (const std::string& name : iNames) {
      ++count[name];
    }
    std::set<std::string> taken(iNames.begin(), iNames.end());
    std::map<std::string, int> next;
    std::vector<std::string> out;
    out.reserve(iNames.size());
    for (const std::string& name : iNames) {
      if (count[name] == 1) {
        out.push_back(name);
        continue;
      }
      std::string numbered;
      do {
        numbered = name + " (" + std::to_string(++next[name]) + ")";
      } while (taken.count(numbered) != 0);
      taken.insert(numbered);
      out.push_back(numbered);
    }
    return out;
  }

 private:
  const ShapeNames& names_;
  const ProductShapes& productShapes_;
  std::vector<std::string>& warnings_;
  std::map<std::string, bool> representations_;
  std::map<std::string, ProductInfo> products_;
};

// Part names: the product's name; where different products share one, the names of the
// assemblies that tell them apart go before it; instances that still share a name are numbered;
// the solid's name follows for a product of several solids.
void NameParts(std::vector<Instance>& ioInstances, std::vector<Leaf>& ioLeaves) {
  std::map<std::string, std::vector<size_t>> byBase;
  for (size_t i = 0; i < ioInstances.size(); ++i) {
    byBase[ioInstances[i].base].push_back(i);
  }
  for (const auto& [base, members] : byBase) {
    std::set<const void*> products;
    for (const size_t i : members) {
      products.insert(ioInstances[i].product);
    }
    if (products.size() < 2) {
      for (const size_t i : members) {
        ioInstances[i].name = base;
      }
      continue;
    }
    // The path below what all of them share.
    const std::vector<std::string>& first = ioInstances[members.front()].path;
    size_t common = first.size();
    for (const size_t i : members) {
      const std::vector<std::string>& path = ioInstances[i].path;
      size_t k = 0;
      while (k < common && k < path.size() && first[k] == path[k]) {
        ++k;
      }
      common = k;
    }
    for (const size_t i : members) {
      std::string name;
      const std::vector<std::string>& path = ioInstances[i].path;
      for (size_t k = common; k < path.size(); ++k) {
        name += (path[k].empty() ? "Assembly" : path[k]) + "/";
      }
      ioInstances[i].name = name + base;
    }
  }
  std::vector<std::string> names;
  names.reserve(ioInstances.size());
  for (const Instance& instance : ioInstances) {
    names.push_back(instance.name);
  }
  names = Flattener::Unique(names);
  for (size_t i = 0; i < ioInstances.size(); ++i) {
    ioInstances[i].name = names[i];
  }
  names.clear();
  for (const Leaf& leaf : ioLeaves) {
    names.push_back(ioInstances[leaf.instance].name + leaf.solid);
  }
  names = Flattener::Unique(names);
  for (size_t i = 0; i < ioLeaves.size(); ++i) {
    ioLeaves[i].name = names[i];
  }
}

// The mesher meets a pole (a sphere's, a cone's tip) with several nodes at one point and
// triangles between them that have no area: such nodes become one, and triangles whose corners
// coincide or lie on one line go, so that the solid's mesh stays closed and every triangle has
// a normal. Linear in the nodes and triangles.
void DropDegenerate(KELFeaTriangleMesh& ioMesh) {
  struct Key {
    double x, y, z;
    bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      // +0.0 and -0.0 are one point: hash their sum with zero, which makes them alike.
      const std::hash<double> h;
      return h(k.x + 0.0) ^ (h(k.y + 0.0) * 0x9E3779B97F4A7C15ull) ^ (h(k.z + 0.0) << 1);
    }
  };
  const size_t nodes = ioMesh.vertices.size() / 3;
  // Most faces have no pole: a pass over their triangles tells, before any hashing.
  auto flat = [&](const int32_t* iCorners) {
    for (int k = 0; k < 3; ++k) {
      if (iCorners[k] < 0 || static_cast<size_t>(iCorners[k]) >= nodes) {
        return true;
      }
    }
    const double* p = &ioMesh.vertices[static_cast<size_t>(iCorners[0]) * 3];
    const double* q = &ioMesh.vertices[static_cast<size_t>(iCorners[1]) * 3];
    const double* r = &ioMesh.vertices[static_cast<size_t>(iCorners[2]) * 3];
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    return u[1] * w[2] - u[2] * w[1] == 0.0 && u[2] * w[0] - u[0] * w[2] == 0.0 &&
           u[0] * w[1] - u[1] * w[0] == 0.0;
  };
  bool any = false;
  for (size_t t = 0; t + 2 < ioMesh.triangles.size() && !any; t += 3) {
    any = flat(&ioMesh.triangles[t]);
  }
  if (!any) {
    return;
  }
  std::unordered_map<Key, int32_t, Hash> seen;
  seen.reserve(nodes);
  std::vector<int32_t> to(nodes);
  std::vector<double> kept;
  kept.reserve(ioMesh.vertices.size());
  for (size_t n = 0; n < nodes; ++n) {
    const double* v = &ioMesh.vertices[n * 3];
    const auto [it, added] =
        seen.emplace(Key{v[0], v[1], v[2]}, static_cast<int32_t>(kept.size() / 3));
    if (added) {
      kept.insert(kept.end(), v, v + 3);
    }
    to[n] = it->second;
  }
  size_t out = 0;
  for (size_t t = 0; t + 2 < ioMesh.triangles.size(); t += 3) {
    int32_t c[3];
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      const int32_t i = ioMesh.triangles[t + static_cast<size_t>(k)];
      inside = inside && i >= 0 && static_cast<size_t>(i) < nodes;
      c[k] = inside ? to[static_cast<size_t>(i)] : 0;
    }
    if (!inside || c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
      continue;
    }
    const double* p = &kept[static_cast<size_t>(c[0]) * 3];
    const double* q = &kept[static_cast<size_t>(c[1]) * 3];
    const double* r = &kept[static_cast<size_t>(c[2]) * 3];
    const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                         u[0] * w[1] - u[1] * w[0]};
    if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) {
      continue;
    }
    ioMesh.triangles[out++] = c[0];
    ioMesh.triangles[out++] = c[1];
    ioMesh.triangles[out++] = c[2];
  }
  ioMesh.triangles.resize(out);
  ioMesh.vertices = std::move(kept);
}

// The part of one leaf: every meshed face of its solid, placed and scaled, triangles wound so
// that the right-hand rule gives the outward normal.
void Convert(const Prototype& iPrototype, const Leaf& iLeaf, double iScale, KELFeaCadPart& oPart,
             std::vector<std::string>& oWarnings) {
  oPart.name = iLeaf.name;
  if (iPrototype.faces.IsEmpty()) {
    oWarnings.push_back("part " + iLeaf.name + " left out: its shell has no faces");
    return;
  }
  const gp_Trsf place = iLeaf.place.Transformation();
  for (int f = 1; f <= iPrototype.faces.Extent(); ++f) {
    const TopoDS_Face& face = TopoDS::Face(iPrototype.faces(f));
    const std::string& faceName = iPrototype.faceNames[static_cast<size_t>(f - 1)];
    TopLoc_Location location;
    const Handle(Poly_Triangulation)& triangulation = BRep_Tool::Triangulation(face, location);
    if (triangulation.IsNull() || triangulation->NbTriangles() == 0 ||
        triangulation->NbNodes() == 0) {
      oWarnings.push_back("\"" + iLeaf.name + "\": face \"" + faceName +
                          "\" does not mesh and is left out");
      continue;
    }
    gp_Trsf toModel = place * location.Transformation();
    KELFeaImportedSurface surface;
    surface.name = faceName;
    KELFeaTriangleMesh& mesh = surface.mesh;
    const int nodes = triangulation->NbNodes();
    mesh.vertices.resize(static_cast<size_t>(nodes) * 3);
    for (int n = 1; n <= nodes; ++n) {
      gp_Pnt p = triangulation->Node(n);
      p.Transform(toModel);
      double* v = &mesh.vertices[static_cast<size_t>(n - 1) * 3];
      v[0] = p.X() * iScale;
      v[1] = p.Y() * iScale;
      v[2] = p.Z() * iScale;
    }
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    const int triangles = triangulation->NbTriangles();
    mesh.triangles.resize(static_cast<size_t>(triangles) * 3);
    for (int t = 1; t <= triangles; ++t) {
      int a = 0;
      int b = 0;
      int c = 0;
      triangulation->Triangle(t).Get(a, b, c);
      if (reversed) {
        std::swap(b, c);
      }
      int32_t* out = &mesh.triangles[static_cast<size_t>(t - 1) * 3];
      out[0] = a - 1;
      out[1] = b - 1;
      out[2] = c - 1;
    }
    DropDegenerate(mesh);
    if (mesh.triangles.empty()) {
      oWarnings.push_back("\"" + iLeaf.name + "\": face \"" + faceName +
                          "\" does not mesh and is left out");
      continue;
    }
    oPart.surfaces.push_back(std::move(surface));
  }
}

// Every part's volume for a solid import, each solid meshed once however often the assembly
// places it; the part's surfaces become the element faces of its volume mesh, so that the
// contact search and a solver's deck see one set of faces.
HRESULT MeshSolids(const std::string& iPath, const KELFeaCadSolidOptions& iSolid,
                   const std::vector<Prototype>& iPrototypes, const std::vector<Leaf>& iLeaves,
                   double iScale, const std::function<void(double)>& iProgress,
                   KELFeaCadAssembly& ioAssembly, std::string* oError) {
  std::vector<std::optional<KELFeaSolidMesh>> meshes(iPrototypes.size());
  size_t distinct = 0;
  for (size_t i = 0; i < iLeaves.size(); ++i) {
    if (!iPrototypes[iLeaves[i].prototype].faces.IsEmpty() && !meshes[iLeaves[i].prototype]) {
      meshes[iLeaves[i].prototype].emplace();
      ++distinct;
    }
  }
  meshes.assign(iPrototypes.size(), std::nullopt);
  size_t meshed = 0;
  for (size_t i = 0; i < iLeaves.size(); ++i) {
    const Leaf& leaf = iLeaves[i];
    const Prototype& prototype = iPrototypes[leaf.prototype];
    if (prototype.faces.IsEmpty()) {
      continue;
    }
    std::optional<KELFeaSolidMesh>& mesh = meshes[leaf.prototype];
    if (!mesh) {
      KELFeaCadSolidSettings settings;
      settings.nodesPerElement = iSolid.nodesPerElement;
      settings.size = iSolid.size ? *iSolid.size / iScale : 0.0;
      KELFeaSolidMesh made;
      std::string why;
      size_t straightened = 0;
      if (FAILED(KELFeaCadMeshSolid(&prototype.solid, settings, made, straightened, &why))) {
        return Fail(oError,
                    iPath + ": part \"" + leaf.name + "\": the volume cannot be meshed: " + why);
      }
      for (size_t s = 0; s < made.surfaces.size(); ++s) {
        made.surfaces[s].name = prototype.faceNames[s];
      }
      // A coarser following of the curved faces is said, so that a user can mesh finer.
      if (straightened > 0) {
        ioAssembly.warnings.push_back(
            "\"" + leaf.name + "\": " + std::to_string(straightened) + " of " +
            std::to_string(made.ElementCount()) +
            " quadratic elements have straight edges: middle nodes on the curved faces would "
            "turn them inside out (a smaller element size follows the faces closer)");
      }
      mesh = std::move(made);
      if (iProgress) {
        iProgress(static_cast<double>(++meshed) /
                  static_cast<double>(std::max<size_t>(1, distinct)));
      }
    }
    KELFeaSolidMesh placed = *mesh;
    const gp_Trsf place = leaf.place.Transformation();
    double matrix[12];
    for (int row = 1; row <= 3; ++row) {
      for (int column = 1; column <= 4; ++column) {
        matrix[(row - 1) * 4 + column - 1] = place.Value(row, column);
      }
    }
    KELFeaCadPlaceSolid(matrix, iScale, placed);
    KELFeaCadPart& part = ioAssembly.parts[i];
    part.surfaces.clear();
    for (size_t s = 0; s < placed.surfaces.size(); ++s) {
      part.surfaces.push_back({placed.surfaces[s].name, placed.SurfaceTriangles(s)});
    }
    part.solid = std::move(placed);
  }
  return S_OK;
}

// How the mesher's triangles grow on a face as the deflection shrinks: on a plane with its
// boundary, on a cylinder or cone with the chords around it (and only a few rows along it), on
// any other surface with its area. Measured on the kernel's mesher from 1e-1 to 1e-6 mm: planes
// and cylinders grow as 1 / sqrt(deflection), spheres, tori and free-form faces as 1 / deflection.
struct FaceGrowth {
  double lengthOverRoot = 0.0;  // triangles ~ length / chord
  double areaOverRadius = 0.0;  // triangles ~ area / chord^2
  // The radius the chords follow, in kernel millimetres.
  std::vector<std::pair<double, double>> arcs;     // (length, radius)
  std::vector<std::pair<double, double>> patches;  // (area, radius)
};

// The longest chord of sagitta iDeflection on a radius iRadius that the angle allows.
double Chord(double iRadius, double iDeflection, double iAngle) {
  const double sagitta = std::min(iDeflection, iRadius);
  return std::max(1e-300, std::min(std::sqrt(8.0 * iRadius * sagitta), iRadius * iAngle));
}

// What decides the triangles of one solid, face by face and edge by edge.
FaceGrowth Growth(const TopoDS_Shape& iSolid) {
  FaceGrowth growth;
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(iSolid, TopAbs_EDGE, edges);
  for (int e = 1; e <= edges.Extent(); ++e) {
    const TopoDS_Edge& edge = TopoDS::Edge(edges(e));
    if (BRep_Tool::Degenerated(edge)) {
      continue;
    }
    BRepAdaptor_Curve curve(edge);
    const double span = std::abs(curve.LastParameter() - curve.FirstParameter());
    if (curve.GetType() == GeomAbs_Line) {
      continue;
    }
    if (curve.GetType() == GeomAbs_Circle) {
      growth.arcs.emplace_back(span * curve.Circle().Radius(), curve.Circle().Radius());
      continue;
    }
    Bnd_Box box;
    BRepBndLib::Add(edge, box, Standard_False);
    if (!box.IsVoid()) {
      const double size = std::sqrt(box.SquareExtent());
      growth.arcs.emplace_back(size * 1.6, size / 2.0);
    }
  }
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(iSolid, TopAbs_FACE, faces);
  for (int f = 1; f <= faces.Extent(); ++f) {
    const TopoDS_Face& face = TopoDS::Face(faces(f));
    BRepAdaptor_Surface surface(face, Standard_False);
    const double du = std::abs(surface.LastUParameter() - surface.FirstUParameter());
    const double dv = std::abs(surface.LastVParameter() - surface.FirstVParameter());
    switch (surface.GetType()) {
      case GeomAbs_Plane:
        break;  // its boundary's chords decide, counted with the edges
      case GeomAbs_Cylinder: {
        const double r = surface.Cylinder().Radius();
        // Around it as the edges, and rows along it.
        growth.arcs.emplace_back(2.0 * du * r, r);
        break;
      }
      case GeomAbs_Cone:
      case GeomAbs_SurfaceOfExtrusion: {
        Bnd_Box box;
        BRepBndLib::Add(face, box, Standard_False);
        if (!box.IsVoid()) {
          const double size = std::sqrt(box.SquareExtent());
          growth.arcs.emplace_back(2.0 * size * 1.6, size / 2.0);
        }
        break;
      }
      case GeomAbs_Sphere: {
        const double r = surface.Sphere().Radius();
        const double v0 = std::min(surface.FirstVParameter(), surface.LastVParameter());
        const double v1 = std::max(surface.FirstVParameter(), surface.LastVParameter());
        growth.patches.emplace_back(r * r * du * std::abs(std::sin(v1) - std::sin(v0)), r);
        break;
      }
      case GeomAbs_Torus: {
        const double r = surface.Torus().MinorRadius();
        growth.patches.emplace_back(du * dv * surface.Torus().MajorRadius() * r, r);
        break;
      }
      default: {
        // A free-form face: its box's two larger sides span it; the radius is the one of a
        // cap as deep as the box's smallest side.
        Bnd_Box box;
        BRepBndLib::Add(face, box, Standard_False);
        if (box.IsVoid()) {
          break;
        }
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        box.Get(x0, y0, z0, x1, y1, z1);
        std::array<double, 3> sides = {x1 - x0, y1 - y0, z1 - z0};
        std::sort(sides.begin(), sides.end());
        const double depth = std::max(sides[0], 1e-3 * sides[2]);
        const double radius = std::max(depth / 2.0, sides[1] * sides[1] / (8.0 * depth));
        growth.patches.emplace_back(1.5 * sides[1] * sides[2], radius);
        break;
      }
    }
  }
  return growth;
}

// Triangles of one solid at a deflection (kernel millimetres) and an angle. An estimate of the
// order, within a few times the count: it exists to refuse a mesh that no machine could hold
// before the mesher tries.
double TriangleEstimate(const FaceGrowth& iGrowth, double iDeflection, double iAngle) {
  double triangles = 0.0;
  for (const auto& [length, radius] : iGrowth.arcs) {
    triangles += 4.0 * length / Chord(radius, iDeflection, iAngle);
  }
  for (const auto& [area, radius] : iGrowth.patches) {
    const double chord = Chord(radius, iDeflection, iAngle);
    triangles += 6.0 * area / (chord * chord);
  }
  return triangles;
}

// Two significant digits, rounded up: a deflection that is sure to fit.
double RoundUp(double iValue) {
  const double scale = std::pow(10.0, std::floor(std::log10(iValue)) - 1.0);
  return std::ceil(iValue / scale - 1e-9) * scale;
}

// A part whose size is more than kKELFeaCadSizeSpread times the median part's, or less than its
// share, is named: a part of another unit, or a stray point far away, looks like that.
void SizeWarnings(const Flattener& iFlat, const std::vector<double>& iSizes, double iScale,
                  const std::string& iUnit, std::vector<std::string>& ioWarnings) {
  std::vector<double> sizes;
  sizes.reserve(iFlat.leaves.size());
  for (const Leaf& leaf : iFlat.leaves) {
    sizes.push_back(iSizes[leaf.prototype]);
  }
  // A solid without a box (one without faces, named as left out) has no size to compare.
  std::vector<double> sorted;
  sorted.reserve(sizes.size());
  std::copy_if(sizes.begin(), sizes.end(), std::back_inserter(sorted),
               [](double iSize) { return iSize > 0.0 && std::isfinite(iSize); });
  if (sorted.size() < 2) {
    return;
  }
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (!(median > 0.0)) {
    return;
  }
  // Three digits, without an exponent where the number has none to speak of ("2000", not "2e+03").
  auto digits = [](double iValue) {
    std::ostringstream rounded;
    rounded << std::setprecision(3) << iValue;
    std::ostringstream out;
    out << std::setprecision(10) << std::stod(rounded.str());
    return out.str();
  };
  for (size_t i = 0; i < sizes.size(); ++i) {
    const double ratio = sizes[i] / median;
    if (!(sizes[i] > 0.0) || !std::isfinite(sizes[i])) {
      continue;
    }
    if (ratio > kKELFeaCadSizeSpread || ratio * kKELFeaCadSizeSpread < 1.0) {
      ioWarnings.push_back("part " + iFlat.leaves[i].name + " is " +
                           (ratio > 1.0 ? digits(ratio) + " times the size"
                                        : "1/" + digits(1.0 / ratio) + " of the size") +
                           " of the median part (its box's diagonal " + digits(sizes[i] * iScale) +
                           " " + iUnit + " against " + digits(median * iScale) + " " + iUnit + ")");
    }
  }
}

// The "#N" references of a STEP parameter list, in order.
std::vector<long long> References(const std::string& iParameters) {
  std::vector<long long> out;
  for (size_t i = 0; i < iParameters.size(); ++i) {
    if (iParameters[i] == '#' && i + 1 < iParameters.size() &&
        std::isdigit(static_cast<unsigned char>(iParameters[i + 1])) != 0) {
      out.push_back(std::strtoll(iParameters.c_str() + i + 1, nullptr, 10));
    }
  }
  return out;
}

// Why a file in which the reader found no solid holds solids all the same, or empty: solids
// whose shape representation is tied to the products' representations only through
// MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP, a link the kernel's reader does not follow.
// Read from the file's text, once, only when the import already failed for want of a solid.
std::string UnfollowedSolids(const std::string& iPath, const KELFeaCadKernelJob& iJob) {
  std::ifstream in(iPath, std::ios::binary);
  if (!in) {
    return {};
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<long long> solids;
  std::map<long long, std::vector<long long>> representations;  // id -> its items
  std::vector<std::vector<long long>> links;                    // each relationship's two
  std::string statement;
  bool quoted = false;
  auto take = [&]() {
    size_t at = statement.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || statement[at] != '#') {
      return;
    }
    const long long id = std::strtoll(statement.c_str() + at + 1, nullptr, 10);
    const size_t equals = statement.find('=', at);
    if (equals == std::string::npos) {
      return;
    }
    const size_t name = statement.find_first_not_of(" \t\r\n", equals + 1);
    const size_t open = statement.find('(', equals);
    if (name == std::string::npos || open == std::string::npos || open <= name) {
      return;  // a complex entity: none of the kinds looked for
    }
    std::string type = statement.substr(name, open - name);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back())) != 0) {
      type.pop_back();
    }
    const std::string parameters = statement.substr(open);
    if (type == "MANIFOLD_SOLID_BREP" || type == "BREP_WITH_VOIDS") {
      solids.insert(id);
    } else if (type.find("SHAPE_REPRESENTATION") != std::string::npos &&
               type.find("RELATIONSHIP") == std::string::npos) {
      representations[id] = References(parameters);
    } else if (type == "MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP") {
      links.push_back(References(parameters));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      quoted = !quoted;  // a doubled quote inside a string toggles twice
    }
    if (c == ';' && !quoted) {
      take();
      statement.clear();
      continue;
    }
    statement += c;
  }
  std::string held;
  int count = 0;
  std::set<long long> named;
  for (const std::vector<long long>& link : links) {
    for (const long long rep : link) {
      const auto found = representations.find(rep);
      if (found == representations.end() || !named.insert(rep).second) {
        continue;
      }
      const long long n = std::count_if(found->second.begin(), found->second.end(),
                                        [&](long long item) { return solids.count(item) != 0; });
      if (n == 0) {
        continue;
      }
      count += static_cast<int>(n);
      const int line = iJob.lines != nullptr ? iJob.lines->Line(rep) : 0;
      held += std::string(held.empty() ? "" : ", ") + std::to_string(n) + " in #" +
              std::to_string(rep) + (line > 0 ? " (line " + std::to_string(line) + ")" : "");
    }
  }
  if (count == 0) {
    return {};
  }
  return "no solids reachable from the file's products: its solids (" + held +
         ") are tied to them only through MECHANICAL_DESIGN_AND_DRAUGHTING_RELATIONSHIP, which "
         "the reader does not follow";
}

// "no solids in the file", or what the file holds that the reader could not reach.
HRESULT NoSolids(const std::string& iPath, const KELFeaCadKernelJob& iJob, std::string* oError) {
  const std::string why = UnfollowedSolids(iPath, iJob);
  return Fail(oError, iPath + ": " + (why.empty() ? std::string("no solids in the file") : why));
}

HRESULT Import(const std::string& iPath, const KELFeaCadImportOptions& iOptions,
               const KELFeaCadKernelJob& iJob, KELFeaCadAssembly& oAssembly, std::string* oError) {
  const double iUnit = iJob.unit;
  const double iDeflection = iJob.deflection;
  // With a solid import the volume meshing takes most of the time: the kernel's work counts for
  // the first fifth of the progress, the solids for the rest.
  const double kernelShare = iOptions.solid ? 0.2 : 1.0;
  const std::function<void(double)> kernelProgress =
      !iOptions.progress || !iOptions.solid ? iOptions.progress
                                            : std::function<void(double)>([&](double iFraction) {
                                                iOptions.progress(iFraction * kernelShare);
                                              });
  // Without a callback the kernel gets no indicator at all: it then skips its bookkeeping.
  Handle(ProgressForward) progress = kernelProgress ? new ProgressForward(kernelProgress) : nullptr;
  Message_ProgressScope scope(progress.IsNull() ? Message_ProgressRange() : progress->Start(),
                              "STEP import", 100);

  // Read.
  Clock::time_point start = Clock::now();
  QuietKernel quiet;
  // Face and solid names are read from the STEP entities below, not by the reader's own
  // sub-shape option, which dereferences what a malformed file leaves dangling.
  STEPCAFControl_Reader reader;
  reader.SetNameMode(true);
  reader.SetColorMode(false);
  reader.SetLayerMode(false);
  reader.SetPropsMode(false);
  reader.SetGDTMode(false);
  reader.SetMatMode(false);
  reader.SetViewMode(false);
  reader.SetSHUOMode(false);
  if (iJob.phase) {
    iJob.phase("read");
  }
  if (reader.ReadFile(iPath.c_str()) != IFSelect_RetDone) {
    const std::string detail = ParseDetail(quiet.Failures());
    return Fail(oError,
                iPath + ": the STEP data does not parse" + (detail.empty() ? "" : ": " + detail));
  }
  // The reader's own checks of the file's form, before the transfer: a reference to an entity
  // the file lacks or to one of a type the parameter cannot take is where the transfer would
  // dereference nothing. The first is reported by entity and line.
  // The check runs over the whole model: once, for the three uses below.
  const Interface_CheckIterator checks = reader.Reader().WS().IsNull()
                                             ? Interface_CheckIterator()
                                             : reader.Reader().WS()->ModelCheckList(Standard_False);
  HRESULT formed = CheckedForm(iPath, reader.Reader(), checks, iJob, oError);
  if (FAILED(formed)) {
    return formed;
  }
  formed = CheckedUnits(iPath, reader.Reader(), checks, iJob, oError);
  if (FAILED(formed)) {
    return formed;
  }
  const Handle(StepData_StepModel) stepModel =
      Handle(StepData_StepModel)::DownCast(reader.Reader().Model());
  if (!stepModel.IsNull()) {
    FaultyEntities(stepModel, checks, iJob, oAssembly.warnings);
  }
  Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) document;
  application->NewDocument("MDTV-XCAF", document);
  struct Closer {
    Handle(XCAFApp_Application) app;
    Handle(TDocStd_Document) doc;
    ~Closer() {
      if (!doc.IsNull() && doc->IsOpened()) {
        app->Close(doc);
      }
    }
  } closer{application, document};
  // The shapes come in millimetres, the unit the kernel's tolerances are made for, whatever the
  // process-wide default unit was left at.
  const double documentUnit = 0.001;
  XCAFDoc_DocumentTool::SetLengthUnit(document, documentUnit);
  if (reader.NbRootsForTransfer() == 0) {
    return NoSolids(iPath, iJob, oError);
  }
  if (iJob.phase) {
    iJob.phase("transfer");
  }
  if (!reader.Transfer(document, scope.Next(45))) {
    // A product whose representation holds nothing but the link to its solid translates into
    // nothing: that is said as it is.
    const std::string why = UnfollowedSolids(iPath, iJob);
    return Fail(oError, iPath + ": " +
                            (why.empty() ? std::string("the STEP data could not be translated "
                                                       "into shapes")
                                         : why));
  }
  const double scale = documentUnit / iUnit;
  oAssembly.seconds.read = Since(start);
  if (!stepModel.IsNull() && !reader.Reader().WS()->TransferReader().IsNull() &&
      !reader.Reader().WS()->TransferReader()->TransientProcess().IsNull()) {
    FaultyEntities(
        stepModel,
        reader.Reader().WS()->TransferReader()->TransientProcess()->CheckList(Standard_False), iJob,
        oAssembly.warnings);
  }

  // Flatten the assembly and name its solids.
  start = Clock::now();
  Handle(XCAFDoc_ShapeTool) tool = XCAFDoc_DocumentTool::ShapeTool(document->Main());
  const ShapeNames names = ReadShapeNames(reader.Reader());
  const ProductShapes products = ReadProductShapes(reader.Reader());
  Flattener flat(names, products, oAssembly.warnings);
  TDF_LabelSequence roots;
  tool->GetFreeShapes(roots);
  for (TDF_LabelSequence::Iterator it(roots); it.More(); it.Next()) {
    std::vector<std::string> path;
    if (!flat.Walk(it.Value(), TopLoc_Location(), path)) {
      oAssembly.warnings.clear();
      return Fail(oError, iPath + ": the assembly is nested more than " +
                              std::to_string(kMaxDepth) + " levels deep");
    }
  }
  if (flat.leaves.empty()) {
    oAssembly.warnings.clear();
    return NoSolids(iPath, iJob, oError);
  }
  NameParts(flat.instances, flat.leaves);
  double convert = Since(start);

  // Each solid's size (its box's diagonal, kernel millimetres) decides its default deflection
  // and tells a part far from the others' sizes, most often a unit gone wrong.
  std::vector<double> sizes(flat.prototypes.size(), 0.0);
  for (size_t i = 0; i < flat.prototypes.size(); ++i) {
    Bnd_Box box;
    BRepBndLib::Add(flat.prototypes[i].solid, box, Standard_False);
    sizes[i] = box.IsVoid() ? 0.0 : std::sqrt(box.SquareExtent());
  }
  SizeWarnings(flat, sizes, documentUnit / iUnit, iOptions.unit, oAssembly.warnings);
  const double kernelDeflection = iDeflection * iUnit / documentUnit;
  std::vector<double> deflections(flat.prototypes.size(), kernelDeflection);
  if (!iOptions.linearDeflection) {
    for (size_t i = 0; i < flat.prototypes.size(); ++i) {
      deflections[i] = KELFeaCadRelativeDeflection(sizes[i] * documentUnit) / documentUnit;
    }
  }
  std::vector<FaceGrowth> growth(flat.prototypes.size());
  for (size_t i = 0; i < flat.prototypes.size(); ++i) {
    growth[i] = Growth(flat.prototypes[i].solid);
  }
  // The estimate with every solid's deflection scaled so that the smallest is iKernelDeflection.
  auto estimate = [&](double iKernelDeflection, double iAngle) {
    double triangles = 0.0;
    for (const Leaf& leaf : flat.leaves) {
      const double d = deflections[leaf.prototype] * iKernelDeflection / kernelDeflection;
      triangles += TriangleEstimate(growth[leaf.prototype], d, iAngle);
    }
    return triangles;
  };
  const double triangles = estimate(kernelDeflection, iOptions.angularDeflection);
  if (!(triangles <= kKELFeaCadTriangleLimit)) {
    const std::string unit = iOptions.unit;
    std::string message = iPath + ": a linear deflection of " + Number(iDeflection) + " " + unit +
                          " would make about " + Number(RoundUp(triangles)) +
                          " triangles, more than the import's limit of 20 million";
    // The estimate falls as the deflection grows, until the angle bounds the chords alone.
    double low = kernelDeflection;
    double high = kernelDeflection;
    for (int k = 0; k < 60 && estimate(high, iOptions.angularDeflection) > kKELFeaCadTriangleLimit;
         ++k) {
      high *= 4.0;
    }
    if (estimate(high, iOptions.angularDeflection) <= kKELFeaCadTriangleLimit) {
      for (int k = 0; k < 60; ++k) {
        const double mid = std::sqrt(low * high);
        (estimate(mid, iOptions.angularDeflection) > kKELFeaCadTriangleLimit ? low : high) = mid;
      }
      message += "; a deflection of " + Number(RoundUp(high * documentUnit / iUnit)) + " " + unit +
                 " or more would fit";
    } else {
      message += " at an angular deflection of " + Number(iOptions.angularDeflection) +
                 " rad; a larger angle would fit";
    }
    oAssembly.warnings.clear();
    return Fail(oError, message);
  }
  if (iJob.phase) {
    iJob.phase("mesh");
  }

  // Mesh every distinct solid once: all solids of one deflection in one parallel run (the
  // relative default takes a few steps of deflection, so there are a few runs at most).
  start = Clock::now();
  std::map<double, std::vector<size_t>> byDeflection;
  for (size_t i = 0; i < flat.prototypes.size(); ++i) {
    byDeflection[deflections[i]].push_back(i);
  }
  Message_ProgressScope meshing(scope.Next(50), "mesh", static_cast<double>(byDeflection.size()));
  for (const auto& [deflection, members] : byDeflection) {
    TopoDS_Compound all;
    BRep_Builder builder;
    builder.MakeCompound(all);
    for (const size_t i : members) {
      builder.Add(all, flat.prototypes[i].solid);
    }
    IMeshTools_Parameters parameters;
    parameters.Deflection = deflection;
    parameters.Angle = iOptions.angularDeflection;
    parameters.InParallel = Standard_True;
    BRepMesh_IncrementalMesh mesher(all, parameters, meshing.Next());
  }
  oAssembly.seconds.mesh = Since(start);

  // Copy the triangles out, one part per leaf, in parallel.
  start = Clock::now();
  oAssembly.parts.resize(flat.leaves.size());
  std::vector<std::vector<std::string>> warnings(flat.leaves.size());
  // Through the kernel's own loop, so that it runs on the threads the mesher used.
  OSD_Parallel::For(0, static_cast<int>(flat.leaves.size()), [&](int i) {
    const Leaf& leaf = flat.leaves[static_cast<size_t>(i)];
    Convert(flat.prototypes[leaf.prototype], leaf, scale, oAssembly.parts[static_cast<size_t>(i)],
            warnings[static_cast<size_t>(i)]);
  });
  if (iOptions.solid) {
    if (iJob.phase) {
      iJob.phase("solid");
    }
    std::function<void(double)> solidProgress;
    if (iOptions.progress) {
      solidProgress = [&](double iFraction) {
        iOptions.progress(kernelShare + (1.0 - kernelShare) * iFraction);
      };
    }
    const HRESULT solid = MeshSolids(iPath, *iOptions.solid, flat.prototypes, flat.leaves, scale,
                                     solidProgress, oAssembly, oError);
    if (FAILED(solid)) {
      oAssembly.parts.clear();
      oAssembly.warnings.clear();
      return solid;
    }
  }
  size_t surfaces = 0;
  size_t kept = 0;
  for (size_t i = 0; i < flat.leaves.size(); ++i) {
    surfaces += oAssembly.parts[i].surfaces.size();
    oAssembly.warnings.insert(oAssembly.warnings.end(), warnings[i].begin(), warnings[i].end());
    // A solid without faces has nothing a model could hold: it is named above and left out.
    if (!flat.prototypes[flat.leaves[i].prototype].faces.IsEmpty()) {
      if (kept != i) {
        oAssembly.parts[kept] = std::move(oAssembly.parts[i]);
      }
      ++kept;
    }
  }
  oAssembly.parts.resize(kept);
  oAssembly.seconds.convert = convert + Since(start);
  if (surfaces == 0) {
    oAssembly.parts.clear();
    oAssembly.warnings.clear();
    return Fail(oError, iPath + ": no face of the file could be meshed");
  }
  return oAssembly.warnings.empty() ? S_OK : S_FALSE;
}

}  // namespace

// The model's own units: an import can only give what a model file can state.
bool KELFeaCadUnitScale(const std::string& iUnit, double& oMetres) {
  return KELFeaLengthUnitMetres(iUnit, oMetres);
}

double KELFeaCadRelativeDeflection(double iSizeMetres) {
  // A step of 1, 2 or 5 times a power of ten at or below the share of the size, so that solids
  // of about one size mesh in one run and a run's results do not hang on the last digit of a box.
  const double wanted = kKELFeaCadRelativeDeflection * iSizeMetres;
  double step = kKELFeaCadDeflectionFloorMetres;
  if (std::isfinite(wanted) && wanted > step) {
    const double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    step = wanted >= 5.0 * decade ? 5.0 * decade : wanted >= 2.0 * decade ? 2.0 * decade : decade;
  }
  return std::clamp(step, kKELFeaCadDeflectionFloorMetres, kKELFeaCadDeflectionCeilingMetres);
}

std::string KELFeaCadCleanName(const std::string& iName) {
  return CleanName(iName);
}

namespace {

// The kernel's exception types a user meets, in words that say what went wrong without the
// kernel's class names. The generic failure has no words of its own: its message is all there is.
const char* KindWords(const std::string& iKind) {
  static const std::unordered_map<std::string, const char*> kWords = {
      {"Standard_ConstructionError", "a shape could not be built"},
      {"Standard_OutOfRange", "a value was out of range"},
      {"Standard_RangeError", "a value was out of range"},
      {"Standard_DomainError", "a value was outside what an operation accepts"},
      {"Standard_NegativeValue", "a value was negative where it may not be"},
      {"Standard_NullObject", "an object the kernel needed is missing"},
      {"Standard_NullValue", "a value the kernel needed is missing"},
      {"Standard_NoSuchObject", "an object the kernel looked for does not exist"},
      {"Standard_NoMoreObject", "an object the kernel looked for does not exist"},
      {"Standard_TypeMismatch", "an object was of the wrong type"},
      {"Standard_DimensionError", "sizes did not match"},
      {"Standard_DimensionMismatch", "sizes did not match"},
      {"Standard_DivideByZero", "a division by zero"},
      {"Standard_NumericError", "a computation went beyond the range of numbers"},
      {"Standard_Overflow", "a computation went beyond the range of numbers"},
      {"Standard_Underflow", "a computation went beyond the range of numbers"},
      {"Standard_NotImplemented", "an operation the kernel does not support"},
      {"Standard_OutOfMemory", "the memory ran out"},
      {"Standard_ProgramError", "an internal error of the kernel"},
      {"Standard_ImmutableObject", "an internal error of the kernel"},
      {"Standard_MultiplyDefined", "an object was defined twice"},
      {"StdFail_NotDone", "an operation of the kernel did not complete"},
      {"StdFail_InfiniteSolutions", "an operation of the kernel did not complete"},
      {"StdFail_UndefinedDerivative", "a curve or surface has no defined direction at a point"},
      {"StdFail_UndefinedValue", "a value the kernel needed is undefined"},
      {"Interface_InterfaceError", "the file's data could not be read"},
      {"Interface_CheckFailure", "the file's data could not be read"},
      {"Transfer_TransferFailure", "the file's data could not be translated"},
      {"Transfer_TransferDeadLoop", "the file's entities refer to each other in a circle"},
  };
  const auto found = kWords.find(iKind);
  return found == kWords.end() ? nullptr : found->second;
}

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// A token with its heap addresses ("0x55d4c3a2b0e0") taken out.
std::string WithoutAddresses(const std::string& iToken) {
  std::string out;
  for (size_t i = 0; i < iToken.size();) {
    if (iToken[i] == '0' && i + 2 < iToken.size() &&
        (iToken[i + 1] == 'x' || iToken[i + 1] == 'X') && IsHex(iToken[i + 2])) {
      i += 2;
      while (i < iToken.size() && IsHex(iToken[i])) {
        ++i;
      }
      continue;
    }
    out += iToken[i++];
  }
  return out;
}

bool OnlyPunctuation(const std::string& iToken) {
  return std::all_of(iToken.begin(), iToken.end(),
                     [](char c) { return std::strchr("()[]{}<>@:;,.=-#", c) != nullptr; });
}

// A kernel identifier: "Package_Class", "gp_Dir()", "BRep_API:", "Geom_Curve::Value()".
bool IsKernelName(std::string iToken) {
  while (!iToken.empty() && std::strchr(":,;", iToken.back()) != nullptr) {
    iToken.pop_back();
  }
  if (iToken.size() >= 2 && iToken.compare(iToken.size() - 2, 2, "()") == 0) {
    iToken.resize(iToken.size() - 2);
  }
  const size_t underscore = iToken.find('_');
  if (iToken.empty() || std::isalpha(static_cast<unsigned char>(iToken[0])) == 0 ||
      underscore == std::string::npos || underscore == 0 || underscore + 1 >= iToken.size()) {
    return false;
  }
  return std::all_of(iToken.begin(), iToken.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':' || c == '~';
  });
}

// The bare type name in a token ("Standard_OutOfRange:" -> "Standard_OutOfRange").
std::string BareName(std::string iToken) {
  while (!iToken.empty() && std::strchr(":,;()", iToken.back()) != nullptr) {
    iToken.pop_back();
  }
  return iToken;
}

}  // namespace

std::string KELFeaCadKernelWords(const std::string& iText, const std::string& iKind) {
  const char* kind = KindWords(iKind);
  std::vector<std::string> tokens;
  std::istringstream words(iText);
  for (std::string token; words >> token;) {
    const std::string bare = WithoutAddresses(token);
    if (bare != token && OnlyPunctuation(bare)) {
      // An address and the word that led to it say nothing to the user.
      if (!tokens.empty() && (tokens.back() == "at" || tokens.back() == "@")) {
        tokens.pop_back();
      }
      continue;
    }
    if (IsKernelName(bare)) {
      const char* named = KindWords(BareName(bare));
      if (named != nullptr || BareName(bare) == "Standard_Failure") {
        // The exception's class in its own text: its kind is said in words instead.
        if (kind == nullptr) {
          kind = named;
        }
        continue;
      }
      if (tokens.empty()) {
        // The routine that raised, at the head of its message, is the kernel's jargon.
        continue;
      }
    }
    if (tokens.empty() && OnlyPunctuation(bare)) {
      continue;  // what separated a dropped head from the message
    }
    tokens.push_back(bare);
  }
  std::string rest;
  for (const std::string& token : tokens) {
    rest += (rest.empty() ? "" : " ") + token;
  }
  while (!rest.empty() && std::strchr(" :;,-", rest.back()) != nullptr) {
    rest.pop_back();
  }
  if (kind == nullptr) {
    return rest.empty() ? "a failure the kernel did not explain" : rest;
  }
  return rest.empty() ? kind : std::string(kind) + " (" + rest + ")";
}

HRESULT KELFeaCadKernelImport(const std::string& iPath, const KELFeaCadImportOptions& iOptions,
                              const KELFeaCadKernelJob& iJob, KELFeaCadAssembly& oAssembly,
                              std::string* oError) {
  const Clock::time_point start = Clock::now();
  const HRESULT hr = Import(iPath, iOptions, iJob, oAssembly, oError);
  KELFeaCadImportTimes& t = oAssembly.seconds;
  t.release = std::max(0.0, Since(start) - t.read - t.mesh - t.convert);
  return hr;
}

HRESULT KELFeaImportStep(const std::string& iPath, const KELFeaCadImportOptions& iOptions,
                         KELFeaCadAssembly& oAssembly, std::string* oError) {
  oAssembly = KELFeaCadAssembly();
  double unit = 0.0;
  if (!KELFeaCadUnitScale(iOptions.unit, unit)) {
    return Fail(oError, "unknown unit \"" + iOptions.unit + "\" (expected m, cm, mm, um, in or ft)",
                E_INVALIDARG);
  }
  const double deflection =
      iOptions.linearDeflection.value_or(kKELFeaCadDefaultDeflectionMetres / unit);
  // The kernel refuses deflections below its confusion distance (1e-7 of its unit) and angles
  // below its angular precision; far smaller than any sensible value.
  if (!std::isfinite(deflection) || deflection * unit < 1.0e-9) {
    return Fail(oError,
                "the linear deflection must be a number of at least 1e-9 m in the model unit "
                "(got " +
                    Number(deflection) + " " + iOptions.unit + ")",
                E_INVALIDARG);
  }
  if (iOptions.solid) {
    const int nodes = iOptions.solid->nodesPerElement;
    if (nodes != 4 && nodes != 10) {
      return Fail(
          oError,
          "the elements of a solid mesh have 4 or 10 nodes (got " + std::to_string(nodes) + ")",
          E_INVALIDARG);
    }
    const std::optional<double>& size = iOptions.solid->size;
    if (size && !(std::isfinite(*size) && *size * unit >= 1.0e-9)) {
      return Fail(oError,
                  "the element size must be a number of at least 1e-9 m in the model unit (got " +
                      Number(*size) + " " + iOptions.unit + ")",
                  E_INVALIDARG);
    }
  }
  const double angle = iOptions.angularDeflection;
  if (!std::isfinite(angle) || angle < 1.0e-6 || angle > std::numbers::pi) {
    return Fail(
        oError,
        "the angular deflection must be between 1e-6 and pi radians (got " + Number(angle) + ")",
        E_INVALIDARG);
  }
  KELFeaCadBudgets budgets;
  HRESULT hr = KELFeaCadReadBudgets(budgets, oError);
  if (FAILED(hr)) {
    return hr;
  }
  hr = CheckFile(iPath, oError);
  if (FAILED(hr)) {
    return hr;
  }
  KELFeaStepLines lines;
  hr = KELFeaScanStepText(iPath, lines, oError);
  if (FAILED(hr)) {
    return hr;
  }
  KELFeaCadKernelJob job;
  job.unit = unit;
  job.deflection = deflection;
  job.lines = &lines;
  try {
    hr = KELFeaCadReadInReader(iPath, iOptions, job, budgets, oAssembly, oError);
  } catch (const Standard_Failure& e) {
    // From the caller's progress callback, which runs here.
    hr = Fail(oError, iPath + ": the geometry kernel failed: " +
                          KELFeaCadKernelWords(e.GetMessageString() ? e.GetMessageString() : "",
                                               e.DynamicType()->Name()));
  } catch (const std::exception& e) {
    hr = Fail(oError, iPath + ": the import failed: " + e.what());
  }
  if (FAILED(hr)) {
    oAssembly = KELFeaCadAssembly();
    return hr;
  }
  oAssembly.unit = iOptions.unit;
  return hr;
}
