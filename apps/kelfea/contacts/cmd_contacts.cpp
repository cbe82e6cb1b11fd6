// kelfea contacts MODEL.json|ASSEMBLY.step [-o OUT.json] [--vtk OUT.vtu] [--clearance C]
// [--angle A] [--unit U] [--fix-orientation] [--whole-surfaces] [--ascii] [--progress]: the
// orientation check and the geometric contact search on the model's product, by default with
// the parameters the library's contact searches use, and the pairs of surfaces it finds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "KELFeaCadModel.h"
#include "KELFeaContactManager.h"
#include "KELFeaContactsGrid.h"
#include "KELFeaContactsWrite.h"
#include "KELFeaFileOutput.h"
#include "KELFeaSurfacePairSearch.h"
#include "KELFeaTool.h"
#include "KELFeaToolCad.h"
#include "KELFeaToolModel.h"
#include "KELFeaToolOrientation.h"
#include "KELFeaToolProgress.h"

namespace {
// What the library passes to the contact search engine (KELFeaContactSearchCall.h); the engine
// takes the clearance in metres and converts it into the model's unit, and so does this command.
constexpr double kClearanceMetres = 0.001;
// In radians, about 126 degrees. Outward normals that point straight at each other are pi apart,
// so a pair may stray from exact opposition by up to about 0.94 rad, some 54 degrees. It applies
// unless --angle replaces it.
constexpr double kMinFacingAngle = 2.2;
// Upper end of the range --angle accepts: two directions can be no further apart than pi.
constexpr double kPi = 3.14159265358979323846;

// The search's parameters and the model's length unit, which the clearance is in (a model file
// states it or is in metres; a STEP assembly is imported into one).
struct SearchParameters {
  // In the model's unit, not in metres. Without --clearance it stays 0 until the model is loaded,
  // because the default can only be converted once the unit is known.
  double clearance = 0.0;
  // Kept apart from the value because 0 is a clearance the user may ask for, so a clearance of 0
  // cannot stand for "not given".
  bool clearanceGiven = false;
  double minFacingAngle = kMinFacingAngle;
  std::string unit = "m";
};

// A number of an option within [iLow, iHigh], or a message naming the option and the range.
bool NumberIn(const std::string& iOption, const std::string& iText, double iLow, double iHigh,
              const char* iWhat, double& oValue) {
  // Receives how many characters stod consumed. The whole text has to be the number: "0.5mm" gives
  // 3 of 5 characters and is refused rather than read as 0.5.
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(iText, &used);
  } catch (const std::exception&) {
    // stod throws both for text without a number and for a number outside the range of double; a
    // count of 0 sends either case to the message below.
    used = 0;
  }
  // The range test is written as a negated "inside" so that NaN fails it: "nan" parses, but both
  // of its comparisons are false. The separate test for 0 also catches an empty text, whose size
  // would equal the count. With an upper limit of 1e300, infinity is refused as well.
  if (used == 0 || used != iText.size() || !(value >= iLow && value <= iHigh)) {
    std::fprintf(stderr, "kelfea contacts: %s: '%s' is no %s\n", iOption.c_str(), iText.c_str(),
                 iWhat);
    return false;
  }
  // Written on success only, so a refused text leaves the caller's default as it was.
  oValue = value;
  return true;
}

using SearchedSurface = KELFeaContactsSurface;

// A part's or surface's name, else its id in the model.
std::string NameOf(const ZUMUnicodeString& iName, const ZUMBaseUnknown_var& iObject) {
  return iName.str().empty() ? KELFeaModel::IdOf(iObject) : iName.str();
}

std::string Label(const SearchedSurface& iSurface) {
  return iSurface.part + "/" + iSurface.surface;
}

