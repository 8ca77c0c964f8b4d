// lmvr3v: the VR-300 and VR-350 build of the graphics driver.
#include "ddi/pdev.h"

namespace graphic::ddi {

const BuildDescriptor& ThisBuild() { return kLmvr3v; }

}  // namespace graphic::ddi
