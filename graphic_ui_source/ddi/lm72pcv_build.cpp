// lm72pcv: the LM-7200PC build of the graphics driver.
#include "ddi/pdev.h"

namespace graphic::ddi {

const BuildDescriptor& ThisBuild() { return kLm72pcv; }

}  // namespace graphic::ddi
