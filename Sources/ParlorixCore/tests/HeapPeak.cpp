#include "HeapPeak.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PARLORIX_HEAP_BY_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

thread_local bool counting = false;
thread_local std::size_t live = 0;
thread_local std::size_t peak = 0;

#ifdef PARLORIX_HEAP_BY_HOOKS
// ThreadSanitizer's runtime brings its own operator new, which may not be
// replaced beside it: the count comes from the sanitizer's allocation hooks.

void onAllocate(const volatile void*, std::size_t size) {
  if (counting) {
    live += size;
    peak = std::max(peak, live);
  }
}

void onRelease(const volatile void* p) {
  if (p && counting) live -= std::min(live, __sanitizer_get_allocated_size(p));
}

[[maybe_unused]] const int hooked =
    __sanitizer_install_malloc_and_free_hooks(onAllocate, onRelease);

}  // namespace
#else
void* allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (counting) {
    live += malloc_usable_size(p);
    peak = std::max(peak, live);
  }
  return p;
}

void release(void* p) noexcept {
  // Memory taken before counting began may be given back during it.
  if (p && counting) live -= std::min(live, malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
// The non-throwing forms too: memory from them is given back through the
// plain delete above, which must be the same allocator's.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
#endif

namespace parlorix::testing {

HeapPeak::HeapPeak() {
  live = 0;
  peak = 0;
  counting = true;
}

HeapPeak::~HeapPeak() {
  counting = false;
}

std::size_t HeapPeak::bytes() const {
  return peak;
}

}  // namespace parlorix::testing
