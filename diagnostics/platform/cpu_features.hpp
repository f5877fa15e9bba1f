// What the processor the program runs on can do beyond what every machine of its kind can.
#pragma once

namespace zm {

// Whether the processor has the byte shuffles of SSSE3 (one instruction puts a point's three
// stored values in their lanes and swaps their bytes), and the program was built with the code
// that uses them.
bool processor_has_byte_shuffles();

}  // namespace zm