// The surfaces the engine lets the search look at, with their names, in the engine's order.
void CollectSurfaces(const KELIFeaProduct_var& iProduct, std::vector<SearchedSurface>& oSurfaces,
                     std::vector<int>& oParts, std::vector<KELIFeaSurface_var>& oObjects) {
  // The three output vectors grow together, one entry per surface, so one index means the same
  // surface in each of them. The pairs the search finds refer to surfaces by that index, so none
  // of the three may be sorted or filtered on its own.
  KELFeaSearchSurfaces searched;
  KELFeaCollectSearchSurfaces(iProduct, searched);
  for (size_t k = 0; k < searched.surfaces.size(); ++k) {
    const KELIFeaPart_var& part = searched.owners[k];
    const KELIFeaSurface_var& surface = searched.surfaces[k];
    // The mesh is moved rather than copied. That is fine because the collected set is local and
    // its meshes are not read again.
    oSurfaces.push_back({NameOf(part->GetName(), ZUMBaseUnknown_var(part)),
                         NameOf(surface->GetName(), ZUMBaseUnknown_var(surface)),
                         std::move(*searched.meshes[k])});
    // The number of the owning part, which goes into the query beside the mesh.
    oParts.push_back(searched.parts[k]);
    oObjects.push_back(surface);
  }
}

