// placeholder: filled by its owner
#pragma once
#include <windef.h>
