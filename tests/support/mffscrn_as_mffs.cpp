// Lets glibc's libm run under qemu-ppc: linked into the PowerPC test
// programs only.
//
// glibc's cos, sin, atan2 and pow save the floating-point state with
// mffscrn/mffscrni, which processors before ISA 3.0 decode as a plain mffs
// (glibc then sets the rounding mode itself). qemu-ppc's 32-bit processors
// reject both with an illegal instruction instead. This handler does what
// the hardware does: copies FPSCR into the target register and carries on.
// Any other illegal instruction still ends the program.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ucontext.h>

namespace {

constexpr int kNip = 32;  // the program counter's slot in gregs

void run_as_mffs(int, siginfo_t*, void* context) {
    mcontext_t* mc = static_cast<ucontext_t*>(context)->uc_mcontext.uc_regs;
    const uint32_t insn = *reinterpret_cast<const uint32_t*>(mc->gregs[kNip]);
    // Primary opcode 63, extended opcode 583 (the mffs family); the field
    // after the target register picks mffscrn (22) or mffscrni (23).
    const bool mffs_family = (insn >> 26) == 63 && ((insn >> 1) & 0x3ffu) == 583;
    const uint32_t variant = (insn >> 16) & 0x1fu;
    if (!mffs_family || (variant != 22 && variant != 23)) {
        std::signal(SIGILL, SIG_DFL);  // returning re-runs it, now fatal
        return;
    }
    mc->fpregs.fpregs[(insn >> 21) & 0x1fu] = mc->fpregs.fpscr;
    mc->gregs[kNip] += 4;
}

const bool installed = [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = run_as_mffs;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGILL, &action, nullptr) == 0;
}();

}  // namespace
