// lmvr46v: the VR-460TK build of the graphics driver.
#include "ddi/pdev.h"

namespace graphic::ddi {

const BuildDescriptor& ThisBuild() { return kLmvr46v; }

}  // namespace graphic::ddi
