// Lets glibc's libm run under qemu-ppc: linked into the PowerPC test
// programs only.
//
// glibc's cos, sin, atan2 and pow save the floating-point state with
// mffscrn/mffscrni, which processors before ISA 3.0 decode as a plain mffs
// (glibc then sets the rounding mode itself). qemu-ppc's 32-bit processors
// reject both with an illegal instruction instead. This handler does what
// the hardware does: it rewrites the instruction in place into that plain
// mffs (or, if the code cannot be made writable, copies FPSCR into the
// target register itself), so each one traps once rather than per call.
// Any other illegal instruction still ends the program.
#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kNip = 32;  // the program counter's slot in gregs
uintptr_t page_size = 4096;

// Replaces the word at `at`; false when its page cannot be made writable.
bool rewrite(uint32_t* at, uint32_t insn) {
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & ~(page_size - 1));
    if (mprotect(page, page_size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return false;
    *at = insn;
    __builtin___clear_cache(reinterpret_cast<char*>(at), reinterpret_cast<char*>(at + 1));
    mprotect(page, page_size, PROT_READ | PROT_EXEC);
    return true;
}

void run_as_mffs(int, siginfo_t*, void* context) {
    mcontext_t* mc = static_cast<ucontext_t*>(context)->uc_mcontext.uc_regs;
    auto* at = reinterpret_cast<uint32_t*>(mc->gregs[kNip]);
    const uint32_t insn = *at;
    // Primary opcode 63, extended opcode 583 (the mffs family); the field
    // after the target register picks mffscrn (22) or mffscrni (23).
    const bool mffs_family = (insn >> 26) == 63 && ((insn >> 1) & 0x3ffu) == 583;
    const uint32_t variant = (insn >> 16) & 0x1fu;
    if (!mffs_family || (variant != 22 && variant != 23)) {
        std::signal(SIGILL, SIG_DFL);  // returning re-runs it, now fatal
        return;
    }
    const uint32_t target = (insn >> 21) & 0x1fu;
    if (rewrite(at, (63u << 26) | (target << 21) | (583u << 1))) return;  // runs it again
    mc->fpregs.fpregs[target] = mc->fpregs.fpscr;
    mc->gregs[kNip] += 4;
}

const bool installed = [] {
    page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = run_as_mffs;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGILL, &action, nullptr) == 0;
}();

}  // namespace