// Names come from the model as they are; one that is no UTF-8 is written with replacements.
std::string Dump(const nlohmann::ordered_json& iJson) {
  // With the library's default strict handler, dump would throw on a name with invalid UTF-8 and
  // the whole JSON output would be lost.
  return iJson.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Strictly above 0, so a pair that merely touches is not an interference. The JSON count, the
// printed list and the warnings on stderr share this test and therefore agree with one another.
bool IsInterference(const KELFeaSurfacePairFound& iPair) {
  return iPair.interference > 0.0;
}

// Builds the -o document. The ordered JSON type keeps keys in the order they are assigned, so the
// parameters come ahead of the pairs in the file and moving an assignment moves its key.
nlohmann::ordered_json PairsJson(const std::string& iModel, const SearchParameters& iParameters,
                                 const std::vector<SearchedSurface>& iSurfaces,
                                 const std::vector<KELFeaSurfacePairFound>& iPairs) {
  using OJson = nlohmann::ordered_json;
  OJson out = OJson::object();
  out["model"] = iModel;
  out["clearance"] = iParameters.clearance;
  out["minFacingAngle"] = iParameters.minFacingAngle;
  out["unit"] = iParameters.unit;
  out["surfaces"] = iSurfaces.size();
  // Counts a subset: these pairs also appear in "pairs" below, among the others.
  out["interferencePairs"] = std::count_if(iPairs.begin(), iPairs.end(), IsInterference);
  OJson pairs = OJson::array();
  for (size_t i = 0; i < iPairs.size(); ++i) {
    // Master and slave are positions in iSurfaces, which must be the very vector the query was
    // built from, in the same order.
    const SearchedSurface& master = iSurfaces[iPairs[i].master];
    const SearchedSurface& slave = iSurfaces[iPairs[i].slave];
    OJson p = OJson::object();
    // Counted from 1, so a pair has the same number here as in the list printed on standard
    // output.
    p["pair"] = i + 1;
    // A braced list whose entries are all two-element lists starting with a string becomes a JSON
    // object, here with the keys "part" and "surface".
    p["master"] = {{"part", master.part}, {"surface", master.surface}};
    p["slave"] = {{"part", slave.part}, {"surface", slave.surface}};
    p["gap"] = iPairs[i].gap;
    p["area"] = iPairs[i].area;
    // How deep the two solids overlap, 0 for a pair that touches or lies apart.
    p["interference"] = iPairs[i].interference;
    pairs.push_back(std::move(p));
  }
  out["pairs"] = std::move(pairs);
  return out;
}

// Declared ahead of its definition because WriteTo takes it by reference, for which an incomplete
// type is enough. WriteTo in turn is declared here because Contacts calls it before its body
// appears.
struct ContactsArguments;
int WriteTo(const ContactsArguments& iArgs, const KELFeaContactsWriteOptions& iOptions,
            KELFeaModel& ioModel, const std::vector<SearchedSurface>& iSurfaces,
            const std::vector<KELIFeaSurface_var>& iObjects,
            const std::vector<KELFeaSurfacePairFound>& iPairs);

// The command line as typed. An empty string means that the option was not given, which the checks
// rely on, since the parser refuses empty values. Numbers stay text until NumberIn converts them,
// so that a message can quote what the user wrote.
struct ContactsArguments {
  std::string model;
  std::string json;
  std::string vtk;
  std::string clearance;
  std::string angle;
  std::string unit;
  bool fixOrientation = false;
  bool wholeSurfaces = false;
  bool ascii = false;
  bool progress = false;
  // --write-to and what it takes.
  std::string writeTo;
  std::string type;
  std::string groupBy;
  // A step of the model, by name or position. The bool called step in Contacts is about something
  // else: whether the input is a STEP assembly.
  std::string step;
  std::string property;
  std::string friction;
  bool smallSliding = false;
  bool inlineGeometry = false;
};

// The options of --write-to, checked: false after saying why.
bool WriteOptions(const ContactsArguments& iArgs, bool iStep,
                  KELFeaContactsWriteOptions& oOptions) {
  // Prints the reason and answers false, so that a check can report and fail in a single return
  // statement.
  auto refuse = [](const std::string& iText) {
    std::fprintf(stderr, "kelfea contacts: %s\n", iText.c_str());
    return false;
  };
  // Without --write-to, an option that only shapes the written interactions is refused instead of
  // being silently ignored.
  if (iArgs.writeTo.empty()) {
    const std::pair<const char*, bool> given[] = {{"--type", !iArgs.type.empty()},
                                                  {"--group-by", !iArgs.groupBy.empty()},
                                                  {"--step", !iArgs.step.empty()},
                                                  {"--property", !iArgs.property.empty()},
                                                  {"--friction", !iArgs.friction.empty()},
                                                  {"--small-sliding", iArgs.smallSliding},
                                                  {"--inline-geometry", iArgs.inlineGeometry}};
    // Stops at the first option set, in the order of the table: "--type tie --friction 0.2"
    // without --write-to names --type alone.
    for (const auto& [option, set] : given) {
      if (set)
        return refuse(std::string(option) + " applies with --write-to only");
    }
    return true;
  }
  if (iStep)
    return refuse(
        "--write-to needs a model file: import the STEP assembly first ('kelfea import')");
  // An empty type passes here and means contact, since only the exact word "tie" switches to
  // bonded interactions further down. The grouping works the same way, with parts as its default.
  if (!iArgs.type.empty() && iArgs.type != "contact" && iArgs.type != "tie")
    return refuse("--type: '" + iArgs.type + "' is no type (contact or tie)");
  if (!iArgs.groupBy.empty() && iArgs.groupBy != "parts" && iArgs.groupBy != "surfaces")
    return refuse("--group-by: '" + iArgs.groupBy + "' is no grouping (parts or surfaces)");
  if (!iArgs.property.empty() && !iArgs.friction.empty())
    return refuse("--property and --friction exclude each other (a property has its friction)");
  oOptions.tie = iArgs.type == "tie";
  oOptions.groupBySurfaces = iArgs.groupBy == "surfaces";
  oOptions.step = iArgs.step;
  oOptions.property = iArgs.property;
  oOptions.smallSliding = iArgs.smallSliding;
  // Tells "--friction 0" from no --friction at all, which the coefficient alone could not do.
  oOptions.frictionGiven = !iArgs.friction.empty();
  // Without --friction there is nothing to parse and the checks have succeeded. Otherwise the
  // result is that of the number check, and on false the options are already partly filled, so the
  // caller must not use them.
  return !oOptions.frictionGiven ||
         NumberIn("--friction", iArgs.friction, 0.0, 1e300,
                  "friction coefficient (a number of 0 or more)", oOptions.friction);
}

// Runs the command: checks of places and arguments, loading, orientation check, search, report,
// then the output files. The cheap checks come first so that a slip is reported before a long
// import or search. Bad input and outputs that cannot be written answer kKelfeaExitBadInput, and a
// failed search answers 1.
int Contacts(const ContactsArguments& iArgs) {
  const std::string& input = iArgs.model;
  const bool step = KELFeaToolIsStep(input);
  // The input is registered ahead of the outputs, so that an output which would replace it can be
  // refused. A model file may be replaced by --write-to alone, a STEP assembly by no option.
  KELFeaToolPlaces places("contacts");
  if (step)
    places.Read(input, "the assembly");
  else
    places.ReadModel(input, "--write-to");
  // The grid's names go beside it and are checked with it, so neither replaces an input.
  const std::string names = iArgs.vtk.empty() ? "" : KELFeaContactsNamesPath(iArgs.vtk);
  // An option that was not given has an empty path, for which Write does nothing. The chain stops
  // at the first refusal, whose reason Write has already put on stderr.
  if (!places.Write("-o", iArgs.json) || !places.Write("--vtk", iArgs.vtk) ||
      !places.Write("--vtk", names) || !places.Write("--write-to", iArgs.writeTo))
    return kKelfeaExitBadInput;
  KELFeaContactsWriteOptions writeOptions;
  if (!WriteOptions(iArgs, step, writeOptions))
    return kKelfeaExitBadInput;
  SearchParameters parameters;
  parameters.clearanceGiven = !iArgs.clearance.empty();
  if (parameters.clearanceGiven &&
      !NumberIn("--clearance", iArgs.clearance, 0.0, 1e300, "clearance (a number of 0 or more)",
                parameters.clearance))
    return kKelfeaExitBadInput;
  if (!iArgs.angle.empty() && !NumberIn("--angle", iArgs.angle, 0.0, kPi,
                                        "angle (0 to 3.14159 rad)", parameters.minFacingAngle))
    return kKelfeaExitBadInput;
  KELFeaCadImportOptions import;
  if (!iArgs.unit.empty()) {
    // A model file's coordinates are what they are; only an import can put them into a unit.
    if (!step) {
      std::fprintf(stderr,
                   "kelfea contacts: --unit applies to a STEP assembly only (a model file is "
                   "searched in its own units)\n");
      return kKelfeaExitBadInput;
    }
    // Only whether the unit is known matters here; the scale itself is not used, as the import is
    // handed the unit's name.
    double metres = 0.0;
    if (!KELFeaCadUnitScale(iArgs.unit, metres)) {
      std::fprintf(stderr, "kelfea contacts: --unit: '%s' is no unit (m, cm, mm, um, in, ft)\n",
                   iArgs.unit.c_str());
      return kKelfeaExitBadInput;
    }
    import.unit = iArgs.unit;
  }
  std::unique_ptr<KELFeaModel> model;
  if (step) {
    // Imported in memory, with the import's defaults but for the unit: a deflection of 0.1 mm,
    // a tenth of the default clearance in metres.
    KELFeaCadAssembly assembly;
    if (!KELFeaToolImportStep("contacts", input, import, iArgs.progress, assembly))
      return kKelfeaExitBadInput;
    model = KELFeaCadModel(assembly, false);
  } else {
    // Loading with the places also registers the geometry files that the model's parts were read
    // from, so an output accepted above that lands on one of them is refused at this point.
    model = KELFeaToolLoadModel(input, places);
  }
  // The null test has to come first, because the check of the save outputs dereferences the model.
  if (!model || (!iArgs.writeTo.empty() &&
                 !KELFeaToolCheckSaveOutputs(places, *model, iArgs.writeTo, iArgs.inlineGeometry)))
    return kKelfeaExitBadInput;
  // Whether the interactions can be made is known before the search, which may be long.
  if (!iArgs.writeTo.empty()) {
    std::string error;
    if (!KELFeaCheckContactsTarget(*model, writeOptions, error)) {
      std::fprintf(stderr, "kelfea contacts: %s\n", error.c_str());
      return kKelfeaExitBadInput;
    }
  }
  // The model's unit, as the engine reads it: by default the search is the library's, 1 mm
  // whatever the unit, and a clearance given stays in the unit the coordinates are in.
  const KELFeaModelUnit unit = model->LengthUnit();
  parameters.unit = unit.name;
  // For a model in centimetres, the default of 0.001 m becomes 0.1. A clearance from the command
  // line is not converted: 0.5 on a model in millimetres means 0.5 mm.
  if (!parameters.clearanceGiven)
    parameters.clearance = unit.FromMetres(kClearanceMetres);

  std::vector<SearchedSurface> surfaces;
  std::vector<int> parts;
  std::vector<KELIFeaSurface_var> objects;
  CollectSurfaces(model->Product(), surfaces, parts, objects);
  KELFeaSurfacePairQuery query;
  int64_t triangles = 0;
  for (size_t i = 0; i < surfaces.size(); ++i) {
    // The query keeps pointers into the surfaces vector. From here until the search is over,
    // nothing may be added to or removed from that vector, or the pointers would dangle. Position
    // i in the query is also position i in surfaces, which is how the pairs found are read back.
    query.surfaces.push_back({parts[i], &surfaces[i].mesh});
    triangles += surfaces[i].mesh.TriangleCount();
  }
  query.clearance = parameters.clearance;
  query.minFacingAngle = parameters.minFacingAngle;
  // What the orientation check found goes to stderr before the search: a part inside out or a
  // surface facing into its part finds the wrong pairs, and nothing else would say so.
  std::vector<KELFeaToolSurfaceLabel> labels;
  // Pointers to the same meshes the query refers to, but open to change: triangles that
  // --fix-orientation turns over are therefore turned for the search, and for the grid written
  // later, too.
  std::vector<KELFeaTriangleMesh*> meshes;
  for (SearchedSurface& s : surfaces) {
    labels.push_back({s.part, s.surface});
    meshes.push_back(&s.mesh);
  }
  // Without --fix-orientation the span is empty, so the check is given no mesh to change and can
  // only report.
  const KELFeaToolOrientation orientation =
      KELFeaToolCheckOrientation(query, labels,
                                 iArgs.fixOrientation ? std::span<KELFeaTriangleMesh* const>(meshes)
                                                      : std::span<KELFeaTriangleMesh* const>());
  for (const std::string& warning : orientation.warnings)
    std::fprintf(stderr, "kelfea contacts: %s\n", warning.c_str());
  if (!orientation.Turned().empty())
    std::fprintf(stderr, "kelfea contacts: %s\n", orientation.Turned().c_str());
  // Has to outlive the search, since the query holds a callback obtained from it.
  KELFeaToolProgress progress("contacts", "searching", iArgs.progress);
  query.progress = progress.Callback();
  std::vector<KELFeaSurfacePairFound> pairs;
  // Filled only for --vtk, where the grid marks the triangles in contact; otherwise the search
  // gets a null pointer and the vector stays empty.
  std::vector<KELFeaPairTriangles> inContact;
  const HRESULT hr = KELFeaSearchSurfacePairs(query, nullptr, pairs, nullptr,
                                              iArgs.vtk.empty() ? nullptr : &inContact);
  // Ends the run before any result is printed or any output file written. The status is 1 rather
  // than that for bad input, because the arguments and files had passed their checks.
  if (FAILED(hr)) {
    std::fprintf(stderr, "kelfea contacts: the search failed (0x%08X)\n",
                 static_cast<unsigned>(hr));
    return 1;
  }

  std::printf(
      "%zu surfaces with a mesh (%lld triangles), clearance %g %s, minimum facing angle %g "
      "rad\n",
      surfaces.size(), static_cast<long long>(triangles), parameters.clearance,
      parameters.unit.c_str(), parameters.minFacingAngle);
  const size_t interferences = std::count_if(pairs.begin(), pairs.end(), IsInterference);
  if (interferences == 0)
    std::printf("pairs found: %zu\n", pairs.size());
  else
    std::printf("pairs found: %zu (%zu interference fit%s)\n", pairs.size(), interferences,
                interferences == 1 ? "" : "s");
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string master = Label(surfaces[pairs[i].master]);
    const std::string slave = Label(surfaces[pairs[i].slave]);
    if (IsInterference(pairs[i]))
      std::printf("  %zu. %s <-> %s  interference %g  common area %g\n", i + 1, master.c_str(),
                  slave.c_str(), pairs[i].interference, pairs[i].area);
    else
      std::printf("  %zu. %s <-> %s  gap %g  common area %g\n", i + 1, master.c_str(),
                  slave.c_str(), pairs[i].gap, pairs[i].area);
  }
  // Standard output may be buffered while stderr is not. Flushing here keeps the list ahead of the
  // warnings when both go to the same terminal.
  KELFeaToolFlushOutput();
  // A fit pressed deeper than meant, or parts placed into each other, would pass unnoticed in the
  // list: each is named.
  for (const KELFeaSurfacePairFound& pair : pairs) {
    if (IsInterference(pair))
      std::fprintf(stderr,
                   "kelfea contacts: surfaces '%s' and '%s' overlap by %g (an interference "
                   "fit)\n",
                   Label(surfaces[pair.master]).c_str(), Label(surfaces[pair.slave]).c_str(),
                   pair.interference);
  }
  KELFeaToolFlushOutput();
  std::string error;
  // The outputs follow in a fixed order: JSON, grid, model. A failure returns at once, so the
  // later ones are not written while those already written stay in place.
  if (!iArgs.json.empty() &&
      !KELFeaWriteFile(iArgs.json, Dump(PairsJson(input, parameters, surfaces, pairs)), &error)) {
    std::fprintf(stderr, "kelfea contacts: %s\n", error.c_str());
    return kKelfeaExitBadInput;
  }
  if (!iArgs.vtk.empty()) {
    if (!KELFeaSaveContactsGrid(iArgs.vtk, names, surfaces, pairs, inContact,
                                {iArgs.wholeSurfaces, iArgs.ascii}, error)) {
      std::fprintf(stderr, "kelfea contacts: %s\n", error.c_str());
      return kKelfeaExitBadInput;
    }
    // A grid path was given at this point, so an empty names path means that there is no place for
    // the names beside it. The grid itself has been written, hence a message and no failure.
    if (names.empty())
      std::fprintf(stderr,
                   "kelfea contacts: %s is no regular file, so the names of the grid's pairs "
                   "and surfaces are not written\n",
                   iArgs.vtk.c_str());
  }
  // Comes last because it changes the model in memory; the report and the other outputs are
  // finished by then. Its status becomes that of the run.
  if (!iArgs.writeTo.empty())
    return WriteTo(iArgs, writeOptions, *model, surfaces, objects, pairs);
  // Finding no pair, or finding interference fits, is still a successful run.
  return 0;
}

