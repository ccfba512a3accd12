// A counting allocation injector: it replaces the global allocation functions so that the Nth
// allocation made while it is armed fails, and tracks what is allocated while armed so that a
// test can tell that everything was freed. It defines the replacements: include it in exactly one
// translation unit of a test program, which also defines which forms may fail:
//   const fault::forms fault::kFailing = fault::forms::nothrow;
#ifndef PFH_TESTS_ALLOC_INJECTOR_H
#define PFH_TESTS_ALLOC_INJECTOR_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace fault {

// The allocations that are counted towards the one that fails: every form (a throwing form then
// throws std::bad_alloc), or the nothrow forms alone, the throwing ones counted apart.
enum class forms { every, nothrow };
extern const forms kFailing;

// The state of the injector. Only allocations made while it is armed are counted and tracked.
struct injector {
  bool armed = false;
  long count = 0;    // allocations while armed that may fail
  long fail_at = 0;  // the one that fails (1-based); 0 for none
  bool failed = false;
  const void* failed_site = nullptr;  // the return address of the failed allocation
  long throwing_count = 0;            // allocations of the throwing forms while armed
  static constexpr std::size_t kTracked = 8192;
  void* live[kTracked] = {};
  std::size_t live_count = 0;
  bool overflow = false;
};

injector g;

// Null for the allocation that is to fail.
void* allocate(std::size_t size, bool nothrow, const void* site) {
  if (g.armed) {
    if (!nothrow) ++g.throwing_count;
    if ((nothrow || kFailing == forms::every) && ++g.count == g.fail_at) {
      g.failed = true;
      g.failed_site = site;
      return nullptr;
    }
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && g.armed) {
    if (g.live_count < injector::kTracked) {
      g.live[g.live_count++] = p;
    } else {
      g.overflow = true;
    }
  }
  return p;
}

// Where operator delete is inlined into a caller, GCC sees memory from operator new reach free()
// and warns; here that pairing is the point.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void release(void* p) {
  for (std::size_t i = 0; i < g.live_count; ++i) {
    if (g.live[i] == p) {
      g.live[i] = g.live[--g.live_count];
      break;
    }
  }
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Fails the nth allocation from now on (none for 0), tracking afresh what is live.
void arm(long n) {
  g.count = 0;
  g.fail_at = n;
  g.failed = false;
  g.failed_site = nullptr;
  g.throwing_count = 0;
  g.live_count = 0;
  g.overflow = false;
  g.armed = true;
}

void disarm() {
  g.armed = false;
}

// Between calls of an operation the test's own work is neither counted nor failed.
void pause() {
  g.armed = false;
}
void resume() {
  g.armed = true;
}

}  // namespace fault

void* operator new(std::size_t size) {
  void* p = fault::allocate(size, false, __builtin_return_address(0));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = fault::allocate(size, false, __builtin_return_address(0));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return fault::allocate(size, true, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return fault::allocate(size, true, __builtin_return_address(0));
}
void operator delete(void* p) noexcept {
  fault::release(p);
}
void operator delete[](void* p) noexcept {
  fault::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  fault::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  fault::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  fault::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  fault::release(p);
}

#endif  // PFH_TESTS_ALLOC_INJECTOR_H
