// What the number of grid rows decides about a run, decided once.
#pragma once

namespace zm {

struct GridRules {
  // 288 rows: salinity is held in the model's unit (practical salinity / 1000) and scaled by
  // 1000, the file's density is replaced by the UNESCO 1983 density anomaly, and an Indian band
  // without surface ocean north of 2 N repeats the band to its south.
  bool computed_density = false;
  bool indian_fill = false;
  // 320 rows: the freshwater flux loses the ice-melt part of QFLUX and becomes mm/day.
  bool freshwater_mm_per_day = false;

  static constexpr GridRules for_rows(int nlat) {
    GridRules r;
    r.computed_density = r.indian_fill = nlat == 288;
    r.freshwater_mm_per_day = nlat == 320;
    return r;
  }
};

}  // namespace zm
