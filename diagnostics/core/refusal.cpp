/*
 * Builds a refusal's text before the base class is constructed, so that what() returns the
 * finished line, while the library's message stays apart in the preface.
 */
#include "refusal.hpp"

#include <utility>

namespace zm {

std::string refusal_line(const std::string& problem, const std::string& remedy) {
  return remedy.empty() ? problem + ". Stop." : problem + "; " + remedy + ". Stop.";
}

Refusal::Refusal(const std::string& problem, const std::string& remedy)
    : std::runtime_error(refusal_line(problem, remedy)) {}

Refusal::Refusal(const std::string& problem, const std::string& remedy, std::string preface)
    : std::runtime_error(refusal_line(problem, remedy)), preface_(std::move(preface)) {}

// The unnamed int only tells this overload apart from the public one that takes a problem and a
// remedy.
Refusal::Refusal(const std::string& line, std::string preface, int) : std::runtime_error(line), preface_(std::move(preface)) {}

Refusal Refusal::of_line(const std::string& line, std::string preface) { return Refusal(line, std::move(preface), 0); }

}  // namespace zm
