// Functions built for AVX2 as well as for every machine, the loader choosing the one for the
// machine the program runs on; elsewhere (another processor, a compiler without target clones)
// the one for every machine. ThreadSanitizer cannot run the code that chooses (it runs while the
// program is loaded, before the sanitizer is set up), so its builds keep only the one for every
// machine too.
#pragma once

#include "features.hpp"

#if ZM_HAVE_TARGET_CLONES && !defined(__SANITIZE_THREAD__)
#define ZM_ALSO_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define ZM_ALSO_FOR_AVX2
#endif
