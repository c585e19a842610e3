/*
 * Keeps a rendered feature set on disk under a 64-bit key made from its inputs. FeatureSetKey
 * chains the options, faces, characters and jobs through MixBits, so their order counts too.
 * Saving writes magic, key, count and then the six arrays as raw memory; loading reads the same
 * sequence and gives up at the first mismatch. A change to the layout must be made in both
 * functions, and the magic should change with it.
 */
#include <cstdio>
#include <cstring>

#include "feature_batch.h"
#include "synth_rng.h"

namespace idchar {
namespace synth {
namespace {

constexpr char kMagic[8] = {'I', 'D', 'C', 'F', 'E', 'A', 'T', '1'};

// Mixing in the length at the end marks where one string stops and the next begins.
std::uint64_t HashText(std::uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = MixBits(h ^ c);
  return MixBits(h ^ s.size());
}

template <typename T>
bool WriteVector(std::FILE* f, const std::vector<T>& v) {
  // An empty vector may have a null data pointer, so fwrite is skipped and the write counts as
  // done.
  return v.empty() || std::fwrite(v.data(), sizeof(T), v.size(), f) == v.size();
}

template <typename T>
bool ReadVector(std::FILE* f, std::vector<T>& v, std::size_t n) {
  v.resize(n);
  return n == 0 || std::fread(v.data(), sizeof(T), n, f) == n;
}

}  // namespace

std::uint64_t FeatureSetKey(const SampleUniverse& u, const std::vector<SampleJob>& jobs,
                            const BatchOptions& o) {
  std::uint64_t h = MixBits(o.seed ^ 0xC0FFEEull);
  h = MixBits(h ^ o.stream);
  h = MixBits(h ^ (o.clean ? 1u : 0u) ^ (static_cast<std::uint64_t>(o.sizes) << 8));
  h = MixBits(h ^ static_cast<std::uint64_t>(o.smallShare * 1e6));
  // Here and below, an option left at 0 adds nothing to the key. The value goes in as whole
  // millionths shifted past the low byte, which holds a tag telling the options apart: a share of
  // 0.25 gives 250000 << 8.
  if (o.emPixels > 0.0) h = MixBits(h ^ 0xE3 ^ static_cast<std::uint64_t>(o.emPixels * 1e6) << 8);
  if (o.cameraShare > 0.0)
    h = MixBits(h ^ 0xCA ^ static_cast<std::uint64_t>(o.cameraShare * 1e6) << 8);
  if (o.dotShare > 0.0) h = MixBits(h ^ 0xD0 ^ static_cast<std::uint64_t>(o.dotShare * 1e6) << 8);
  if (o.augmentShare > 0.0)
    h = MixBits(h ^ 0xA5 ^ static_cast<std::uint64_t>(o.augmentShare * 1e6) << 8);
  if (o.tinyShare > 0.0) h = MixBits(h ^ 0x71 ^ static_cast<std::uint64_t>(o.tinyShare * 1e6) << 8);
  for (const FontSpec& f : u.fonts) h = HashText(h, f.name + "|" + f.path);
  for (const CharsetEntry& e : u.charset) h = MixBits(h ^ e.codepoint);
  // Class, sample and face sit in separate bit ranges; adding 1 turns the "draw a face" value -1
  // into 0.
  for (const SampleJob& j : jobs)
    h = MixBits(h ^ (static_cast<std::uint64_t>(j.classIndex) << 40) ^
                (static_cast<std::uint64_t>(j.sampleIndex) << 8) ^
                static_cast<std::uint32_t>(j.fontIndex + 1));
  // The generator's code is not part of the key: a cache is for tuning the
  // training on fixed samples, and is cleared when the generator changes.
  return h;
}

bool SaveFeatureSet(const std::string& path, std::uint64_t key, const FeatureSet& s) {
  // Written under a temporary name and renamed only when complete, so a broken write does not
  // leave a partial file at `path`.
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(kMagic, 1, 8, f) == 8 && std::fwrite(&key, 8, 1, f) == 1 &&
            std::fwrite(&s.count, 8, 1, f) == 1;
  ok = ok && WriteVector(f, s.features) && WriteVector(f, s.labels) && WriteVector(f, s.accepted) &&
       WriteVector(f, s.fonts) && WriteVector(f, s.emPixels) && WriteVector(f, s.inkHeights);
  // fclose comes first so that it runs even after a failed write; it can also report an error when
  // flushing.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool LoadFeatureSet(const std::string& path, std::uint64_t key, FeatureSet* s) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[8];
  std::uint64_t storedKey = 0;
  std::int64_t count = 0;
  // The key is compared before the count is read. The bound on the count stops a damaged file from
  // asking for an absurd allocation.
  bool ok = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, kMagic, 8) == 0 &&
            std::fread(&storedKey, 8, 1, f) == 1 && storedKey == key &&
            std::fread(&count, 8, 1, f) == 1 && count >= 0 && count < (std::int64_t{1} << 32);
  if (ok) {
    const std::size_t n = static_cast<std::size_t>(count);
    s->count = count;
    // A short file fails here with `s` already partly overwritten, so the caller must not use the
    // set after false.
    ok = ReadVector(f, s->features, n * kFeatureBytes) && ReadVector(f, s->labels, n) &&
         ReadVector(f, s->accepted, n) && ReadVector(f, s->fonts, n) &&
         ReadVector(f, s->emPixels, n) && ReadVector(f, s->inkHeights, n);
  }
  std::fclose(f);
  return ok;
}

}  // namespace synth
}  // namespace idchar
