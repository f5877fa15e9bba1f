// Functions built for AVX2 as well as for every machine, the loader choosing the one for the
// machine the program runs on. ThreadSanitizer cannot run the code that chooses (it runs while
// the program is loaded, before the sanitizer is set up), so its builds keep only the one for
// every machine.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ZM_ALSO_FOR_AVX2
#else
#define ZM_ALSO_FOR_AVX2 __attribute__((target_clones("avx2", "default")))
#endif
