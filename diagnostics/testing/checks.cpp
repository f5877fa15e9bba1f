/*
 * Runs a test step against a terminal that writes into memory, and compares two result records
 * field by field. Both report through plain values or non-fatal expectations, so a test goes on
 * after a difference and shows the others too.
 */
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
  // The stream sets buf and size for certain only on a flush or close, so the copy comes after it;
  // the buffer is then the caller's to free.
  std::fclose(mem);
  c.lines.assign(buf, size);
  std::free(buf);
  return c;
}

Captured capture(const std::function<void()>& step) {
  // A lambda that takes a terminal fits only the other overload, so this does not call itself.
  return capture([&](zm::Terminal&) { step(); });
}

void expect_same_results(const zm::ZonalResults& a, const zm::ZonalResults& b, const std::string& what) {
  EXPECT_EQ(a.basins, b.basins) << what;
  EXPECT_EQ(a.bands, b.bands) << what;
  // The loops below index both records by a's counts, so unequal shapes stop here, already
  // reported.
  if (a.basins != b.basins || a.bands != b.bands) return;
  for (std::size_t x = 0; x < static_cast<std::size_t>(a.basins); ++x) {
    const std::string basin = what + ", region " + (a.basins == zm::kBasins ? std::string(1, zm::kBasinLetters[x]) : std::to_string(x));
    for (std::size_t q = 0; q < zm::kQuantities; ++q) {
      EXPECT_TRUE(same_bits(a.level[q][x], b.level[q][x])) << basin << ", level quantity " << q;
      EXPECT_TRUE(same_bits(a.surface[q][x], b.surface[q][x])) << basin << ", surface quantity " << q;
    }
    EXPECT_TRUE(same_bits(a.area[x], b.area[x])) << basin << ", area";
    EXPECT_TRUE(same_bits(a.area_lev[x], b.area_lev[x])) << basin << ", level area";
  }
  EXPECT_EQ(a.has_integrals(), b.has_integrals()) << what;
  // Where only one record has integrals, the expectation above has reported it.
  if (a.has_integrals() && b.has_integrals()) {
    for (std::size_t f = 0; f < zm::kFluxes; ++f) {
      for (std::size_t x = 0; x < static_cast<std::size_t>(a.basins); ++x) {
        EXPECT_TRUE(same_bits(a.integral[f][x], b.integral[f][x])) << what << ", integral " << f << ", region " << x;
        EXPECT_TRUE(same_bits(a.transport[f][x], b.transport[f][x])) << what << ", transport " << f << ", region " << x;
      }
    }
  }
}

}  // namespace fixture
