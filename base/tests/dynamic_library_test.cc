// Libraries opened on first use: their errors name the library and what is
// missing, and the functions bound are the library's own.

#include "base/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantorel::base {
namespace {

TEST(DynamicLibrary, BindsFunctionsAndNamesWhatIsMissing) {
  auto missing = DynamicLibrary::open("libvantorel-no-such-library.so.1", "libexample");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("libexample could not be loaded: libvantorel-no-such-library.so.1"))
      << missing.error();

  auto libc = DynamicLibrary::open("libc.so.6", "libc");
  ASSERT_TRUE(libc) << libc.error();
  decltype(&::strlen) length = nullptr;
  libc->bind("strlen", length);
  ASSERT_TRUE(libc->finish());
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);

  auto partial = DynamicLibrary::open("libc.so.6", "libc");
  ASSERT_TRUE(partial) << partial.error();
  void (*absent)() = nullptr;
  partial->bind("vantorel_no_such_function", absent);
  partial->bind("strlen", length);
  auto result = partial->finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "libc could not be loaded: libc.so.6 lacks vantorel_no_such_function");
}

}  // namespace
}  // namespace vantorel::base
