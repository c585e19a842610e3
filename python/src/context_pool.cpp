#include "context_pool.h"

#include <new>
#include <utility>

namespace idchar {
namespace python {

ContextPool::ContextPool(std::shared_ptr<const RecognitionModel> model)
    : model_(std::move(model)) {}

ContextPool::Lease ContextPool::Acquire() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!idle_.empty()) {
      std::unique_ptr<RecognitionContext> context = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(context));
    }
  }
  // Made outside the lock: a context obtains all its buffers up front.
  auto context = std::make_unique<RecognitionContext>(model_);
  if (!context->ok()) throw std::bad_alloc();
  return Lease(*this, std::move(context));
}

void ContextPool::Return(std::unique_ptr<RecognitionContext> context) {
  if (!context) return;
  std::lock_guard<std::mutex> guard(lock_);
  try {
    idle_.push_back(std::move(context));
  } catch (const std::bad_alloc&) {
    // Called from a destructor: drop the context rather than throw.
  }
}

}  // namespace python
}  // namespace idchar
