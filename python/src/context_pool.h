// Recognition contexts for a model shared by Python threads: a context is
// not thread-safe, so each call leases one of its own and returns it after.
// The pool grows to the number of calls that ever ran at once.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "idchar/recognition.hpp"

namespace idchar {
namespace python {

class ContextPool {
 public:
  explicit ContextPool(std::shared_ptr<const RecognitionModel> model);

  // Holds one context until destroyed; not copyable.
  class Lease {
   public:
    Lease(ContextPool& pool, std::unique_ptr<RecognitionContext> context)
        : pool_(pool), context_(std::move(context)) {}
    ~Lease() { pool_.Return(std::move(context_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    RecognitionContext& context() { return *context_; }

   private:
    ContextPool& pool_;
    std::unique_ptr<RecognitionContext> context_;
  };

  // An idle context, or a new one; throws std::bad_alloc when a new one
  // cannot get its buffers. Call without the GIL held.
  Lease Acquire();
  const std::shared_ptr<const RecognitionModel>& model() const { return model_; }

 private:
  void Return(std::unique_ptr<RecognitionContext> context);

  std::shared_ptr<const RecognitionModel> model_;
  std::mutex lock_;
  std::vector<std::unique_ptr<RecognitionContext>> idle_;
};

}  // namespace python
}  // namespace idchar
