// idchar C++ interface for hosts, tools and bindings: one loaded model shared
// by any number of threads, one recognition context per thread.
//
//   idchar::ModelLoad load = idchar::RecognitionModel::Load(directory);
//   if (!load.model) { report load.error; }
//   idchar::RecognitionContext context(load.model);      // one per thread
//   idchar::Recognition r = context.Recognise(page, box, idchar::Classes::Chinese());
//
// The model is immutable once loaded; a context holds everything a call
// writes and must not be used by two threads at once. Results are the same
// bits as the C exports give for the same page, box and class range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace idchar {

// Inclusive class range; 0 <= first <= last <= 4409.
struct Classes {
  std::int32_t first = 0;
  std::int32_t last = 4398;

  static constexpr std::int32_t kTotal = 4410;
  static constexpr Classes Chinese() { return {0, 4398}; }
  static constexpr Classes Surnames() { return {0, 712}; }
  static constexpr Classes Numbers() { return {4399, 4409}; }
  static constexpr Classes All() { return {0, 4409}; }
};

// A grey page, one byte per pixel, dark ink on a lighter ground. rows[y]
// addresses the first pixel of row y; every row holds `width` pixels.
struct PageView {
  const std::uint8_t* const* rows = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Rows that a PageView can point into, for pages held as one buffer.
class PageRows {
 public:
  PageRows() = default;
  PageRows(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
           std::ptrdiff_t stride);
  PageView view() const { return {rows_.data(), width_, height_}; }

 private:
  std::vector<const std::uint8_t*> rows_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

// A character box: columns left..right-1, rows top..bottom-1.
struct CharBox {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

enum class RecognitionStatus : std::int32_t {
  kRecognised = 0,
  kNoContrast,  // the box has no usable contrast (the exports' status 0)
  kBadBox,      // empty, inverted or not inside the page
  kBadClasses,  // the class range is outside 0..4409 or first > last
  kNotLoaded,   // the context has no usable model or scratch
};
const char* RecognitionStatusName(RecognitionStatus status);

struct RankedCandidate {
  std::int32_t classIndex = -1;
  std::uint16_t code = 0xCCCC;          // GBK bytes, first byte at the lower address
  float distance = 0.0f;                // the classifier's score; smaller is better
  std::int32_t reportedDistance = 500;  // what the exports report
};

constexpr std::int32_t kReportedCandidates = 10;

struct Recognition {
  RecognitionStatus status = RecognitionStatus::kNotLoaded;
  // min(10, classes in range) valid entries, best first, when recognised.
  std::int32_t count = 0;
  std::array<RankedCandidate, kReportedCandidates> candidates{};
  bool recognised() const { return status == RecognitionStatus::kRecognised; }
};

class RecognitionModel;

// What a look at the loaded tables found. The model file's format allows any
// values, and the engine accepts them (a model of zeros or garbage loads and
// answers with failure distances or arbitrary ranks), so this is a warning,
// never a refusal.
struct ModelCheck {
  // NaN or infinite values, per array.
  std::int64_t nonFiniteProjection = 0;  // of 120 x 512
  std::int64_t nonFiniteMeans = 0;       // of 4410 x 120
  std::int64_t nonFiniteWeights = 0;     // of 4410 x 32
  std::int64_t nonFiniteConstants = 0;   // of 4410
  float divisor = 0.0f;
  bool divisorUnusable = false;  // zero, negative, NaN or infinite
  // Rows whose values are all zero.
  std::int32_t zeroProjectionRows = 0;   // of 120
  std::int32_t zeroMeanRows = 0;         // of 4410
  std::int32_t zeroAxisRows = 0;         // of 4410 x 32
  std::int32_t zeroCoefficientRows = 0;  // of 4410
  // Classes whose discriminant cannot be finite (a non-finite mean, weight
  // or constant; every class when the divisor is unusable).
  std::int32_t nonFiniteDiscriminants = 0;
  bool looksTrained = false;

  // One sentence per finding, empty when there is nothing to report.
  std::vector<std::string> Findings() const;
};

struct ModelLoad {
  std::shared_ptr<const RecognitionModel> model;  // null when the load failed
  std::string error;                              // which file and what is wrong
  std::vector<std::string> warnings;              // e.g. the model does not look trained
};

class RecognitionModel {
 public:
  struct Impl;

  // Reads IdCardCode.dat and chinese.lib from `directory`.
  static ModelLoad Load(const std::string& directory);
  // IDCHAR_MODEL_DIR when set, otherwise the directory of the module that
  // holds this code (where the build and the install put the data files).
  static std::string DefaultDirectory();

  const std::string& directory() const;
  // The GBK code of a class (0 <= classIndex < 4410).
  std::uint16_t CodeOf(std::int32_t classIndex) const;
  // The check of the loaded tables (Load reports it as warnings).
  const ModelCheck& Check() const;

  ~RecognitionModel();
  RecognitionModel(const RecognitionModel&) = delete;
  RecognitionModel& operator=(const RecognitionModel&) = delete;

  const Impl& impl() const { return *impl_; }

 private:
  explicit RecognitionModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class RecognitionContext {
 public:
  struct Impl;

  // Obtains every buffer a call writes; ok() is false when that failed. A
  // null model gives a context for ExtractFeatures alone (e.g. a trainer).
  explicit RecognitionContext(std::shared_ptr<const RecognitionModel> model);
  ~RecognitionContext();
  RecognitionContext(RecognitionContext&&) noexcept;
  RecognitionContext& operator=(RecognitionContext&&) noexcept;

  bool ok() const;
  const std::shared_ptr<const RecognitionModel>& model() const;

  Recognition Recognise(const PageView& page, const CharBox& box, Classes classes);
  // The 512 feature bytes of a box, as a recognition computes them; false
  // when the box is unusable or has no contrast.
  bool ExtractFeatures(const PageView& page, const CharBox& box, std::uint8_t features[512]);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace idchar
