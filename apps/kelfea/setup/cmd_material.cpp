// kelfea material MODEL.json --part P [--part Q ...|--part all] (--material NAME | --young E
// --poisson NU [--density RHO]) [--name N] [-o OUT.json]: a linear elastic material assigned to
// parts, in the model's consistent unit system.
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KELFeaTool.h"
#include "KELFeaToolModel.h"
#include "KELFeaToolSetup.h"

namespace {
// Gives one linear elastic material to one or more parts and writes the model out. The values come
// either from the built-in table or from the user's numbers, and both are converted to the model's
// consistent unit system before they are compared or stored. AssignMaterial checks the options
// first, loads the model, builds the material, collects the parts, and only then settles the name
// and changes the analysis data. Parts refer to a material by its name, so an existing name is
// reused only when its values are the same.
struct MaterialArguments {
  std::string model;
  std::vector<std::string> parts;
  std::string named;
  std::string young;
  std::string poisson;
  std::string density;
  std::string name;
  std::string out;
  bool inlineGeometry = false;
};

// The materials the tool knows by name, in SI units.
struct NamedMaterial {
  // The word --material is compared with, exactly and with case: "steel" is found, "Steel" is not.
  // The name below is what the model stores.
  const char* key;
  const char* name;
  double young;    // Pa
  double poisson;  // 1
  double density;  // kg/m^3
};
// Kept in SI units and converted when used, so one table serves models in m and in mm. The help
// text of --material repeats some of these values and must be changed along with them.
constexpr NamedMaterial kNamed[] = {
    {"steel", "Steel", 210e9, 0.3, 7850.0},
    {"stainless", "Stainless steel", 193e9, 0.29, 8000.0},
    {"aluminium", "Aluminium", 70e9, 0.33, 2700.0},
    {"titanium", "Titanium", 110e9, 0.34, 4500.0},
    {"copper", "Copper", 117e9, 0.34, 8940.0},
    {"cast-iron", "Cast iron", 110e9, 0.28, 7200.0},
};

std::string NamedList() {
  std::string list;
  for (const NamedMaterial& m : kNamed)
    list += (list.empty() ? "" : ", ") + std::string(m.key);
  return list;
}

bool Same(const KELFeaMaterial& a, const KELFeaMaterial& b) {
  // The name is left out on purpose, as the callers compare values under different or equal names.
  // The comparison is exact, with no tolerance, and a material without a density equals only
  // another without one.
  return a.young == b.young && a.poisson == b.poisson && a.density == b.density;
}

int AssignMaterial(const MaterialArguments& iArgs) {
  const char* const cmd = "material";
  const bool byValues = !iArgs.young.empty() || !iArgs.poisson.empty() || !iArgs.density.empty();
  // True when neither way is used and also when both are, so exactly one remains. Any of the three
  // value options counts as giving values.
  if (iArgs.named.empty() == !byValues) {
    std::fprintf(stderr,
                 "kelfea material: give either --material NAME or --young E and --poisson NU "
                 "(with --density RHO if need be)\n");
    return kKelfeaExitBadInput;
  }
  // A density alone is not enough: --density 7850 by itself gets here and is told that --young is
  // missing.
  if (byValues && (iArgs.young.empty() || iArgs.poisson.empty())) {
    std::fprintf(stderr, "kelfea material: %s needs a value too\n",
                 iArgs.young.empty() ? "--young" : "--poisson");
    return kKelfeaExitBadInput;
  }
  const NamedMaterial* named = nullptr;
  for (const NamedMaterial& m : kNamed) {
    if (iArgs.named == m.key)
      named = &m;
  }
  // An empty --material matches no key and leaves named null, which from here on means that the
  // user gave values.
  if (!iArgs.named.empty() && named == nullptr) {
    std::fprintf(stderr, "kelfea material: --material: '%s' is no material the tool knows (%s)\n",
                 iArgs.named.c_str(), NamedList().c_str());
    return kKelfeaExitBadInput;
  }
  const KELFeaToolSetupRun run{cmd, iArgs.model, iArgs.out, iArgs.inlineGeometry};
  KELFeaToolPlaces places(cmd);
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadForSetup(run, places);
  if (!model)
    return kKelfeaExitBadInput;
  KELFeaUnitSystem system;
  // Asked for before any value is read, because both branches below convert into this system.
  if (!KELFeaToolUnitSystem(cmd, *model, "a material", system))
    return kKelfeaExitBadInput;

  KELFeaMaterial material;
  if (named != nullptr) {
    material.name = named->name;
    // In a model in mm, steel's 210e9 Pa becomes 210000 MPa, and its 7850 kg/m^3 becomes 7.85e-9
    // tonne/mm^3. Poisson's ratio has no unit and is copied.
    material.young = KELFeaToolFromSI(KELFeaToolQuantity::Stress, system, named->young);
    material.poisson = named->poisson;
    material.density = KELFeaToolFromSI(KELFeaToolQuantity::Density, system, named->density);
  } else {
    // Read into locals first: material.density must stay unset when no density is given, and a
    // zero stored there would count as a value.
    double poisson = 0.0, density = 0.0;
    if (!KELFeaToolQuantityIn(cmd, "--young", iArgs.young, KELFeaToolQuantity::Stress, system,
                              material.young) ||
        !KELFeaToolFinite(cmd, "--poisson", iArgs.poisson, poisson) ||
        (!iArgs.density.empty() &&
         !KELFeaToolQuantityIn(cmd, "--density", iArgs.density, KELFeaToolQuantity::Density, system,
                               density)))
      return kKelfeaExitBadInput;
    // Outside these bounds an isotropic elastic material is not stable: a solver would refuse it
    // or answer nonsense.
    if (!(material.young > 0.0)) {
      std::fprintf(stderr, "kelfea material: --young: Young's modulus must be positive\n");
      return kKelfeaExitBadInput;
    }
    // At 0.5 the bulk modulus E / (3 (1 - 2 nu)) divides by zero, and at -1 the shear modulus E /
    // (2 (1 + nu)) does.
    if (!(poisson > -1.0 && poisson < 0.5)) {
      std::fprintf(stderr,
                   "kelfea material: --poisson: Poisson's ratio must lie between -1 and 0.5 "
                   "(both excluded)\n");
      return kKelfeaExitBadInput;
    }
    if (!iArgs.density.empty() && !(density > 0.0)) {
      std::fprintf(stderr, "kelfea material: --density: the density must be positive\n");
      return kKelfeaExitBadInput;
    }
    material.poisson = poisson;
    if (!iArgs.density.empty())
      material.density = density;
  }

  // The parts, each once, in the model's order for "all" and as given otherwise.
  std::vector<KELIFeaPart_var> parts;
  std::set<std::string> seen;
  for (const std::string& name : iArgs.parts) {
    std::vector<KELIFeaPart_var> these;
    // The word is tested before the parts' names, so it means every part even when a part is
    // called "all".
    if (name == "all") {
      ZUMListValKELIFeaPart_var all;
      model->Product()->ListParts(all);
      for (int i = 1; i <= all.Size(); ++i)
        these.push_back(all[i]);
      if (these.empty()) {
        std::fprintf(stderr, "kelfea material: --part all: the model has no parts\n");
        return kKelfeaExitBadInput;
      }
    } else {
      const KELIFeaPart_var part = KELFeaToolFindPart(*model, name);
      if (!part) {
        std::fprintf(stderr, "kelfea material: --part: the model has no part \"%s\" (parts: %s)\n",
                     name.c_str(), KELFeaToolPartNames(*model).c_str());
        return kKelfeaExitBadInput;
      }
      these.push_back(part);
    }
    // The ids in seen span all the --part options, so "--part all --part Bolt" lists Bolt once, at
    // its place in the model's order.
    for (const KELIFeaPart_var& part : these) {
      if (seen.insert(KELFeaModel::IdOf(part)).second)
        parts.push_back(part);
    }
  }

  KELFeaModelAnalysis& analysis = model->Analysis();
  // --name wins over the table's name. With neither, the name is still empty here and is found
  // from the values.
  if (!iArgs.name.empty()) {
    material.name = iArgs.name;
  } else if (named == nullptr) {
    // A material of these values already in the model is the one meant; otherwise the next
    // free "Material-N".
    for (const KELFeaMaterial& m : analysis.materials) {
      if (Same(m, material))
        material.name = m.name;
    }
    // Skipped when a name is already set. Otherwise it takes the lowest free number: with
    // Material-1 present, the new one is Material-2.
    for (int n = 1; material.name.empty(); ++n) {
      const std::string candidate = "Material-" + std::to_string(n);
      if (analysis.Material(candidate) == nullptr)
        material.name = candidate;
    }
  }
  // A material of the name with other values would change parts that this run does not name.
  if (const KELFeaMaterial* existing = analysis.Material(material.name)) {
    if (!Same(*existing, material)) {
      std::fprintf(stderr,
                   "kelfea material: the model has a material \"%s\" with other values; give "
                   "another --name\n",
                   material.name.c_str());
      return kKelfeaExitBadInput;
    }
  } else {
    analysis.materials.push_back(material);
  }
  // Replaces the material a part had before. The old material stays in the list, even if no part
  // uses it any more.
  for (const KELIFeaPart_var& part : parts)
    analysis.partMaterial[KELFeaModel::IdOf(part)] = material.name;

  const int status = KELFeaToolSaveSetup(run, *model);
  if (status != 0)
    return status;
  // These are the stored values, in the model's units and not as typed: 210GPa is shown as 210000
  // in a model in mm.
  std::printf("%s: E = %s %s, nu = %s", material.name.c_str(),
              KELFeaToolNumberText(material.young).c_str(), system.stress.c_str(),
              KELFeaToolNumberText(material.poisson).c_str());
  if (material.density)
    std::printf(", density = %s %s", KELFeaToolNumberText(*material.density).c_str(),
                system.density.c_str());
  std::printf(" (%s)\n  on", system.name.c_str());
  for (size_t i = 0; i < parts.size(); ++i)
    std::printf("%s %s", i == 0 ? "" : ",", parts[i]->GetName().CastToCharPtr());
  std::printf("\n");
  return 0;
}

KELFeaToolRun Define(CLI::App& ioCommand) {
  // Shared with the returned lambda, because parsing fills the fields after Define has returned.
  auto args = std::make_shared<MaterialArguments>();
  KELFeaToolArgument(ioCommand, "MODEL.json", args->model, "the model file");
  ioCommand
      .add_option("--part", args->parts,
                  "a part to assign the material to (may be given again; all for every part)")
      ->required()
      ->expected(1)
      ->take_all()
      ->check(KELFeaToolValue());
  KELFeaToolOption(ioCommand, "--material", args->named,
                   "a material by name, with its values in the model's units: steel (E 210 GPa, "
                   "nu 0.3, 7850 kg/m^3), stainless, aluminium (70 GPa, 0.33, 2700 kg/m^3), "
                   "titanium, copper, cast-iron");
  KELFeaToolNumberOption(ioCommand, "--young", args->young,
                         "Young's modulus, in Pa, or with a unit: 210GPa, 210000MPa");
  KELFeaToolNumberOption(ioCommand, "--poisson", args->poisson, "Poisson's ratio");
  KELFeaToolNumberOption(ioCommand, "--density", args->density,
                         "the density, in kg/m^3, or with a unit: 7.85g/cm^3");
  KELFeaToolOption(ioCommand, "--name", args->name,
                   "the material's name (by default the named material's, else Material-N)");
  KELFeaToolOutputOption(ioCommand, "-o", args->out,
                         "write the model here (- for standard output) instead of rewriting "
                         "MODEL.json");
  KELFeaToolFlag(ioCommand, "--inline-geometry", args->inlineGeometry, kKelfeaInlineGeometryHelp);
  return [args] { return AssignMaterial(*args); };
}

// Constructing this object at start-up is what offers the command; nothing else in the file refers
// to it.
const KELFeaToolRegistration kMaterial(
    {"material",
     "material MODEL.json --part P|all [--part Q ...] (--material NAME | --young E --poisson NU "
     "[--density RHO]) [--name N] [-o OUT.json] [--inline-geometry]",
     "assign a linear elastic material to parts", &Define});
}  // namespace
