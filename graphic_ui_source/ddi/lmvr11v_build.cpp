// lmvr11v: the VR-1180 build of the graphics driver.
#include "ddi/pdev.h"

namespace graphic::ddi {

const BuildDescriptor& ThisBuild() { return kLmvr11v; }

}  // namespace graphic::ddi
