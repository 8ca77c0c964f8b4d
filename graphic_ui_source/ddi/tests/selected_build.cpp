// The shell's build in the test binary: chosen per test, so one binary drives every build.
#include "ddi/pdev.h"
#include "ddi_harness.h"

namespace {

const graphic::BuildDescriptor* selected = &graphic::kLmvr11v;

}  // namespace

namespace graphic::ddi {

const BuildDescriptor& ThisBuild() { return *selected; }

}  // namespace graphic::ddi

void ddi_test::SelectBuild(const graphic::BuildDescriptor& build) { selected = &build; }
