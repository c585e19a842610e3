// The C++ interface over the engine. For now one engine serves every context
// under a lock; the contexts will get scratch of their own.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "api/engine.h"
#include "api/module_path.h"
#include "idchar/recognition.hpp"

namespace idchar {

struct RecognitionModel::Impl {
  std::string directory;
  mutable std::mutex lock;
  mutable Engine engine;
};

struct RecognitionContext::Impl {
  std::shared_ptr<const RecognitionModel> model;
  // Without a model: the feature stages of its own, for ExtractFeatures.
  std::unique_ptr<Engine> features;
  ~Impl() {
    if (features) ReleaseEngine(*features);
  }
};

const char* RecognitionStatusName(RecognitionStatus status) {
  switch (status) {
    case RecognitionStatus::kRecognised: return "recognised";
    case RecognitionStatus::kNoContrast: return "no contrast";
    case RecognitionStatus::kBadBox: return "box outside the page or empty";
    case RecognitionStatus::kBadClasses: return "class range outside 0..4409";
    case RecognitionStatus::kNotLoaded: return "no model loaded";
  }
  return "unknown";
}

PageRows::PageRows(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                   std::ptrdiff_t stride)
    : rows_(static_cast<std::size_t>(height > 0 ? height : 0)), width_(width), height_(height) {
  for (std::int32_t y = 0; y < height; ++y) rows_[static_cast<std::size_t>(y)] = pixels + y * stride;
}

RecognitionModel::RecognitionModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecognitionModel::~RecognitionModel() { ReleaseEngine(impl_->engine); }

const std::string& RecognitionModel::directory() const { return impl_->directory; }

std::uint16_t RecognitionModel::CodeOf(std::int32_t classIndex) const {
  if (classIndex < 0 || classIndex >= kClassCount || impl_->engine.codeTable == nullptr) return kFailureCode;
  return impl_->engine.codeTable[classIndex];
}

std::string RecognitionModel::DefaultDirectory() {
  const char* env = std::getenv("IDCHAR_MODEL_DIR");
  if (env != nullptr && env[0] != '\0') return env;
  return ModuleDirectory();
}

ModelLoad RecognitionModel::Load(const std::string& directory) {
  ModelLoad load;
  std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
  if (!impl) {
    load.error = "out of memory";
    return load;
  }
  impl->directory = directory;
  if (LoadEngineFrom(impl->engine, directory) != kLoadOk) {
    load.error = "cannot load IdCardCode.dat and chinese.lib from '" + directory + "'";
    return load;
  }
  load.model.reset(new RecognitionModel(std::move(impl)));
  return load;
}

RecognitionContext::RecognitionContext(std::shared_ptr<const RecognitionModel> model)
    : impl_(new (std::nothrow) Impl) {
  if (!impl_) return;
  impl_->model = std::move(model);
  if (!impl_->model) {
    impl_->features.reset(new (std::nothrow) Engine());
    if (impl_->features && !LoadFeatureStages(*impl_->features)) impl_->features.reset();
  }
}
RecognitionContext::~RecognitionContext() = default;
RecognitionContext::RecognitionContext(RecognitionContext&&) noexcept = default;
RecognitionContext& RecognitionContext::operator=(RecognitionContext&&) noexcept = default;

bool RecognitionContext::ok() const { return impl_ && (impl_->model || impl_->features); }

const std::shared_ptr<const RecognitionModel>& RecognitionContext::model() const {
  return impl_->model;
}

namespace {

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
  if (!ok() || !impl_->model) return r;
  ClassRange range{classes.first, classes.last};
  if (!ClassRangeIsValid(range)) {
    r.status = RecognitionStatus::kBadClasses;
    return r;
  }
  if (!BoxInsidePage(page, box)) {
    r.status = RecognitionStatus::kBadBox;
    return r;
  }
  const RecognitionModel::Impl& m = impl_->model->impl();
  std::lock_guard<std::mutex> guard(m.lock);
  Engine& engine = m.engine;
  if (!idchar::ExtractFeatures(engine, ToPageBox(page, box))) {
    r.status = RecognitionStatus::kNoContrast;
    return r;
  }
  ClassifyFeatures(engine.model, range, engine.featureVector);
  std::int32_t ranked = classes.last - classes.first + 1;
  r.count = ranked < kReportedCandidates ? ranked : kReportedCandidates;
  for (std::int32_t k = 0; k < r.count; ++k) {
    const Candidate& c = engine.model.candidateList[k];
    RankedCandidate& out = r.candidates[static_cast<std::size_t>(k)];
    out.classIndex = c.classIndex;
    out.code = engine.codeTable[c.classIndex];
    out.distance = c.distance;
    out.reportedDistance = DistanceToInt(c.distance);
  }
  r.status = RecognitionStatus::kRecognised;
  return r;
}

bool RecognitionContext::ExtractFeatures(const PageView& page, const CharBox& box,
                                         std::uint8_t features[512]) {
  if (!ok() || !BoxInsidePage(page, box)) return false;
  if (!impl_->model) {
    if (!idchar::ExtractFeatures(*impl_->features, ToPageBox(page, box))) return false;
    std::memcpy(features, impl_->features->featureVector, kFeatureLength);
    return true;
  }
  const RecognitionModel::Impl& m = impl_->model->impl();
  std::lock_guard<std::mutex> guard(m.lock);
  if (!idchar::ExtractFeatures(m.engine, ToPageBox(page, box))) return false;
  std::memcpy(features, m.engine.featureVector, kFeatureLength);
  return true;
}

}  // namespace idchar
