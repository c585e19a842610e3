/*
 * Settles on the directory with the data files, checks it and loads the recognition model from it.
 * ChooseModelDirectory returns a path without promising that a model is there. CheckModelFiles
 * turns what is wrong with a path into text, an empty string meaning no fault, and LoadModel runs
 * that check itself before it calls RecognitionModel::Load, so it needs no earlier call.
 */
#include "model_directory.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "api/module_path.h"
#include "common/class_ranges.h"

#ifndef IDCHAR_INSTALL_DATA_FROM_BIN
#define IDCHAR_INSTALL_DATA_FROM_BIN "../lib"
#endif

namespace idchar {
namespace tools {
namespace {

bool IsRegularFile(const std::string& path, std::int64_t* size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<std::int64_t>(info.st_size);
  return true;
}

std::string Join(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  const char last = directory.back();
  return (last == '/' || last == '\\') ? directory + name : directory + PathSeparator() + name;
}

}  // namespace

std::string ChooseModelDirectory(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("IDCHAR_MODEL_DIR");
  // A variable set to nothing counts as not set, and the search goes on.
  if (env != nullptr && env[0] != '\0') return env;
  // The tools carry the engine: the module directory is the program's.
  const std::string own = ModuleDirectory();
  // With the default suffix a program in /opt/x/bin gets /opt/x/bin/../lib. An empty `own` would
  // make this relative to the working directory, which is why own.empty() is tested first below.
  const std::string installed = Join(own, IDCHAR_INSTALL_DATA_FROM_BIN);
  std::int64_t size = 0;
  // Neither holding a model: the program's own, for the message to name.
  if (own.empty() || IsRegularFile(Join(own, "chinese.lib"), &size) ||
      !IsRegularFile(Join(installed, "chinese.lib"), &size))
    return own;
  return installed;
}

std::string CheckModelFiles(const std::string& directory) {
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return directory + ": not a directory";
  const std::string codes = Join(directory, "IdCardCode.dat");
  const std::string model = Join(directory, "chinese.lib");
  std::int64_t size = 0;
  if (!IsRegularFile(codes, &size)) return codes + ": missing (make it with `idchar make-codes`)";
  if (!IsRegularFile(model, &size)) return model + ": missing (train one with `idchar train`)";
  // Comparing the exact size reports a cut-off file here, with both numbers, before the loader is
  // called.
  if (size != classes::kModelFileBytes)
    return model + ": " + std::to_string(size) + " bytes, a model file has " +
           std::to_string(classes::kModelFileBytes);
  return std::string();
}

std::shared_ptr<const RecognitionModel> LoadModel(const std::string& directory,
                                                  const std::string& program, std::string* error) {
  const std::string fault = CheckModelFiles(directory);
  if (!fault.empty()) {
    *error = fault;
    return nullptr;
  }
  ModelLoad load = RecognitionModel::Load(directory);
  // The loader's error text may be empty, but callers are promised a reason, so one is built from
  // the directory.
  if (!load.model) {
    *error = load.error.empty() ? "cannot load the model from " + directory : load.error;
    return nullptr;
  }
  for (const std::string& w : load.warnings)
    std::fprintf(stderr, "%s: warning: %s\n", program.c_str(), w.c_str());
  return load.model;
}

}  // namespace tools
}  // namespace idchar
