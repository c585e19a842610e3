// The engine behind the six exports: one loaded model shared by a fixed set
// of contexts, safe for calls from any number of threads. A recognition
// borrows a free context (waiting while all are busy), so it still obtains
// nothing; a load or release swaps the whole state and waits for the calls
// still using the old one, so a call sees the old or the new state, never a
// released one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

struct CharImageInfo;
struct RecogResult;

namespace idchar {

class SharedEngine {
 public:
  SharedEngine() = default;
  SharedEngine(const SharedEngine&) = delete;
  SharedEngine& operator=(const SharedEngine&) = delete;
  ~SharedEngine();  // releases the load (no call may be running)

  // Loads from `directory` with `contexts` contexts (at least 1). kLoadOk,
  // or kLoadFailed with nothing loaded afterwards (a failed load also ends
  // an earlier one, as a load while loaded releases first).
  std::int32_t Load(const std::string& directory, unsigned contexts);
  void Free();
  void Recognise(const CharImageInfo* info, RecogResult* result, std::int32_t first,
                 std::int32_t last);

  // For tests: whether a load is in place, and its number of contexts.
  unsigned ContextCount();

 private:
  struct State;
  static State* CreateState(const std::string& directory, unsigned contexts);
  static void DestroyState(State* state);
  // Puts `next` in place and returns the state it replaced once no call
  // uses that any more.
  State* Replace(State* next);

  std::mutex lock_;                       // guards state_ and every state's pool
  std::condition_variable contextFreed_;  // a context went back to a pool
  std::condition_variable drained_;       // a replaced state's last call ended
  State* state_ = nullptr;
};

// The contexts a load of the exports obtains: one per hardware thread.
unsigned DefaultContextCount();

}  // namespace idchar
