#include "checks.hpp"

#include <cstdio>
#include <cstdlib>

namespace fixture {

Captured capture(const std::function<void(zm::Terminal&)>& step) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* mem = open_memstream(&buf, &size);
  Captured c;
  {
    zm::Terminal term(mem);
    try {
      step(term);
    } catch (const zm::Refusal& r) {
      if (!r.preface().empty()) term.line({zm::Item::text(r.preface())});
      c.refusal = r.what();
    }
  }
  std::fclose(mem);
  c.lines.assign(buf, size);
  std::free(buf);
  return c;
}

Captured capture(const std::function<void()>& step) {
  return capture([&](zm::Terminal&) { step(); });
}

void expect_same_results(const zm::ZonalResults& a, const zm::ZonalResults& b, const std::string& what) {
  for (std::size_t x = 0; x < zm::kBasins; ++x) {
    const std::string basin = what + ", basin " + std::string(1, zm::kBasinLetters[x]);
    for (std::size_t q = 0; q < zm::kQuantities; ++q) {
      EXPECT_TRUE(same_bits(a.level[q][x], b.level[q][x])) << basin << ", level quantity " << q;
      EXPECT_TRUE(same_bits(a.surface[q][x], b.surface[q][x])) << basin << ", surface quantity " << q;
    }
    EXPECT_TRUE(same_bits(a.area[x], b.area[x])) << basin << ", area";
    EXPECT_TRUE(same_bits(a.area_lev[x], b.area_lev[x])) << basin << ", level area";
  }
}

}  // namespace fixture
