// A refusal: the run cannot go on with this input, and one line says what is wrong and what to do.
#pragma once

#include <stdexcept>

namespace zm {

// Ends the run with exit status 1: the message is the one clear line the user sees last.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zm
