/* The packet layout macros that go with wintab.h (see there), from wine. */
#include "/usr/include/wine/wine/windows/pktdef.h"
