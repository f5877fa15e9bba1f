// The CF layout of the results (CF-1.11): the same values as the legacy layout, arranged so that
// every tool reads them right.
//
//   dimensions  time (unlimited), basin, lev, lat, bnds (2), strlen
//   lat(lat)            band centres (double), bounds lat_bnds(lat, bnds): each band's southern
//                       and northern edges (a legacy label is its band's northern edge; band 1's
//                       southern edge is clamped at -90)
//   lev(lev)            depth of the bottom of each level (m, positive down)
//   time(time)          the input's values in double, with its units and calendar (without
//                       units: days since year 0 in the model's noleap calendar); time_bnds
//                       when the input's time has bounds
//   sector(basin, strlen)  the regions' names, with standard_name "region" when every name is a
//                       CF standardized region name (global_ocean, atlantic_ocean, ...)
//   temp, salt, dens    (time, basin, lev, lat)   area-weighted means over longitude where sea
//   shf, sfwf, ssh      (time, basin, lat)
//   band_area           (basin, lat)              the ocean area of each band, the cell measure
//                       of the means
#pragma once

#include <string>

#include "derived_grid.hpp"
#include "output_writer.hpp"
#include "results.hpp"

namespace zm {

// The names of the regions of the basin dimension, in order.
extern const std::array<std::string, kBasins> kRegionNames;

// The edges of band b (from 1) of the legacy axis: [lat(b-1), lat(b)), band 1 from -90.
double band_south(const std::array<float, kBands>& lat, int b);
double band_north(const std::array<float, kBands>& lat, int b);

void define_cf(int ncid, const OutputLabels& labels, int km, const std::string& cannot_define);
void write_cf_axes(int ncid, const OutputLabels& labels, const DerivedGrid& d, const std::string& cannot_write);
void write_cf_record(int ncid, int itime, int km, double time_value, const ZonalResults& r,
                     const std::string& cannot_write);

}  // namespace zm
