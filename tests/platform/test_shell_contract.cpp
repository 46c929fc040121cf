// Application identity of the process.
#include "app/platform/shell.h"
#include "contract.h"

namespace {

using ShellContract = Contract;

TEST_F(ShellContract, ExplicitApplicationIdentityIsAccepted) {
  EXPECT_EQ(platform::SetCurrentProcessExplicitAppUserModelID("Brenvik.Tavol_m"), 0);
}

}  // namespace
