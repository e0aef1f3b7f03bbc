#include <gtest/gtest.h>

#include "initial_kobjects.h"
#include "kernel_stubs.h"
#include "log_object.h"

namespace {

// Entries 3 and 4 stay free in this kernel, so the test may take one.
TEST(Initial_kobjects, RegistersOncePerIndex)
{
  EXPECT_EQ(Initial_kobjects::obj(Initial_kobjects::Log), Vlog::vlog());
  EXPECT_EQ(Initial_kobjects::obj(Initial_kobjects::Max), nullptr);

  Kobject_iface *const o = Vlog::vlog();
  ASSERT_EQ(Initial_kobjects::obj(3), nullptr);
  Initial_kobjects::register_obj(o, 3);
  EXPECT_EQ(Initial_kobjects::obj(3), o);
  EXPECT_NE(panic_of([&] { Initial_kobjects::register_obj(o, 3); }).find("!_v[c]"),
            std::string::npos);
  EXPECT_EQ(Initial_kobjects::obj(3), o);
}

}
