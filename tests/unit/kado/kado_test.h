#pragma once
// The fixture of the root task's object tests: fresh stand-ins per test.

#include <gtest/gtest.h>

#include "debug.h"
#include "fake_sys.h"
#include "page_alloc.h"
#include "pages.h"

class Kado_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Page_alloc::reset(64u << 20);
    Kado::Pages::reset();
    fake_sys.reset();
    cout_text.clear();
    Kado::Dbg::out.clear();
    Kado::Dbg::level = 3;
  }
};
