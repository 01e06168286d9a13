#include "render/page_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace tavrin::host {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

PageBuffer::PageBuffer(size_t bytes) : bytes_(bytes) {
    if (bytes == 0) return;
    // One huge page more than asked, so that the buffer can start on a
    // huge page's boundary: only whole, aligned huge pages are lent.
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    mapped_ = bytes + kHugePage;
    mapping_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<uintptr_t>(mapping_);
    data_ = reinterpret_cast<unsigned char*>((start + kHugePage - 1) & ~(kHugePage - 1));
#if defined(MADV_HUGEPAGE)
    // Only advice: where the system has no huge pages to lend, the buffer
    // simply stays in small ones.
    (void)::madvise(data_, (bytes + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
}

PageBuffer::~PageBuffer() {
    if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
}

}  // namespace tavrin::host
