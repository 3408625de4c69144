// The library's identity strings.
#include "internal.h"

extern "C" {
const char aulo_version[] = "aulo 0.1.0 (beta)";
const char aulo_copyright[] = "Copyright (C) 2026 the aulo developers";
const char aulo_author[] = "The aulo developers, through the project's issue tracker";
// The build options: no run-time invariant checks, the 64-bit product with a 28-bit shift,
// and the zero-skip optimisation.
const char aulo_build[] = "NDEBUG FPM_INTEL ASO_ZEROCHECK ";

unsigned long aulo_version_number(void) { return AULO_VERSION_NUMBER; }
}
