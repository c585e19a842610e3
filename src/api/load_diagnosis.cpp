/*
 * Re-examines the two data files after a failed load and puts the first problem into words. Each
 * check returns an empty string when it finds nothing, and the model file is looked at only if the
 * code table passed. The code table is walked entry by entry, while the model file is judged by
 * its size alone.
 */
#include "api/load_diagnosis.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "api/module_path.h"
#include "classify/classifier.h"

namespace idchar {
namespace {

constexpr std::size_t kCodeHeaderBytes = 16;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The whole file, or false when it cannot be opened.
bool ReadWhole(const std::string& path, std::vector<unsigned char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string DiagnoseCodeTable(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (!ReadWhole(path, &bytes)) return Quoted(path) + ": missing or unreadable";
  if (bytes.size() < kCodeHeaderBytes) {
    return Quoted(path) + ": too short (" + std::to_string(bytes.size()) +
           " bytes; the header alone is 16)";
  }
  // Assembled byte by byte, low byte first, so the host's byte order does not matter: 3A 11 00 00
  // gives 58 + 17 * 256 = 4410.
  const std::uint32_t count =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  if (count != static_cast<std::uint32_t>(kClassCount)) {
    return Quoted(path) + ": the header gives " + std::to_string(count) + " entries, not 4410";
  }
  std::size_t at = kCodeHeaderBytes;
  for (std::int32_t k = 0; k < kClassCount; ++k) {
    // At the end of the data the width falls back to 1 without reading a byte, and the test below
    // then reports the entry as cut off.
    const std::size_t width = at < bytes.size() && bytes[at] >= 0x81 ? 2 : 1;
    if (at + width > bytes.size()) {
      return Quoted(path) + ": too short (" + std::to_string(bytes.size()) +
             " bytes end inside entry " + std::to_string(k) + " of 4410)";
    }
    at += width;
  }
  // Bytes left over after the last entry are not counted as a problem.
  return std::string();
}

std::string DiagnoseModelFile(const std::string& path) {
  // Opened at the end, so tellg gives the size without reading the content.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Quoted(path) + ": missing or unreadable";
  const std::streamoff size = in.tellg();
  if (size < 0) return Quoted(path) + ": unreadable";
  // Only a shortfall is reported; a longer file passes.
  if (size < kModelFileBytes) {
    return Quoted(path) + ": too short (" + std::to_string(size) + " bytes; a model file holds " +
           std::to_string(kModelFileBytes) + ")";
  }
  return std::string();
}

}  // namespace

std::string DiagnoseDataFiles(const std::string& directory) {
  if (directory.empty())
    return "no data directory (the library's own directory could not be found)";
  const std::string separator(1, PathSeparator());
  std::string problem = DiagnoseCodeTable(directory + separator + "IdCardCode.dat");
  if (problem.empty()) problem = DiagnoseModelFile(directory + separator + "chinese.lib");
  return problem;
}

}  // namespace idchar
