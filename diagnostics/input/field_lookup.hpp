// The variable that supplies each field, and the way its slabs are read.
#pragma once

#include "input_file.hpp"

namespace zm {

// Finds, once for the run, the variable of each field, checks that it has the dimensions of its
// slab and notes how its values are stored (packed, declared fill and missing values); chooses how
// each field is read (the classic reader, mapped or read; the chunks inflated here; the library)
// and sizes the chunk caches.
void lookup_field_variables(InputFile& in);

}  // namespace zm
