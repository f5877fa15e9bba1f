// A refusal: the run cannot go on with this input. Its line says what is wrong and what to do,
// and is the last the user sees of the run.
#pragma once

#include <stdexcept>
#include <string>

namespace zm {

class Refusal : public std::runtime_error {
 public:
  // "<problem>; <remedy>. Stop.", or "<problem>. Stop." without a remedy.
  Refusal(const std::string& problem, const std::string& remedy);
  // A refusal that follows a failed call of a library, whose message (`preface`, a line of its
  // own) comes first.
  Refusal(const std::string& problem, const std::string& remedy, std::string preface);

  // The line before the refusal's own, or empty.
  const std::string& preface() const { return preface_; }

  // A refusal whose whole line was formed before (one received from a worker process).
  static Refusal of_line(const std::string& line, std::string preface = {});

 private:
  explicit Refusal(const std::string& line, std::string preface, int);
  std::string preface_;
};

// The line of a refusal as it is written: "<problem>; <remedy>. Stop.".
std::string refusal_line(const std::string& problem, const std::string& remedy);

}  // namespace zm
