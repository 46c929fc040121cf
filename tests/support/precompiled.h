// The program's common headers and the test framework, compiled once per build
// for every test file (CMake's precompiled headers).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/precompiled.h"
