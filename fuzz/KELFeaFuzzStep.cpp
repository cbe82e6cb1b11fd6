// Fuzz entry over the STEP import. An input is the text of a STEP file; it is written to a file
// of the target's own and imported with the default options. The kernel works in a reader
// process of its own, so whatever a malformed file does to it has to come back to this process as
// words: a signal reaching this process, or an import running past its time budget, is a
// finding. Beyond that the answer has to keep its promises: a failure is E_FAIL with a reason
// that begins with the path and an empty assembly; a success has parts whose meshes the contact
// search can use, S_FALSE exactly when there are warnings; and a file that the target itself sees
// to be broken (a reference to nothing or to its own entity, one entity number given to two
// different entities, a number that is no finite double, an SI unit of an unknown name, a file
// that ends early) is never accepted without a word.
//
// Random bytes hardly ever make a STEP file the kernel gets far with, so the target mutates the
// seeds' entities (LLVMFuzzerCustomMutator): a type taken from another entity, a reference made
// dangling, pointed at its own entity or at another one, an entity number given twice, the file
// cut at or inside an entity, a real made NAN, INF or too large, a unit renamed. Other mutations
// are the engine's own.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KELFeaCadImport.h"
#include "KELFeaCadLeakSuppressions.h"

// The kernel keeps its STEP registries for the life of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return kKELFeaCadLeakSuppressions;
}

// The engine's own mutation, present only when the engine is linked (not in the replay program).
extern "C" size_t LLVMFuzzerMutate(uint8_t* ioData, size_t iSize, size_t iMaxSize)
    __attribute__((weak));

