// Shared fixture of the contract suite: every case starts on a clean machine.
#pragma once

#include <gtest/gtest.h>

#include "desk.h"

class Contract : public ::testing::Test {
 protected:
  void SetUp() override { desk::setup(); }
  void TearDown() override { desk::teardown(); }
};
