// The test host: uses the shipped library the way a host application does.
// It loads the library by name, resolves the six exports, checks the calling
// convention and the stack alignment the library copes with, and runs the
// golden-results cases through the exports against the committed file.
//
//   idchar_host run EXPECTED.tsv   for each golden model: its data files
//                                  beside the library, then load, every
//                                  golden case, reload, unload the module
//                                  and load it again
//   idchar_host no-data            no data beside the library: load fails
//   idchar_host relative DIR NAME  data files into DIR, the library opened
//                                  by NAME as given (found through a
//                                  relative search path), then from another
//                                  working directory: load and recognise
//
// The library is looked up beside this program: on Windows by its plain
// name (the application's directory comes first), elsewhere by path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "idchar.h"
#include "stack_probe.h"
#include "support/golden_cases.h"

#ifndef IDCHAR_HOST_LIBRARY
#error "IDCHAR_HOST_LIBRARY: the library's file name"
#endif

namespace {

using idchar_host::CallProbed;
using idchar_host::ProbedCall;

int gFailures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++gFailures;
}

// ---- The library --------------------------------------------------------------

struct Library {
  void* handle = nullptr;
  void* load = nullptr;
  void* release = nullptr;
  void* recognise = nullptr;     // RecogGrayChineseChar (range)
  void* recogniseAll = nullptr;  // RecogGrayChineseCharEx
  void* recogniseNumber = nullptr;
  void* recogniseSurname = nullptr;
};

