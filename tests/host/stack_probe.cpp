#include "stack_probe.h"

namespace idchar_host {

#if defined(__i386__)

bool StackProbeAvailable() { return true; }

ProbedCall CallProbed(void* function, const std::uint32_t* args, std::uint32_t count,
                      std::uint32_t shift) {
  ProbedCall call;
  std::uint32_t n = count;
  // From a 16-byte aligned base, this much more stack makes the stack
  // pointer at the call instruction fall `shift` bytes short of a multiple
  // of 16 once the arguments are pushed.
  std::uint32_t delta = (64 + shift - 4 * count) % 16;
  std::uint32_t result;
  // ebx, esi and edi are preserved by both conventions, so they carry the
  // function, the arguments and the stack pointer before the pushes across
  // the call. ebp keeps the stack pointer of the asm block itself.
  __asm__ volatile(
      "pushl %%ebp\n\t"
      "movl %%esp, %%ebp\n\t"
      "andl $-16, %%esp\n\t"
      "subl %%edx, %%esp\n\t"
      "movl %%esp, %%edi\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%esi,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%ebx\n\t"
      "movl %%esp, %%edx\n\t"
      "subl %%edi, %%edx\n\t"
      "movl %%ebp, %%esp\n\t"
      "popl %%ebp\n\t"
      : "=a"(result), "+c"(n), "+d"(delta)
      : "b"(function), "S"(args)
      : "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "st",
        "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  call.result = result;
  // delta now holds (stack pointer after the call) - (before the pushes):
  // 0 when the callee removed every argument, -4 * count when none.
  call.poppedBytes = static_cast<std::int32_t>(delta) + static_cast<std::int32_t>(4 * count);
  return call;
}

#else

bool StackProbeAvailable() { return false; }

ProbedCall CallProbed(void*, const std::uint32_t*, std::uint32_t, std::uint32_t) {
  return ProbedCall();
}

#endif

}  // namespace idchar_host