namespace {

// The target's temporary folder once made; an abort takes it along, as the exit does.
std::filesystem::path* gFolder = nullptr;

void Require(bool iHolds, const char* iWhat, const std::string& iDetail = "") {
  if (!iHolds) {
    std::fprintf(stderr, "broken promise: %s %s\n", iWhat, iDetail.c_str());
    if (gFolder != nullptr) {
      std::error_code ec;
      std::filesystem::remove_all(*gFolder, ec);
    }
    std::abort();
  }
}

// ---------------------------------------------------------------------------------------------
// The entities of a STEP text, as far as the mutator and the checks need them: where each
// instance `#N = ...;` lies, its number, and the tokens of its parameters.

struct StepToken {
  enum Kind { Reference, Real, Integer, Enumeration, Keyword, String };
  Kind kind;
  size_t begin;
  size_t end;
};

struct StepEntity {
  size_t begin = 0;      // the '#'
  size_t idEnd = 0;      // past the digits of the number
  size_t bodyBegin = 0;  // past the '='
  size_t end = 0;        // past the ';' (the text's end when it has none)
  bool terminated = false;
  uint64_t id = 0;
  std::vector<StepToken> tokens;
};

struct StepText {
  std::vector<StepEntity> entities;
  bool unterminatedComment = false;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Past a string that opens at iPos ('' is a quote inside it); the text's end when it never closes.
size_t SkipString(std::string_view iText, size_t iPos) {
  size_t j = iPos + 1;
  while (j < iText.size()) {
    if (iText[j] == '\'') {
      if (j + 1 < iText.size() && iText[j + 1] == '\'') {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return iText.size();
}

size_t SkipComment(std::string_view iText, size_t iPos) {
  const size_t close = iText.find("*/", iPos + 2);
  return close == std::string_view::npos ? iText.size() : close + 2;
}

bool OpensComment(std::string_view iText, size_t iPos) {
  return iText[iPos] == '/' && iPos + 1 < iText.size() && iText[iPos + 1] == '*';
}

// Reads the parameters of an entity from iPos up to and including its ';'.
size_t ReadBody(std::string_view iText, size_t iPos, StepEntity& ioEntity) {
  size_t i = iPos;
  const size_t n = iText.size();
  while (i < n) {
    const char c = iText[i];
    if (c == ';') {
      ioEntity.terminated = true;
      return i + 1;
    }
    if (c == '\'') {
      const size_t end = SkipString(iText, i);
      ioEntity.tokens.push_back({StepToken::String, i, end});
      i = end;
    } else if (c == '"') {
      const size_t close = iText.find('"', i + 1);
      i = close == std::string_view::npos ? n : close + 1;
    } else if (OpensComment(iText, i)) {
      i = SkipComment(iText, i);
    } else if (c == '#' && i + 1 < n && IsDigit(iText[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsDigit(iText[j]))
        ++j;
      ioEntity.tokens.push_back({StepToken::Reference, i, j});
      i = j;
    } else if (c == '.' && i + 1 < n && IsLetter(iText[i + 1])) {
      size_t j = i + 1;
      while (j < n && (IsLetter(iText[j]) || IsDigit(iText[j])))
        ++j;
      if (j < n && iText[j] == '.')
        ++j;
      ioEntity.tokens.push_back({StepToken::Enumeration, i, j});
      i = j;
    } else if (IsDigit(c) || ((c == '+' || c == '-' || c == '.') && i + 1 < n &&
                              (IsDigit(iText[i + 1]) || iText[i + 1] == '.'))) {
      size_t j = i;
      if (iText[j] == '+' || iText[j] == '-')
        ++j;
      bool real = false;
      while (j < n && IsDigit(iText[j]))
        ++j;
      if (j < n && iText[j] == '.') {
        real = true;
        ++j;
        while (j < n && IsDigit(iText[j]))
          ++j;
      }
      if (j < n && (iText[j] == 'E' || iText[j] == 'e')) {
        size_t k = j + 1;
        if (k < n && (iText[k] == '+' || iText[k] == '-'))
          ++k;
        if (k < n && IsDigit(iText[k])) {
          real = true;
          while (k < n && IsDigit(iText[k]))
            ++k;
          j = k;
        }
      }
      if (j == i)
        j = i + 1;
      ioEntity.tokens.push_back({real ? StepToken::Real : StepToken::Integer, i, j});
      i = j;
    } else if (IsLetter(c)) {
      size_t j = i + 1;
      while (j < n && (IsLetter(iText[j]) || IsDigit(iText[j])))
        ++j;
      ioEntity.tokens.push_back({StepToken::Keyword, i, j});
      i = j;
    } else {
      ++i;
    }
  }
  return n;
}

StepText ParseStep(std::string_view iText) {
  StepText parsed;
  size_t i = 0;
  const size_t n = iText.size();
  while (i < n) {
    const char c = iText[i];
    if (c == '\'') {
      i = SkipString(iText, i);
    } else if (OpensComment(iText, i)) {
      if (iText.find("*/", i + 2) == std::string_view::npos)
        parsed.unterminatedComment = true;
      i = SkipComment(iText, i);
    } else if (c == '#' && i + 1 < n && IsDigit(iText[i + 1])) {
      StepEntity entity;
      entity.begin = i;
      size_t j = i + 1;
      uint64_t id = 0;
      while (j < n && IsDigit(iText[j])) {
        id = std::min<uint64_t>(id * 10 + static_cast<uint64_t>(iText[j] - '0'), UINT64_MAX / 20);
        ++j;
      }
      entity.id = id;
      entity.idEnd = j;
      while (j < n && IsBlank(iText[j]))
        ++j;
      if (j < n && iText[j] == '=') {
        entity.bodyBegin = j + 1;
        entity.end = ReadBody(iText, j + 1, entity);
        i = entity.end;
        parsed.entities.push_back(std::move(entity));
      } else {
        i = j;
      }
    } else {
      ++i;
    }
  }
  return parsed;
}

std::string_view Text(std::string_view iText, const StepToken& iToken) {
  return iText.substr(iToken.begin, iToken.end - iToken.begin);
}

uint64_t ReferenceId(std::string_view iText, const StepToken& iToken) {
  uint64_t id = 0;
  for (char c : Text(iText, iToken).substr(1))
    id = std::min<uint64_t>(id * 10 + static_cast<uint64_t>(c - '0'), UINT64_MAX / 20);
  return id;
}

// The entity's type when it is a simple one (`#N = TYPE(...)`), else empty.
std::string_view SimpleType(std::string_view iText, const StepEntity& iEntity) {
  size_t j = iEntity.bodyBegin;
  while (j < iEntity.end && IsBlank(iText[j]))
    ++j;
  if (iEntity.tokens.empty() || iEntity.tokens.front().kind != StepToken::Keyword ||
      iEntity.tokens.front().begin != j)
    return {};
  return Text(iText, iEntity.tokens.front());
}

bool EqualsNoCase(std::string_view iA, std::string_view iB) {
  return iA.size() == iB.size() && std::equal(iA.begin(), iA.end(), iB.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The text between the parentheses that follow iPos (none: empty).
std::string_view Parenthesised(std::string_view iText, size_t iPos, size_t iLimit) {
  const size_t open = iText.find('(', iPos);
  if (open == std::string_view::npos || open >= iLimit)
    return {};
  const size_t close = iText.find(')', open);
  if (close == std::string_view::npos || close >= iLimit)
    return {};
  return iText.substr(open + 1, close - open - 1);
}

std::string_view Trimmed(std::string_view iText) {
  while (!iText.empty() && IsBlank(iText.front()))
    iText.remove_prefix(1);
  while (!iText.empty() && IsBlank(iText.back()))
    iText.remove_suffix(1);
  return iText;
}

const std::unordered_set<std::string_view> kSiPrefixes = {
    "$",      ".EXA.",   ".PETA.",  ".TERA.",  ".GIGA.", ".MEGA.", ".KILO.",  ".HECTO.", ".DECA.",
    ".DECI.", ".CENTI.", ".MILLI.", ".MICRO.", ".NANO.", ".PICO.", ".FEMTO.", ".ATTO."};
const std::unordered_set<std::string_view> kSiNames = {
    ".METRE.",   ".GRAM.",           ".SECOND.", ".AMPERE.", ".KELVIN.",    ".MOLE.",  ".CANDELA.",
    ".RADIAN.",  ".STERADIAN.",      ".HERTZ.",  ".NEWTON.", ".PASCAL.",    ".JOULE.", ".WATT.",
    ".COULOMB.", ".VOLT.",           ".FARAD.",  ".OHM.",    ".SIEMENS.",   ".WEBER.", ".TESLA.",
    ".HENRY.",   ".DEGREE_CELSIUS.", ".LUMEN.",  ".LUX.",    ".BECQUEREL.", ".GRAY.",  ".SIEVERT."};

// What makes a STEP text broken for certain, as far as this scan sees: each a short sentence,
// empty for a text without any of them. Types of the wrong kind are not among them: telling
// those needs the schemas, and the import's own form check is the judge there.
std::vector<std::string> Defects(std::string_view iText, const StepText& iParsed) {
  std::vector<std::string> defects;
  std::unordered_map<uint64_t, std::string_view> bodies;
  for (const StepEntity& entity : iParsed.entities) {
    const std::string_view body =
        Trimmed(iText.substr(entity.bodyBegin, entity.end - entity.bodyBegin));
    const auto [it, added] = bodies.try_emplace(entity.id, body);
    // The same entity written twice describes one thing; two different ones under one number
    // leave the reader to pick one.
    if (!added && it->second != body)
      defects.push_back("#" + std::to_string(entity.id) + " given to two different entities");
    if (!entity.terminated)
      defects.push_back("#" + std::to_string(entity.id) + " without its ';'");
  }
  if (iParsed.unterminatedComment)
    defects.push_back("a comment that does not end");
  const size_t endMark = iText.rfind("END-ISO-10303-21;");
  if (endMark == std::string_view::npos ||
      (!iParsed.entities.empty() && endMark < iParsed.entities.back().end))
    defects.push_back("no END-ISO-10303-21; after the data");
  for (const StepEntity& entity : iParsed.entities) {
    for (size_t t = 0; t < entity.tokens.size(); ++t) {
      const StepToken& token = entity.tokens[t];
      const std::string_view word = Text(iText, token);
      if (token.kind == StepToken::Reference) {
        const uint64_t id = ReferenceId(iText, token);
        if (id == entity.id)
          defects.push_back("#" + std::to_string(entity.id) + " refers to itself");
        else if (bodies.count(id) == 0)
          defects.push_back("#" + std::to_string(entity.id) + " refers to #" + std::to_string(id) +
                            ", which the file lacks");
      } else if (token.kind == StepToken::Real) {
        const std::string number(word);
        if (!std::isfinite(std::strtod(number.c_str(), nullptr)))
          defects.push_back("#" + std::to_string(entity.id) + " holds the real " + number);
      } else if (token.kind == StepToken::Keyword) {
        const bool followedByParameters =
            token.end < entity.end && iText.find_first_not_of(" \t\r\n", token.end) < entity.end &&
            iText[iText.find_first_not_of(" \t\r\n", token.end)] == '(';
        if (!followedByParameters && (EqualsNoCase(word, "NAN") || EqualsNoCase(word, "INF") ||
                                      EqualsNoCase(word, "INFINITY")))
          defects.push_back("#" + std::to_string(entity.id) + " holds " + std::string(word));
        if (word == "SI_UNIT") {
          const std::string_view inner = Parenthesised(iText, token.end, entity.end);
          const size_t comma = inner.find(',');
          if (comma != std::string_view::npos) {
            const std::string_view prefix = Trimmed(inner.substr(0, comma));
            const std::string_view name = Trimmed(inner.substr(comma + 1));
            if (kSiPrefixes.count(prefix) == 0 || kSiNames.count(name) == 0)
              defects.push_back("#" + std::to_string(entity.id) + " is the unknown SI unit " +
                                std::string(inner));
          }
        }
      }
    }
  }
  return defects;
}

// ---------------------------------------------------------------------------------------------
// The checks of one import.

struct Target {
  std::filesystem::path folder;
  std::filesystem::path input;
  double budgetSeconds = 10.0;
  std::string keep;      // where inputs the reader failed on are copied, when set
  bool strict = false;   // a reader that failed is a finding too (for -minimize_crash)
  bool verbose = false;  // each answer printed, to see what an input does
};

Target& TheTarget() {
  static Target target = [] {
    Target t;
    // A hang is worth knowing after seconds, not after the import's ten minutes.
    setenv("KELFEA_STEP_TIME", "10", /*overwrite=*/0);
    t.budgetSeconds = std::strtod(std::getenv("KELFEA_STEP_TIME"), nullptr);
    std::string folder = (std::filesystem::temp_directory_path() / "kelfea-fuzz-step-XXXXXX");
    Require(mkdtemp(folder.data()) != nullptr, "no temporary folder:", std::strerror(errno));
    t.folder = folder;
    t.input = t.folder / "input.step";
    if (const char* keep = std::getenv("KELFEA_FUZZ_STEP_KEEP"))
      t.keep = keep;
    if (const char* strict = std::getenv("KELFEA_FUZZ_STEP_STRICT"))
      t.strict = std::strcmp(strict, "1") == 0;
    if (const char* verbose = std::getenv("KELFEA_FUZZ_STEP_VERBOSE"))
      t.verbose = std::strcmp(verbose, "1") == 0;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TheTarget().folder, ec);
    });
    return t;
  }();
  gFolder = &target.folder;
  return target;
}

void WriteFile(const std::filesystem::path& iPath, std::string_view iBytes) {
  FILE* file = std::fopen(iPath.c_str(), "wb");
  Require(file != nullptr, "cannot write", iPath.string());
  const bool written = std::fwrite(iBytes.data(), 1, iBytes.size(), file) == iBytes.size();
  Require(std::fclose(file) == 0 && written, "cannot write", iPath.string());
}

void CheckPart(const KELFeaCadPart& iPart) {
  Require(!iPart.name.empty(), "a part without a name");
  std::unordered_set<std::string> names;
  for (const KELFeaImportedSurface& surface : iPart.surfaces) {
    Require(!surface.name.empty(), "a surface without a name in", iPart.name);
    Require(names.insert(surface.name).second, "two surfaces named", surface.name);
    Require(surface.mesh.IsWellFormed(),
            "a mesh that is not well formed:", iPart.name + "/" + surface.name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  Target& target = TheTarget();
  const std::string_view bytes(reinterpret_cast<const char*>(iData), iSize);
  WriteFile(target.input, bytes);

  // What a failure hands back has to be empty, whatever the assembly held before.
  KELFeaCadAssembly assembly;
  assembly.parts.resize(1);
  assembly.parts[0].name = "stale";
  assembly.warnings.push_back("stale");
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr =
      KELFeaImportStep(target.input.string(), KELFeaCadImportOptions(), assembly, &error);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (target.verbose) {
    std::fprintf(stderr, "%.3f s, 0x%08x, %zu parts, %zu warnings%s%s\n", seconds,
                 static_cast<unsigned>(hr), assembly.parts.size(), assembly.warnings.size(),
                 error.empty() ? "" : ": ", error.c_str());
    for (const std::string& warning : assembly.warnings)
      std::fprintf(stderr, "  warning: %s\n", warning.c_str());
  }
  // The budget is the reader's; the scan before it and the hand-over after it take moments.
  Require(seconds <= target.budgetSeconds + 5.0,
          "an import past its time budget:", std::to_string(seconds) + " s");

  if (FAILED(hr)) {
    Require(hr == E_FAIL, "a failure other than E_FAIL:", error);
    Require(assembly.parts.empty() && assembly.warnings.empty(), "an assembly left after", error);
    Require(error.rfind(target.input.string() + ": ", 0) == 0 ||
                error.rfind(target.input.string() + ":", 0) == 0,
            "a failure whose reason does not begin with the path:", error);
    const bool readerFailed =
        error.find("the STEP reader failed on this file") != std::string::npos &&
        error.find("memory budget") == std::string::npos;
    if (readerFailed && !target.keep.empty()) {
      // Named by how the reader ended, with the reason beside it.
      const char* how = error.find("by signal") != std::string::npos     ? "signal"
                        : error.find("time budget") != std::string::npos ? "time"
                        : error.find("exit status") != std::string::npos ? "exit"
                                                                         : "incomplete";
      char name[80];
      std::snprintf(name, sizeof name, "reader-%s-%zu-%016zx", how, iSize,
                    std::hash<std::string_view>()(bytes));
      std::error_code ec;
      std::filesystem::create_directories(target.keep, ec);
      WriteFile(std::filesystem::path(target.keep) / name, bytes);
      WriteFile(std::filesystem::path(target.keep) / (std::string(name) + ".why"), error + "\n");
    }
    Require(!(readerFailed && target.strict), "the reader failed:", error);
    return 0;
  }
  Require(hr == S_OK || hr == S_FALSE, "a success other than S_OK or S_FALSE");
  Require((hr == S_FALSE) == !assembly.warnings.empty(),
          hr == S_OK ? "S_OK with warnings" : "S_FALSE without a warning");
  Require(!assembly.parts.empty(), "an import without parts");
  Require(assembly.parts.front().name != "stale" || bytes.find("stale") != std::string_view::npos,
          "the stale part left in the assembly");
  std::unordered_set<std::string> parts;
  for (const KELFeaCadPart& part : assembly.parts) {
    Require(parts.insert(part.name).second, "two parts named", part.name);
    CheckPart(part);
  }
  if (hr == S_OK) {
    const std::vector<std::string> defects = Defects(bytes, ParseStep(bytes));
    Require(defects.empty(),
            "a broken file accepted without a word:", defects.empty() ? "" : defects.front());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The mutator.

namespace {

std::string Splice(std::string_view iText, size_t iBegin, size_t iEnd, std::string_view iWith) {
  std::string out;
  out.reserve(iText.size() - (iEnd - iBegin) + iWith.size());
  out.append(iText.substr(0, iBegin));
  out.append(iWith);
  out.append(iText.substr(iEnd));
  return out;
}

template <typename T>
const T& Pick(const std::vector<T>& iFrom, std::minstd_rand& ioRandom) {
  return iFrom[std::uniform_int_distribution<size_t>(0, iFrom.size() - 1)(ioRandom)];
}

// Positions of the tokens of one kind, as (entity, token) pairs.
std::vector<std::pair<size_t, size_t>> TokensOf(const StepText& iParsed, StepToken::Kind iKind) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t e = 0; e < iParsed.entities.size(); ++e) {
    const auto& tokens = iParsed.entities[e].tokens;
    for (size_t t = 0; t < tokens.size(); ++t) {
      if (tokens[t].kind == iKind)
        found.emplace_back(e, t);
    }
  }
  return found;
}

// One entity-level edit of iText; empty when the text offers nothing for the chosen kind.
std::string MutateEntities(std::string_view iText, std::minstd_rand& ioRandom) {
  const StepText parsed = ParseStep(iText);
  const std::vector<StepEntity>& entities = parsed.entities;
  if (entities.size() < 2)
    return {};
  auto entityIndex = [&] {
    return std::uniform_int_distribution<size_t>(0, entities.size() - 1)(ioRandom);
  };
  uint64_t largest = 0;
  for (const StepEntity& entity : entities)
    largest = std::max(largest, entity.id);
  switch (std::uniform_int_distribution<int>(0, 8)(ioRandom)) {
    case 0: {  // a type taken from another entity
      std::vector<size_t> simple;
      std::set<std::string_view> types;
      for (size_t e = 0; e < entities.size(); ++e) {
        const std::string_view type = SimpleType(iText, entities[e]);
        if (!type.empty()) {
          simple.push_back(e);
          types.insert(type);
        }
      }
      if (simple.empty() || types.size() < 2)
        return {};
      const StepToken& token = entities[Pick(simple, ioRandom)].tokens.front();
      types.erase(Text(iText, token));
      const std::vector<std::string_view> others(types.begin(), types.end());
      const std::string_view other = Pick(others, ioRandom);
      return Splice(iText, token.begin, token.end, other);
    }
    case 1:
    case 2:
    case 3: {  // a reference made dangling, pointed at its own entity, or at another one
      const auto references = TokensOf(parsed, StepToken::Reference);
      if (references.empty())
        return {};
      const auto [e, t] = Pick(references, ioRandom);
      const StepToken& token = entities[e].tokens[t];
      uint64_t id = entities[e].id;
      const int how = std::uniform_int_distribution<int>(0, 2)(ioRandom);
      if (how == 0)
        id = largest + 1 + std::uniform_int_distribution<uint64_t>(0, 3)(ioRandom);
      else if (how == 2)
        id = entities[entityIndex()].id;
      return Splice(iText, token.begin, token.end, "#" + std::to_string(id));
    }
    case 4: {  // one number for two entities
      const StepEntity& a = entities[entityIndex()];
      const StepEntity& b = entities[entityIndex()];
      if (std::uniform_int_distribution<int>(0, 1)(ioRandom) == 0)
        return Splice(iText, a.begin, a.idEnd, "#" + std::to_string(b.id));
      // A second entity of a's number right after it, of b's text.
      std::string copy = "\n#" + std::to_string(a.id) + " =";
      copy.append(iText.substr(b.bodyBegin, b.end - b.bodyBegin));
      return Splice(iText, a.end, a.end, copy);
    }
    case 5:
    case 6: {  // cut at an entity, or inside it; the end of the file written again or not
      const StepEntity& at = entities[entityIndex()];
      size_t cut = at.begin;
      if (std::uniform_int_distribution<int>(0, 1)(ioRandom) == 1 && at.end > at.begin + 1)
        cut = std::uniform_int_distribution<size_t>(at.begin + 1, at.end - 1)(ioRandom);
      std::string out(iText.substr(0, cut));
      if (std::uniform_int_distribution<int>(0, 1)(ioRandom) == 1)
        out += "\nENDSEC;\nEND-ISO-10303-21;\n";
      return out;
    }
    case 7: {  // a real no double holds, or one that merely underflows
      const auto reals = TokensOf(parsed, StepToken::Real);
      if (reals.empty())
        return {};
      static const std::vector<std::string_view> kNumbers = {
          "NAN", "INF", "-INF", "INFINITY", "1.E+309", "-1.E+309", "1.#INF", "nan", "1.E-400"};
      const auto [e, t] = Pick(reals, ioRandom);
      const StepToken& token = entities[e].tokens[t];
      return Splice(iText, token.begin, token.end, Pick(kNumbers, ioRandom));
    }
    default: {  // a unit renamed
      std::vector<std::pair<size_t, size_t>> names;
      for (size_t e = 0; e < entities.size(); ++e) {
        const auto& tokens = entities[e].tokens;
        for (size_t t = 0; t + 1 < tokens.size(); ++t) {
          const std::string_view word = Text(iText, tokens[t]);
          if (tokens[t].kind != StepToken::Keyword)
            continue;
          // The prefix and name of an SI unit, the name of a unit converted from one.
          for (size_t u = t + 1; u < tokens.size() && u <= t + 2; ++u) {
            if ((word == "SI_UNIT" && tokens[u].kind == StepToken::Enumeration) ||
                (word == "CONVERSION_BASED_UNIT" && tokens[u].kind == StepToken::String &&
                 u == t + 1))
              names.emplace_back(e, u);
          }
        }
      }
      if (names.empty())
        return {};
      const auto [e, t] = Pick(names, ioRandom);
      const StepToken& token = entities[e].tokens[t];
      static const std::vector<std::string_view> kEnumerations = {
          ".FURLONG.", ".METER.", ".MILLIMETRE.", ".GIGAMILLI.", ".INCH.", ".MICRO.", ".GRAM."};
      static const std::vector<std::string_view> kStrings = {"'CUBIT'", "'FOOT'", "'MILLIMETRE'",
                                                             "''", "'inch'"};
      return Splice(iText, token.begin, token.end,
                    Pick(token.kind == StepToken::String ? kStrings : kEnumerations, ioRandom));
    }
  }
}

}  // namespace

namespace {

// The seeds as they are, read once. An input of the working corpus has mostly gathered a fault
// that the import refuses, so that whatever else is mutated in it never gets past the refusal;
// and the engine sees no coverage of the reader to tell it otherwise. Half of the entity edits
// are therefore made on a seed, so that files with a single fault keep coming. Seeds that the
// reader crashes on (named reader-crash-* or bad-*) are left out there: every edit of them
// crashes it again.
const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds = [] {
    std::vector<std::string> read;
    const char* folder = std::getenv("KELFEA_FUZZ_STEP_SEEDS");
#ifdef KELFEA_FUZZ_STEP_SEEDS
    if (folder == nullptr)
      folder = KELFEA_FUZZ_STEP_SEEDS;
#endif
    if (folder == nullptr)
      return read;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name.rfind("reader-crash-", 0) != 0 &&
          name.rfind("bad-", 0) != 0)
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      FILE* in = std::fopen(file.c_str(), "rb");
      if (in == nullptr)
        continue;
      std::string text;
      char buffer[65536];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, got);
      std::fclose(in);
      read.push_back(std::move(text));
    }
    return read;
  }();
  return seeds;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* ioData, size_t iSize, size_t iMaxSize,
                                          unsigned int iSeed) {
  std::minstd_rand random(iSeed);
  // One edit in eight is the engine's own, so that the text between entities is mutated too.
  if (std::uniform_int_distribution<int>(0, 7)(random) != 0) {
    std::string_view from(reinterpret_cast<const char*>(ioData), iSize);
    const std::vector<std::string>& seeds = Seeds();
    if (!seeds.empty() && std::uniform_int_distribution<int>(0, 1)(random) == 0)
      from = Pick(seeds, random);
    const std::string mutated = MutateEntities(from, random);
    if (!mutated.empty() && mutated.size() <= iMaxSize) {
      std::memcpy(ioData, mutated.data(), mutated.size());
      return mutated.size();
    }
  }
  return LLVMFuzzerMutate != nullptr ? LLVMFuzzerMutate(ioData, iSize, iMaxSize) : iSize;
}