// Writes the pairs into the model as interactions and saves it, saying what was added and what
// was left.
int WriteTo(const ContactsArguments& iArgs, const KELFeaContactsWriteOptions& iOptions,
            KELFeaModel& ioModel, const std::vector<SearchedSurface>& iSurfaces,
            const std::vector<KELIFeaSurface_var>& iObjects,
            const std::vector<KELFeaSurfacePairFound>& iPairs) {
  // One side per searched surface, in the order of iSurfaces, so that the master and slave
  // positions in iPairs fit the sides unchanged. iObjects must be the vector collected along with
  // iSurfaces.
  std::vector<KELFeaContactsSide> sides;
  for (size_t i = 0; i < iSurfaces.size(); ++i)
    sides.push_back({iObjects[i], iSurfaces[i].part, iSurfaces[i].surface});
  KELFeaContactsWritten written;
  std::string error;
  // The interactions are first made in memory. When that fails the function returns before the
  // save, so no partly changed model reaches the output file.
  if (!KELFeaWriteFoundContacts(ioModel, sides, iPairs, iOptions, written, error)) {
    std::fprintf(stderr, "kelfea contacts: %s\n", error.c_str());
    return kKelfeaExitBadInput;
  }
  if (!KELFeaToolSave(ioModel, iArgs.writeTo, "contacts", iArgs.inlineGeometry))
    return kKelfeaExitBadInput;
  // The count is of interactions, not pairs. With the default grouping by parts, three pairs
  // between the same two parts make one interaction.
  std::printf("written to %s: %zu interaction%s in step '%s'", iArgs.writeTo.c_str(),
              written.added.size(), written.added.size() == 1 ? "" : "s", written.step.c_str());
  if (!written.property.empty())
    std::printf(", property '%s'%s", written.property.c_str(), written.newProperty ? " (new)" : "");
  std::printf("\n");
  for (const std::string& line : written.added)
    std::printf("  added: %s\n", line.c_str());
  for (const std::string& line : written.left)
    std::printf("  left: %s\n", line.c_str());
  return 0;
}

