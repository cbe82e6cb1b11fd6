#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "KELFeaFileOutput.h"
#include "KELFeaModel.h"
#include "KELFeaTool.h"
#include "KELFeaToolModel.h"

namespace fs = std::filesystem;

namespace {
// One name for every spelling of a place: relative or absolute, with "..", through links.
std::string Key(const std::string& iPath) {
  std::error_code ec;
  fs::path path = fs::absolute(iPath, ec);
  if (ec)
    return iPath;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal().string() : canonical.string();
}

// The file a path names when it is an existing regular file (links followed).
bool RegularFile(const std::string& iPath, std::pair<dev_t, ino_t>& oId) {
  struct stat st;
  if (::stat(iPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  oId = {st.st_dev, st.st_ino};
  return true;
}

bool Exists(const std::string& iPath, struct stat& oStat) {
  return ::stat(iPath.c_str(), &oStat) == 0;
}

}  // namespace

struct KELFeaToolPlaces::Impl {
  struct Use {
    std::string what;  // "the model", "-o"
    bool input = false;
    std::string replacedBy;  // the option that may write over this input, if any
    std::string path;        // as the run was given it
  };
  std::string command;
  std::string standardOutput;  // the option that writes to standard output, if any
  std::map<std::string, Use> byPath;
  std::map<std::pair<dev_t, ino_t>, Use> byFile;

  void Note(const std::string& iPath, const Use& iUse) {
    byPath.emplace(Key(iPath), iUse);
    std::pair<dev_t, ino_t> id;
    if (RegularFile(iPath, id))
      byFile.emplace(id, iUse);
  }

  bool Refuse(const std::string& iPath, const std::string& iOption, const std::string& iWhy) const {
    std::fprintf(stderr, "kelfea %s: cannot write %s (%s): %s\n", command.c_str(), iPath.c_str(),
                 iOption.c_str(), iWhy.c_str());
    return false;
  }

  // Why the output of iOption would destroy something of this run; empty when it would not.
  static std::string Clash(const Use& iUse, const std::string& iOption) {
    if (iUse.input) {
      return !iUse.replacedBy.empty() && iUse.replacedBy == iOption
                 ? std::string()
                 : "it is " + iUse.what + " this run reads";
    }
    return iUse.what + " writes it too";
  }
};

KELFeaToolPlaces::KELFeaToolPlaces(const char* iCommand) : mImpl(std::make_unique<Impl>()) {
  mImpl->command = iCommand;
}

KELFeaToolPlaces::~KELFeaToolPlaces() = default;

void KELFeaToolPlaces::Read(const std::string& iPath, const std::string& iWhat,
                            const std::string& iReplacedBy) {
  mImpl->Note(iPath, {iWhat, true, iReplacedBy, iPath});
}

void KELFeaToolPlaces::ReadModel(const std::string& iPath, const std::string& iReplacedBy) {
  Read(iPath, "the model", iReplacedBy);
}

bool KELFeaToolPlaces::ReadGeometry(const KELFeaModel& iModel) {
  const Impl::Use read{"a geometry file of the model", true, "", ""};
  for (const std::string& geometry : KELFeaModelGeometryInputs(iModel)) {
    // The outputs were checked before the model was loaded; one that lands on a geometry file
    // is refused now, before anything is written.
    const Impl::Use* output = nullptr;
    if (auto it = mImpl->byPath.find(Key(geometry)); it != mImpl->byPath.end() && !it->second.input)
      output = &it->second;
    std::pair<dev_t, ino_t> id;
    if (output == nullptr && RegularFile(geometry, id)) {
      if (auto it = mImpl->byFile.find(id); it != mImpl->byFile.end() && !it->second.input)
        output = &it->second;
    }
    if (output != nullptr)
      return mImpl->Refuse(output->path, output->what, Impl::Clash(read, output->what));
    mImpl->Note(geometry, read);
  }
  return true;
}

bool KELFeaToolPlaces::Write(const std::string& iOption, const std::string& iPath) {
  if (iPath.empty())
    return true;
  const std::string why = KELFeaCheckOutputPlace(iPath);
  if (!why.empty())
    return mImpl->Refuse(iPath, iOption, why);
  // Two outputs on standard output ("-o -" and "--json /dev/stdout") would run into each other
  // in whatever reads it.
  if (iPath == "/dev/stdout" || iPath == "/dev/fd/1" || iPath == "/proc/self/fd/1") {
    if (!mImpl->standardOutput.empty())
      return mImpl->Refuse(iPath, iOption, mImpl->standardOutput + " writes it too");
    mImpl->standardOutput = iOption;
  }
  struct stat st;
  if (Exists(iPath, st) && !S_ISREG(st.st_mode))
    return true;  // written into as it comes, never replaced
  const std::string key = Key(iPath);
  if (auto it = mImpl->byPath.find(key); it != mImpl->byPath.end()) {
    const std::string clash = Impl::Clash(it->second, iOption);
    if (!clash.empty())
      return mImpl->Refuse(iPath, iOption, clash);
  }
  std::pair<dev_t, ino_t> id;
  if (RegularFile(iPath, id)) {
    if (auto it = mImpl->byFile.find(id); it != mImpl->byFile.end()) {
      const std::string clash = Impl::Clash(it->second, iOption);
      if (!clash.empty())
        return mImpl->Refuse(iPath, iOption, clash);
    }
  }
  mImpl->Note(iPath, {iOption, false, "", iPath});
  return true;
}

bool KELFeaToolPlaces::WriteInto(const std::string& iOption, const std::string& iFolder) {
  if (iFolder.empty())
    return true;
  // The folder itself, or the nearest one above it that exists, must be a folder we may write.
  fs::path at(iFolder);
  struct stat st;
  while (!Exists(at.string(), st)) {
    if (errno != ENOENT && errno != ENOTDIR)
      return mImpl->Refuse(iFolder, iOption, std::strerror(errno));
    fs::path up = at.parent_path();
    if (up.empty())
      up = ".";
    if (up == at)
      return mImpl->Refuse(iFolder, iOption, std::strerror(errno));
    at = up;
  }
  if (!S_ISDIR(st.st_mode)) {
    return mImpl->Refuse(
        iFolder, iOption,
        (at.string() == iFolder ? std::string("it") : at.string()) + " is not a folder");
  }
  if (::access(at.c_str(), W_OK | X_OK) != 0)
    return mImpl->Refuse(iFolder, iOption,
                         "the folder " + at.string() + ": " + std::strerror(errno));
  return true;
}

namespace {
std::string& LostReason() {
  static std::string reason;
  return reason;
}
}  // namespace

bool KELFeaToolFlushOutput() {
  std::string why;
  if (KELFeaFlushStream(stdout, &why))
    return LostReason().empty();
  if (LostReason().empty())
    LostReason() = why;
  return false;
}

std::string KELFeaToolOutputLost() {
  KELFeaToolFlushOutput();
  return LostReason();
}

std::unique_ptr<KELFeaModel> KELFeaToolLoadModel(const std::string& iPath,
                                                 KELFeaToolPlaces& ioPlaces) {
  std::unique_ptr<KELFeaModel> model = KELFeaToolLoadModel(iPath);
  if (model && !ioPlaces.ReadGeometry(*model))
    model.reset();
  return model;
}
