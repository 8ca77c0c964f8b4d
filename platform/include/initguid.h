// Included before the headers that declare GUIDs, in the one source that defines them.
#define INITGUID
#include <guiddef.h>
