/*
 * Keeps one loaded model and a pool of contexts in a single heap block, State, that is swapped as
 * a whole. Recognise takes a context index under the lock, runs the recognition unlocked, then
 * returns the index. Load and Free both go through Replace, which installs the new state, waits
 * until the old one's user count is zero and hands it back for DestroyState.
 */
#include "api/shared_engine.h"

#include <new>
#include <thread>

#include "api/engine.h"
#include "common/alloc.h"

namespace idchar {

struct SharedEngine::State {
  EngineModel model;
  EngineContext* contexts = nullptr;  // `count` of them
  std::int32_t* freeList = nullptr;   // indices of the idle contexts
  std::int32_t count = 0;
  std::int32_t freeCount = 0;
  std::int32_t users = 0;  // calls holding this state (waiting or running)
};

unsigned DefaultContextCount() {
  const unsigned n = std::thread::hardware_concurrency();
  // The standard library returns 0 when the thread count is unknown.
  return n == 0 ? 1 : n;
}

SharedEngine::~SharedEngine() { DestroyState(state_); }

SharedEngine::State* SharedEngine::CreateState(const std::string& directory, unsigned contexts) {
  if (contexts == 0) contexts = 1;
  void* block = AllocateBytes(sizeof(State));
  if (block == nullptr) return nullptr;
  State* state = new (block) State();
  state->contexts = AllocateArray<EngineContext>(contexts);
  state->freeList = AllocateArray<std::int32_t>(contexts);
  if (state->contexts == nullptr || state->freeList == nullptr) {
    DestroyState(state);
    return nullptr;
  }
  // Constructed before anything can fail, so the teardown may destroy all.
  for (unsigned i = 0; i < contexts; ++i) new (&state->contexts[i]) EngineContext();
  // Until this line count is 0, so DestroyState after a failed array allocation runs no destructor
  // on raw memory.
  state->count = static_cast<std::int32_t>(contexts);
  bool ok = true;
  for (std::int32_t i = 0; ok && i < state->count; ++i) {
    ok = AllocateContext(state->contexts[i]);
    state->freeList[i] = i;
  }
  if (!ok || LoadEngineModel(state->model, directory) != kLoadOk) {
    DestroyState(state);
    return nullptr;
  }
  state->freeCount = state->count;
  return state;
}

void SharedEngine::DestroyState(State* state) {
  if (state == nullptr) return;
  if (state->contexts != nullptr) {
    for (std::int32_t i = 0; i < state->count; ++i) state->contexts[i].~EngineContext();
    ReleaseBytes(state->contexts);
  }
  ReleaseBytes(state->freeList);
  // State was built by placement new, so its destructor is called by hand before the block is
  // released.
  state->~State();
  ReleaseBytes(state);
}

SharedEngine::State* SharedEngine::Replace(State* next) {
  std::unique_lock<std::mutex> hold(lock_);
  State* old = state_;
  state_ = next;
  // The wait gives up the lock, so running calls can finish; new calls already see `next`, so the
  // old count can only fall.
  if (old != nullptr) drained_.wait(hold, [old] { return old->users == 0; });
  return old;
}

std::int32_t SharedEngine::Load(const std::string& directory, unsigned contexts) {
  // Built aside, so calls keep using the earlier load until the swap.
  State* next = CreateState(directory, contexts);
  // After a failed CreateState `next` is null, so this swap leaves nothing loaded.
  DestroyState(Replace(next));
  return next != nullptr ? kLoadOk : kLoadFailed;
}

void SharedEngine::Free() { DestroyState(Replace(nullptr)); }

unsigned SharedEngine::ContextCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_ == nullptr ? 0u : static_cast<unsigned>(state_->count);
}

void SharedEngine::Recognise(const CharImageInfo* info, RecogResult* result, std::int32_t first,
                             std::int32_t last) {
  if (result == nullptr) return;
  std::unique_lock<std::mutex> hold(lock_);
  State* state = state_;
  if (state == nullptr) {
    hold.unlock();
    WriteFailureResult(result);
    return;
  }
  // Counted before the wait, so Replace also waits for callers still queued for a context.
  ++state->users;
  contextFreed_.wait(hold, [state] { return state->freeCount > 0; });
  // The list is a stack: with freeCount 4 this takes entry 3 and leaves 3 free.
  const std::int32_t index = state->freeList[--state->freeCount];
  hold.unlock();

  RunRecognition(&state->model, state->contexts[index], info, result, first, last);

  hold.lock();
  state->freeList[state->freeCount++] = index;
  // Evaluated under the lock: once it is released with users at 0, a waiting Replace may let the
  // state be destroyed, so nothing below touches it.
  const bool drained = --state->users == 0 && state != state_;
  hold.unlock();
  // Waiters of a replaced state share the condition with those of the new
  // one, so a single wake-up could reach a caller that cannot proceed.
  contextFreed_.notify_all();
  if (drained) drained_.notify_all();
}

}  // namespace idchar
