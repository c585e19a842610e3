// The C++ interface over the engine: a model loaded once and only read,
// shared by contexts that each hold the scratch of one recognition call.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "api/engine.h"
#include "api/load_diagnosis.h"
#include "api/module_path.h"
#include "classify/model_check.h"
#include "idchar/recognition.hpp"

namespace idchar {

// Filled by RecognitionModel::Load before the model is handed out and only read from then on,
// which is what lets several contexts share it without a lock.
struct RecognitionModel::Impl {
  std::string directory;
  EngineModel loaded;
  ModelCheck check;
};

// The scratch of one context together with whatever keeps its bank alive. Recognise and
// ExtractFeatures both write into `context`, so two threads must not use the same object at once.
struct RecognitionContext::Impl {
  std::shared_ptr<const RecognitionModel> model;
  // The model's bank, or without a model the shared feature stages.
  std::shared_ptr<const FeatureStages> ownStages;
  // Borrowed, not owned: it points into `model` or `ownStages`, and whichever of them is set must
  // live as long as this pointer is used.
  const FeatureStages* stages = nullptr;
  EngineContext context;
};

namespace {

// Feature stages for contexts without a model (the trainer extracts
// features before any model exists): one bank for all of them while any
// lives, rebuilt when the instruction-set ceiling has changed since.
std::shared_ptr<const FeatureStages> SharedFeatureStages() {
  static std::mutex lock;
  // Held weakly, so the bank goes away with the last context using it instead of staying until the
  // process ends.
  static std::weak_ptr<const FeatureStages> cached;
  // Held through the build as well, so threads arriving together wait for one bank rather than
  // each building their own.
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<const FeatureStages> stages = cached.lock();
  // A bank built for another instruction set is passed over, not destroyed: contexts that already
  // hold it keep it through their own pointer.
  if (stages && stages->bank.isa() == DetectIsa()) return stages;
  std::shared_ptr<FeatureStages> fresh;
  try {
    fresh = std::make_shared<FeatureStages>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!BuildFeatureStages(*fresh)) return nullptr;
  // Reached only after a successful build, so a failure leaves the cache as it was and the next
  // caller tries again.
  cached = fresh;
  return fresh;
}

}  // namespace

// Lists only what is wrong: zero counts are skipped, so a clean table set gives an empty list.
// Three bad means read "3 non-finite values in the class means (of 529200)", where 529200 is 4410
// classes times 120 values. The totals are written into the texts and must follow any change of
// the model's dimensions.
std::vector<std::string> ModelCheck::Findings() const {
  std::vector<std::string> out;
  auto count = [&out](std::int64_t n, const char* what) {
    if (n != 0) out.push_back(std::to_string(n) + " " + what);
  };
  count(nonFiniteProjection, "non-finite values in the projection (of 61440)");
  count(nonFiniteMeans, "non-finite values in the class means (of 529200)");
  count(nonFiniteWeights, "non-finite axis weights (of 141120)");
  count(nonFiniteConstants, "non-finite class constants (of 4410)");
  if (divisorUnusable)
    out.push_back("the divisor " + std::to_string(divisor) + " is not a positive number");
  count(zeroProjectionRows, "all-zero projection rows (of 120)");
  count(zeroMeanRows, "all-zero class means (of 4410)");
  count(zeroAxisRows, "all-zero axes (of 141120)");
  count(zeroCoefficientRows, "all-zero coefficient rows (of 4410)");
  count(nonFiniteDiscriminants, "classes whose discriminant cannot be finite (of 4410)");
  return out;
}

const char* RecognitionStatusName(RecognitionStatus status) {
  switch (status) {
    case RecognitionStatus::kRecognised:
      return "recognised";
    case RecognitionStatus::kNoContrast:
      return "no contrast";
    case RecognitionStatus::kBadBox:
      return "box outside the page or empty";
    case RecognitionStatus::kBadClasses:
      return "class range outside 0..4409";
    case RecognitionStatus::kNotLoaded:
      return "no model loaded";
  }
  // Reached by a value that matches none of the cases above, such as an integer cast to the enum.
  return "unknown";
}

// Stores one pointer per row and copies no pixels, so the caller's buffer must outlive this
// object. A negative height is clamped to zero for the vector, since the cast to size_t would
// otherwise ask for a huge one, and the loop then does not run. The stride is in bytes and signed:
// with 640, row 3 starts at pixels + 1920, and a negative stride walks backwards from `pixels`.
PageRows::PageRows(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                   std::ptrdiff_t stride)
    : rows_(static_cast<std::size_t>(height > 0 ? height : 0)), width_(width), height_(height) {
  for (std::int32_t y = 0; y < height; ++y)
    rows_[static_cast<std::size_t>(y)] = pixels + y * stride;
}

RecognitionModel::RecognitionModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecognitionModel::~RecognitionModel() = default;

const std::string& RecognitionModel::directory() const { return impl_->directory; }

const ModelCheck& RecognitionModel::Check() const { return impl_->check; }

// An index outside the table gives the same 0xCCCC that a failed recognition reports, instead of
// reading beyond the 4410 entries.
std::uint16_t RecognitionModel::CodeOf(std::int32_t classIndex) const {
  if (classIndex < 0 || classIndex >= kClassCount || impl_->loaded.codeTable == nullptr)
    return kFailureCode;
  return impl_->loaded.codeTable[classIndex];
}

std::string RecognitionModel::DefaultDirectory() {
  const char* env = std::getenv("IDCHAR_MODEL_DIR");
  // A variable that is set but empty counts as not set, and the library's own directory is used.
  if (env != nullptr && env[0] != '\0') return env;
  return ModuleDirectory();
}

// `load.model` is set only at the very end, so a null model means failure and `error` says why.
// Warnings, by contrast, come with a usable model.
ModelLoad RecognitionModel::Load(const std::string& directory) {
  ModelLoad load;
  std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
  if (!impl) {
    load.error = "out of memory";
    return load;
  }
  impl->directory = directory;
  if (LoadEngineModel(impl->loaded, directory) != kLoadOk) {
    // LoadEngineModel reports only success or failure, so the files are examined afresh for the
    // reason. If they show no problem, memory is the explanation left.
    load.error = DiagnoseDataFiles(directory);
    if (load.error.empty()) load.error = "out of memory loading the model from '" + directory + "'";
    return load;
  }
  impl->check = CheckModelTables(impl->loaded.model.tables);
  // Tables that do not look trained do not stop the load; the findings are passed on and the
  // decision is the caller's.
  if (!impl->check.looksTrained) {
    load.warnings.push_back("'" + directory + PathSeparator() +
                            "chinese.lib' does not look like a trained model");
    for (const std::string& finding : impl->check.Findings()) load.warnings.push_back(finding);
  }
  load.model.reset(new RecognitionModel(std::move(impl)));
  return load;
}

// Does not report failure by throwing from its own allocations: `impl_` is left null, and ok() and
// the other methods test for that.
RecognitionContext::RecognitionContext(std::shared_ptr<const RecognitionModel> model)
    : impl_(new (std::nothrow) Impl) {
  if (!impl_) return;
  if (model) {
    // Taken before the move on the next line, which leaves `model` empty. The pointer stays good
    // because the model object itself does not move, only its ownership.
    impl_->stages = &model->impl().loaded.features;
    impl_->model = std::move(model);
  } else {
    impl_->ownStages = SharedFeatureStages();
    impl_->stages = impl_->ownStages.get();
  }
  if (impl_->stages == nullptr || !AllocateContext(impl_->context)) impl_.reset();
}
RecognitionContext::~RecognitionContext() = default;
// The move takes `impl_` along, so a moved-from context behaves like one whose construction
// failed: ok() is false and Recognise returns its default result.
RecognitionContext::RecognitionContext(RecognitionContext&&) noexcept = default;
RecognitionContext& RecognitionContext::operator=(RecognitionContext&&) noexcept = default;

bool RecognitionContext::ok() const { return impl_ != nullptr; }

const std::shared_ptr<const RecognitionModel>& RecognitionContext::model() const {
  // The method returns a reference, so the empty answer needs an object that outlives the call.
  static const std::shared_ptr<const RecognitionModel> none;
  return impl_ ? impl_->model : none;
}

namespace {

// Right and bottom are exclusive: on a page 100 wide, left 90 and right 100 is a valid box of
// width 10. As left and top are not negative and lie below right and bottom, the subtractions in
// ToPageBox cannot overflow and give at least 1.
bool BoxInsidePage(const PageView& page, const CharBox& box) {
  return page.rows != nullptr && box.left >= 0 && box.top >= 0 && box.left < box.right &&
         box.top < box.bottom && box.right <= page.width && box.bottom <= page.height;
}

PageBox ToPageBox(const PageView& page, const CharBox& box) {
  PageBox b;
  b.pageRows = page.rows;
  b.left = box.left;
  b.right = box.right;
  b.top = box.top;
  b.bottom = box.bottom;
  b.width = box.right - box.left;
  b.height = box.bottom - box.top;
  return b;
}

}  // namespace

Recognition RecognitionContext::Recognise(const PageView& page, const CharBox& box,
                                          Classes classes) {
  Recognition r;
  if (!impl_ || !impl_->model) return r;
  ClassRange range{classes.first, classes.last};
  // Classes are checked before the box, so a call with both wrong reports kBadClasses.
  if (!ClassRangeIsValid(range)) {
    r.status = RecognitionStatus::kBadClasses;
    return r;
  }
  if (!BoxInsidePage(page, box)) {
    r.status = RecognitionStatus::kBadBox;
    return r;
  }
  const EngineModel& loaded = impl_->model->impl().loaded;
  EngineContext& context = impl_->context;
  context.classRange = range;
  // Any refusal by the feature stages is reported as no contrast; the page limits were already
  // tested above.
  if (!idchar::ExtractFeatures(loaded.features, context, ToPageBox(page, box))) {
    r.status = RecognitionStatus::kNoContrast;
    return r;
  }
  ClassifyFeatures(loaded.model, context.classifier, range, context.featureVector);
  // Both ends of the range belong to it: classes 5 to 7 rank three candidates, and `count` then
  // stops at three instead of padding the list as RunRecognition does.
  std::int32_t ranked = classes.last - classes.first + 1;
  r.count = ranked < kReportedCandidates ? ranked : kReportedCandidates;
  for (std::int32_t k = 0; k < r.count; ++k) {
    const Candidate& c = context.classifier.candidateList[k];
    RankedCandidate& out = r.candidates[static_cast<std::size_t>(k)];
    out.classIndex = c.classIndex;
    out.code = loaded.codeTable[c.classIndex];
    out.distance = c.distance;
    // The integer the C exports would report, truncated and saturated, alongside the unrounded
    // distance.
    out.reportedDistance = DistanceToInt(c.distance);
  }
  r.status = RecognitionStatus::kRecognised;
  return r;
}

// Needs no model, only the stages, so it also works on a context built from a null model. When it
// returns false, `features` is left untouched.
bool RecognitionContext::ExtractFeatures(const PageView& page, const CharBox& box,
                                         std::uint8_t features[512]) {
  if (!impl_ || !BoxInsidePage(page, box)) return false;
  EngineContext& context = impl_->context;
  if (!idchar::ExtractFeatures(*impl_->stages, context, ToPageBox(page, box))) return false;
  // Copied out because the next call on this context overwrites its feature vector.
  std::memcpy(features, context.featureVector, kFeatureLength);
  return true;
}

}  // namespace idchar
