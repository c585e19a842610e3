/*
 * Turns the trained tables into one flat binary file without a header. WriteModelFile lays the
 * whole image out in memory, checks its length and only then touches the disk, so the tables must
 * have the sizes that Reset gives them.
 */
#include "model_tables.h"

#include <cstdio>
#include <cstring>

namespace idchar {
namespace train {
namespace {

// Shifting the bits out gives little-endian bytes on any host: 1.0f has the bits 0x3F800000 and
// goes out as 00 00 80 3F.
void PutFloats(std::vector<std::uint8_t>& out, const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    out.push_back(static_cast<std::uint8_t>(bits));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    out.push_back(static_cast<std::uint8_t>(bits >> 24));
  }
}

}  // namespace

void ModelImage::Reset() {
  projection.assign(static_cast<std::size_t>(kDims) * kInputDims, 0.0f);
  means.assign(static_cast<std::size_t>(kClasses) * kDims, 0.0f);
  axes.assign(static_cast<std::size_t>(kClasses) * kAxes * kDims, 0);
  coefficients.assign(static_cast<std::size_t>(kClasses) * (kAxes + 1), 0.0f);
  divisor = 1.0f;
}

bool WriteModelFile(const std::string& path, const ModelImage& m) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(kFileBytes));
  PutFloats(bytes, m.projection.data(), m.projection.size());
  PutFloats(bytes, m.means.data(), m.means.size());
  const auto* axes = reinterpret_cast<const std::uint8_t*>(m.axes.data());
  bytes.insert(bytes.end(), axes, axes + m.axes.size());
  PutFloats(bytes, m.coefficients.data(), m.coefficients.size());
  PutFloats(bytes, &m.divisor, 1);
  // Checked before any file is opened, so tables of the wrong size leave an existing model
  // untouched.
  if (static_cast<std::int64_t>(bytes.size()) != kFileBytes) return false;
  // Written next to the target and renamed, so that a reader never sees a
  // half-written model.
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write; buffered
  // data may also fail only here.
  if (std::fclose(f) != 0 || !ok) {
    std::remove(temp.c_str());
    return false;
  }
#ifdef _WIN32
  std::remove(path.c_str());  // rename does not replace there
#endif
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace train
}  // namespace idchar