// Binds each option to a field of the shared arguments. The parse fills them after this function
// has returned, so they live on the heap and the returned runner holds a share that keeps them
// alive until it has run.
KELFeaToolRun Define(CLI::App& ioCommand) {
  auto args = std::make_shared<ContactsArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json|ASSEMBLY.step", args->model,
                     "the model file, or a STEP assembly (imported in memory, in metres unless "
                     "--unit)");
  // Registered as the output option, so with "-" the JSON has standard output to itself and the
  // printed list goes to stderr. That is meant for a single output of a command, which is why
  // --vtk and --write-to are plain options.
  KELFeaToolOutputOption(ioCommand, "-o", args->json, "the pairs as JSON (- for standard output)");
  KELFeaToolOption(ioCommand, "--vtk", args->vtk,
                   "the triangles of the surfaces in pairs as a VTK XML unstructured grid, each "
                   "once, with the pairs it belongs to and whether it is in contact; the names "
                   "of the pairs and surfaces it numbers go beside it, OUT.names.json");
  KELFeaToolFlag(ioCommand, "--fix-orientation", args->fixOrientation,
                 "turn over the triangles found facing into their part before searching");
  KELFeaToolFlag(ioCommand, "--whole-surfaces", args->wholeSurfaces,
                 "--vtk: both surfaces of every pair, a surface once per pair it belongs to");
  KELFeaToolFlag(ioCommand, "--ascii", args->ascii, "--vtk: the arrays as text rather than base64");
  // Taken as text and checked in Contacts by NumberIn, as --angle and --friction are.
  KELFeaToolOption(ioCommand, "--clearance", args->clearance,
                   "the largest gap that counts as contact, in the model's unit (default 1 mm "
                   "in that unit: 0.001 for m, 1 for mm)");
  KELFeaToolOption(ioCommand, "--angle", args->angle,
                   "the smallest angle between the outward normals of facing surfaces, in "
                   "radians (default 2.2)");
  KELFeaToolOption(ioCommand, "--unit", args->unit,
                   "for a STEP assembly: the unit it is imported into, m (default), cm, mm, um, "
                   "in, ft");
  KELFeaToolFlag(ioCommand, "--progress", args->progress,
                 "report the search's progress from the start");
  KELFeaToolOption(ioCommand, "--write-to", args->writeTo,
                   "write the model with the pairs found as surface-to-surface interactions, "
                   "named after their parts and surfaces, made in --step");
  KELFeaToolOption(ioCommand, "--type", args->type,
                   "--write-to: contact (default) or tie (bonded interactions)");
  KELFeaToolOption(ioCommand, "--group-by", args->groupBy,
                   "--write-to: parts (default: one interaction per two parts in contact) or "
                   "surfaces (one per pair found)");
  KELFeaToolOption(ioCommand, "--step", args->step,
                   "--write-to: the step (name or position) the interactions are made in "
                   "(default: the first)");
  KELFeaToolOption(ioCommand, "--property", args->property,
                   "--write-to: the interaction property they refer to, an existing one by "
                   "name (default: one new property for the run)");
  KELFeaToolOption(ioCommand, "--friction", args->friction,
                   "--write-to: the friction coefficient of the new property (default 0: "
                   "frictionless)");
  KELFeaToolFlag(ioCommand, "--small-sliding", args->smallSliding,
                 "--write-to: small-sliding interactions");
  KELFeaToolFlag(ioCommand, "--inline-geometry", args->inlineGeometry, kKelfeaInlineGeometryHelp);
  return [args] { return Contacts(*args); };
}

// Constructing this namespace-scope object registers the command, so no central list needs
// editing. The unnamed namespace lets each command file have its own Define. The usage text is a
// separate string, so an option added in Define has to be added here as well.
const KELFeaToolRegistration kContacts(
    {"contacts",
     "contacts MODEL.json|ASSEMBLY.step [-o OUT.json] [--vtk OUT.vtu] [--clearance C] "
     "[--angle A] [--unit U] [--fix-orientation] [--whole-surfaces] [--ascii] [--progress] "
     "[--write-to OUT.json [--type contact|tie] [--group-by parts|surfaces] [--step NAME] "
     "[--property NAME | --friction MU] [--small-sliding] [--inline-geometry]]",
     "surface pairs the contact search finds, with gap and contact area", &Define});
}  // namespace