#if defined(_WIN32)
std::string ProgramDirectory() {
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return ".";
  std::string path(buffer, length);
  return path.substr(0, path.find_last_of('\\'));
}
void* OpenLibrary() { return reinterpret_cast<void*>(LoadLibraryA(IDCHAR_HOST_LIBRARY)); }
void* FindExport(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
std::string ProgramDirectory() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return ".";
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  return path.substr(0, path.find_last_of('/'));
}
void* OpenLibrary() {
  return dlopen((ProgramDirectory() + "/" + IDCHAR_HOST_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindExport(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

bool OpenAndResolve(Library& lib) {
  lib = Library();
  lib.handle = OpenLibrary();
  if (lib.handle == nullptr) {
    Fail(std::string("cannot load ") + IDCHAR_HOST_LIBRARY);
    return false;
  }
  struct Entry {
    const char* name;
    void** slot;
  } entries[] = {{"LoadGrayChineseLibrary", &lib.load},
                 {"FreeGrayChineseLibrary", &lib.release},
                 {"RecogGrayChineseChar", &lib.recognise},
                 {"RecogGrayChineseCharEx", &lib.recogniseAll},
                 {"RecogGrayNumberCharEx", &lib.recogniseNumber},
                 {"RecogGrayChineseFamilyName", &lib.recogniseSurname}};
  bool ok = true;
  for (const Entry& e : entries) {
    *e.slot = FindExport(lib.handle, e.name);
    if (*e.slot == nullptr) {
      Fail(std::string("no export named ") + e.name);
      ok = false;
    }
  }
  return ok;
}

// ---- Calls through the probe ----------------------------------------------------
// Every call goes through the stack probe where it exists (32-bit x86), with
// the stack shifted by `shift` bytes; each checks that the callee removed
// exactly the argument bytes the convention of this platform says.

std::uint32_t Arg(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

#if defined(_WIN32)
const std::int32_t kCalleePops = 1;  // __stdcall
const std::uint32_t kShiftStep = 4;  // callers guarantee 4-byte alignment only
#else
const std::int32_t kCalleePops = 0;   // cdecl
const std::uint32_t kShiftStep = 16;  // the ABI keeps 16-byte alignment
#endif

std::uint32_t gShift = 0;

std::int32_t Call(const char* name, void* function, const std::uint32_t* args,
                  std::uint32_t count) {
  ProbedCall call = CallProbed(function, args, count, gShift);
  std::int32_t expected = kCalleePops * static_cast<std::int32_t>(4 * count);
  if (call.poppedBytes != expected) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s removed %d argument bytes of %u (expected %d): calling convention mismatch",
                  name, call.poppedBytes, 4 * count, expected);
    Fail(text);
  }
  return static_cast<std::int32_t>(call.result);
}

typedef std::int32_t(IDCHAR_CALL* LoadFn)(void);
typedef void(IDCHAR_CALL* FreeFn)(void);
typedef std::int32_t(IDCHAR_CALL* RangeFn)(const CharImageInfo*, RecogResult*, std::int32_t,
                                           std::int32_t);
typedef std::int32_t(IDCHAR_CALL* FixedFn)(const CharImageInfo*, RecogResult*);

std::int32_t CallLoad(const Library& lib) {
  if (!idchar_host::StackProbeAvailable()) return reinterpret_cast<LoadFn>(lib.load)();
  return Call("LoadGrayChineseLibrary", lib.load, nullptr, 0);
}

void CallFree(const Library& lib) {
  if (!idchar_host::StackProbeAvailable()) return reinterpret_cast<FreeFn>(lib.release)();
  Call("FreeGrayChineseLibrary", lib.release, nullptr, 0);
}

std::int32_t CallRange(const Library& lib, const CharImageInfo* info, RecogResult* result,
                       std::int32_t first, std::int32_t last) {
  if (!idchar_host::StackProbeAvailable()) {
    return reinterpret_cast<RangeFn>(lib.recognise)(info, result, first, last);
  }
  std::uint32_t args[4] = {Arg(info), Arg(result), static_cast<std::uint32_t>(first),
                           static_cast<std::uint32_t>(last)};
  return Call("RecogGrayChineseChar", lib.recognise, args, 4);
}

std::int32_t CallFixed(const char* name, void* function, const CharImageInfo* info,
                       RecogResult* result) {
  if (!idchar_host::StackProbeAvailable()) {
    return reinterpret_cast<FixedFn>(function)(info, result);
  }
  std::uint32_t args[2] = {Arg(info), Arg(result)};
  return Call(name, function, args, 2);
}

// The probe itself: a __stdcall and a cdecl function of our own must measure
// as removing all and none of their argument bytes, at every alignment.
#if defined(__i386__)
extern "C" __attribute__((stdcall, noinline)) std::int32_t ProbeStdcall(std::int32_t a,
                                                                        std::int32_t b) {
  return a - b;
}
extern "C" __attribute__((cdecl, noinline)) std::int32_t ProbeCdecl(std::int32_t a,
                                                                    std::int32_t b) {
  return a - b;
}
#endif

void CheckProbe() {
#if defined(__i386__)
  const std::uint32_t args[2] = {7, 3};
  for (std::uint32_t shift = 0; shift < 16; shift += kShiftStep) {
    ProbedCall s = CallProbed(reinterpret_cast<void*>(&ProbeStdcall), args, 2, shift);
    ProbedCall c = CallProbed(reinterpret_cast<void*>(&ProbeCdecl), args, 2, shift);
    if (s.result != 4 || s.poppedBytes != 8 || c.result != 4 || c.poppedBytes != 0) {
      Fail("the stack probe does not tell __stdcall from cdecl");
    }
  }
#endif
}

// ---- Records -------------------------------------------------------------------

// The gaps of the result record belong to the caller: they are filled with a
// pattern that must survive every call.
void PoisonResult(RecogResult& r) {
  std::memset(&r, 0x5A, sizeof r);
  r.reserved1 = 0xBEEF;
  r.reserved2 = 0xF00D;
}

bool GapsIntact(const RecogResult& r) { return r.reserved1 == 0xBEEF && r.reserved2 == 0xF00D; }

bool IsFailureResult(const RecogResult& r) {
  if (r.status != 0) return false;
  for (int k = 0; k < 10; ++k) {
    if (r.codes[k] != 0xCCCC || r.distances[k] != 500) return false;
  }
  return true;
}

std::string Line(const std::string& name, const RecogResult& r) {
  return idchar_test::FormatResultLine(name, r.status, r.codes, r.distances);
}

// ---- The golden cases ------------------------------------------------------------

struct Outcome {
  std::string line;
  bool ok = true;
};

// Runs one case through the export whose range it names (and, for the three
// fixed ranges, also through RecogGrayChineseChar with the same range: the
// two must agree).
Outcome RunCase(const Library& lib, const idchar_test::GoldenSet& set,
                const idchar_test::GoldenCase& c) {
  Outcome out;
  CharImageInfo info;
  std::memset(&info, 0, sizeof info);
  info.reserved1 = 0x13572468;  // never read by the engine
  info.reserved2 = -1;
  info.pageRows = c.page < 0 ? nullptr : set.pages[static_cast<std::size_t>(c.page)]->rows.data();
  info.top = c.top;
  info.bottom = c.bottom;
  info.left = c.left;
  info.right = c.right;
  info.width = c.width;
  info.height = c.height;

  RecogResult result;
  PoisonResult(result);
  const char* fixedName = nullptr;
  void* fixed = nullptr;
  if (c.first == 0 && c.last == 4398) {
    fixedName = "RecogGrayChineseCharEx";
    fixed = lib.recogniseAll;
  } else if (c.first == 0 && c.last == 712) {
    fixedName = "RecogGrayChineseFamilyName";
    fixed = lib.recogniseSurname;
  } else if (c.first == 4399 && c.last == 4409) {
    fixedName = "RecogGrayNumberCharEx";
    fixed = lib.recogniseNumber;
  }
  std::int32_t returned = fixed != nullptr ? CallFixed(fixedName, fixed, &info, &result)
                                           : CallRange(lib, &info, &result, c.first, c.last);
  if (returned != 0) {
    Fail(c.name + ": the recognition call returned " + std::to_string(returned));
    out.ok = false;
  }
  if (!GapsIntact(result)) {
    Fail(c.name + ": the gaps of the result record were written");
    out.ok = false;
  }
  out.line = Line(c.name, result);
  if (fixed != nullptr) {
    RecogResult viaRange;
    PoisonResult(viaRange);
    CallRange(lib, &info, &viaRange, c.first, c.last);
    if (Line(c.name, viaRange) != out.line) {
      Fail(c.name + std::string(": ") + fixedName + " and RecogGrayChineseChar disagree");
      out.ok = false;
    }
  }
  return out;
}

// The committed file: model, case, status, codes, distances, then hashes of
// intermediate stages that only the engine's own tests can see. Keyed by
// model and case; the value is the first five fields.
std::map<std::string, std::string> ReadExpected(const std::string& path) {
  std::map<std::string, std::string> expected;
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) {
    Fail("cannot read " + path);
    return expected;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::size_t cut = 0;
    for (int field = 0; field < 5 && cut != std::string::npos; ++field) {
      cut = line.find('\t', cut == 0 ? 0 : cut + 1);
    }
    std::string record = line.substr(0, cut);
    std::size_t second = record.find('\t', record.find('\t') + 1);
    expected[record.substr(0, second)] = record;
  }
  return expected;
}

// Every case of the set (against the expected lines of `model` when given),
// each call with the stack shifted differently; returns the lines produced.
std::vector<std::string> RunGolden(const Library& lib, const idchar_test::GoldenSet& set,
                                   const std::string& model,
                                   const std::map<std::string, std::string>* expected) {
  std::vector<std::string> lines;
  std::uint32_t index = 0;
  for (const idchar_test::GoldenCase& c : set.cases) {
    gShift = (kShiftStep * index++) % 16;
    Outcome out = RunCase(lib, set, c);
    std::string line = model + "\t" + out.line;
    lines.push_back(line);
    if (expected == nullptr) continue;
    auto it = expected->find(model + "\t" + c.name);
    if (it == expected->end()) {
      Fail(model + " " + c.name + ": no expected line");
    } else if (it->second != line) {
      Fail(model + " " + c.name + ": result differs\n  expected " + it->second + "\n  got      " +
           line);
    }
  }
  gShift = 0;
  return lines;
}

// ---- Commands ------------------------------------------------------------------

// Before any load: calls that must be refused safely, which also let the
// probe see every recognition export's argument bytes.
void CheckUnloadedCalls(const Library& lib) {
  RecogResult result;
  for (std::uint32_t shift = 0; shift < 16; shift += kShiftStep) {
    gShift = shift;
    PoisonResult(result);
    CallFixed("RecogGrayChineseCharEx", lib.recogniseAll, nullptr, &result);
    if (!IsFailureResult(result) || !GapsIntact(result)) Fail("a call without a page record");
    PoisonResult(result);
    CallFixed("RecogGrayNumberCharEx", lib.recogniseNumber, nullptr, &result);
    PoisonResult(result);
    CallFixed("RecogGrayChineseFamilyName", lib.recogniseSurname, nullptr, &result);
    PoisonResult(result);
    CallRange(lib, nullptr, &result, 0, 4398);
    if (!IsFailureResult(result)) Fail("RecogGrayChineseChar without a page record");
    CallRange(lib, nullptr, nullptr, 0, 4398);  // no record to write: nothing happens
    CallFree(lib);                              // nothing loaded: harmless
  }
  gShift = 0;
}

int CommandRun(const char* expectedPath) {
  std::map<std::string, std::string> expected = ReadExpected(expectedPath);
  idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();
  const std::string directory = ProgramDirectory();
  std::string all;
  std::size_t cases = 0;
  for (idchar_test::GoldenModel which : idchar_test::kGoldenModels) {
    const std::string model = idchar_test::GoldenModelName(which);
    if (!idchar_test::WriteGoldenDataFiles(directory, which)) {
      Fail("cannot write the " + model + " data files beside the library");
      return 1;
    }
    Library lib;
    if (!OpenAndResolve(lib)) return 1;
    CheckUnloadedCalls(lib);
    std::int32_t loaded = CallLoad(lib);
    if (loaded != 0) {
      Fail("LoadGrayChineseLibrary returned " + std::to_string(loaded) +
           " with the data files beside the library");
      return 1;
    }
    std::vector<std::string> first = RunGolden(lib, set, model, &expected);
    cases += first.size();
    for (const std::string& l : first) all += l + "\n";

    // Release twice, load again: the same results.
    CallFree(lib);
    CallFree(lib);
    if (CallLoad(lib) != 0) Fail(model + ": the second load failed");
    if (RunGolden(lib, set, model, nullptr) != first)
      Fail(model + ": results after a reload differ");
    CallFree(lib);

    // Unload the module (the filter bank's teardown runs), load it again.
    CloseLibrary(lib.handle);
    if (!OpenAndResolve(lib)) return 1;
    if (CallLoad(lib) != 0) Fail(model + ": the load after unloading the module failed");
    if (RunGolden(lib, set, model, nullptr) != first) {
      Fail(model + ": results after unloading the module differ");
    }
    CallFree(lib);
    CloseLibrary(lib.handle);
  }
  if (cases != expected.size()) {
    Fail("ran " + std::to_string(cases) + " cases, the file has " +
         std::to_string(expected.size()));
  }
  std::printf("%zu golden cases through the exports, results digest %016llx, stack probe %s\n",
              cases, static_cast<unsigned long long>(idchar_test::Fnv1a64(all.data(), all.size())),
              idchar_host::StackProbeAvailable() ? "on" : "not available");
  return gFailures == 0 ? 0 : 1;
}

int CommandNoData() {
  Library lib;
  if (!OpenAndResolve(lib)) return 1;
  CheckUnloadedCalls(lib);
  std::int32_t loaded = CallLoad(lib);
  if (loaded != 4) Fail("LoadGrayChineseLibrary returned " + std::to_string(loaded) + ", not 4");
  CallFree(lib);
  CallFree(lib);
  RecogResult result;
  PoisonResult(result);
  CallFixed("RecogGrayChineseCharEx", lib.recogniseAll, nullptr, &result);
  if (!IsFailureResult(result)) Fail("a call after a failed load");
  CloseLibrary(lib.handle);
  return gFailures == 0 ? 0 : 1;
}

#if !defined(_WIN32)
int CommandRelative(const std::string& dataDir, const std::string& name) {
  if (!idchar_test::WriteGoldenDataFiles(dataDir, idchar_test::GoldenModel::kOrdinary)) {
    Fail("cannot write the data files into " + dataDir);
    return 1;
  }
  Library lib;
  lib.handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    Fail("cannot load " + name + ": " + dlerror());
    return 1;
  }
  lib.load = dlsym(lib.handle, "LoadGrayChineseLibrary");
  lib.release = dlsym(lib.handle, "FreeGrayChineseLibrary");
  if (lib.load == nullptr || lib.release == nullptr) {
    Fail("missing exports");
    return 1;
  }
  // The relative name no longer leads to the library from here.
  if (chdir("/") != 0) Fail("cannot leave the working directory");
  const std::int32_t loaded = CallLoad(lib);
  if (loaded != 0)
    Fail("LoadGrayChineseLibrary returned " + std::to_string(loaded) +
         " after a change of directory");
  CallFree(lib);
  dlclose(lib.handle);
  return gFailures == 0 ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  int status = 2;
  CheckProbe();
  if (command == "run" && argc == 3) {
    status = CommandRun(argv[2]);
  } else if (command == "no-data" && argc == 2) {
    status = CommandNoData();
#if !defined(_WIN32)
  } else if (command == "relative" && argc == 4) {
    status = CommandRelative(argv[2], argv[3]);
#endif
  } else {
    std::fprintf(stderr, "usage: idchar_host run EXPECTED.tsv | no-data | relative DIR NAME\n");
    return 2;
  }
  std::printf("%s: %s\n", command.c_str(), status == 0 ? "passed" : "FAILED");
  return status;
}
