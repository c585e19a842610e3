#include "api/module_path.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace idchar {
namespace {

// An address inside this module: the directory wanted is the library's own,
// not the host executable's.
void ModuleAnchor() {}

std::string DirectoryOf(const std::string& path, char separator) {
  std::string::size_type cut = path.find_last_of(separator);
#if defined(_WIN32)
  std::string::size_type slash = path.find_last_of('/');
  if (slash != std::string::npos && (cut == std::string::npos || slash > cut)) cut = slash;
#endif
  if (cut == std::string::npos) return std::string();
  if (cut == 0) return path.substr(0, 1);  // the root directory
  return path.substr(0, cut);
}

#if !defined(_WIN32)
// The module's file as the loader names it, made absolute. A name with a
// separator but no leading one (LD_LIBRARY_PATH=lib, a relative dlopen) is
// relative to the working directory of the moment the module was loaded;
// without any separator it is the main program's, found through its link.
std::string ModulePathNow() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ModuleAnchor), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  const std::string name = info.dli_fname;
  if (!name.empty() && name[0] == '/') return name;
  if (name.find('/') == std::string::npos) return std::string();
  std::vector<char> cwd(4096);
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (cwd.size() >= (1u << 20)) return std::string();
    cwd.resize(cwd.size() * 2);
  }
  return std::string(cwd.data()) + "/" + name;
}

// Recorded at module load, while the working directory is still the one a
// relative name refers to; the host may change it before the first load.
const std::string gModulePathAtLoad = [] {
  try {
    return ModulePathNow();
  } catch (...) {
    return std::string();
  }
}();
#endif

}  // namespace

char PathSeparator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

std::string ModuleDirectory() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&ModuleAnchor), &module)) {
    return std::string();
  }
  // Grow the buffer until the whole path fits: a truncated path would name
  // the wrong directory.
  for (DWORD size = 260; size <= 32768; size *= 2) {
    std::vector<char> buffer(size);
    DWORD length = GetModuleFileNameA(module, buffer.data(), size);
    if (length == 0) return std::string();
    if (length < size) return DirectoryOf(std::string(buffer.data(), length), '\\');
  }
  return std::string();
#else
  if (!gModulePathAtLoad.empty()) return DirectoryOf(gModulePathAtLoad, '/');
  // The engine linked into an executable: dladdr may name it by its bare
  // program name.
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return DirectoryOf(std::string(buffer.data(), static_cast<std::size_t>(length)), '/');
    }
    if (buffer.size() >= (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
#endif
}

}  // namespace idchar
