#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/core/memory_release.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

#ifdef __GLIBC__
// A large buffer freed once must not move the next ones of its size into the
// heap, where a freed screen picture would stay resident.
TEST(MemoryRelease, LargeBuffersKeepPagesOfTheirOwnAfterTheFirstIsFreed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer has an allocator of its own";
#endif
  configure_heap();
  const size_t sizes[] = {kLargeBlock, 3 * kLargeBlock, 8u << 20, 24u << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    void* first = std::malloc(size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, size);
    std::free(first);
    const size_t mapped = mallinfo2().hblks;
    void* again = std::malloc(size);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(mallinfo2().hblks, mapped + 1);
    std::free(again);
    EXPECT_EQ(mallinfo2().hblks, mapped);
  }
}
#endif

}  // namespace
