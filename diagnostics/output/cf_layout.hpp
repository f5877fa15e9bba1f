// The CF layout of the results (CF-1.11): the same values as the legacy layout, arranged so that
// every tool reads them right.
//
//   dimensions  time (unlimited), basin, lev, lat, bnds (2), strlen
//   lat(lat)            band centres (double), bounds lat_bnds(lat, bnds): each band's southern
//                       and northern edges (a legacy label is its band's northern edge; band 1's
//                       southern edge is clamped at -90; another band width tiles -90 to 90)
//   lev(lev)            depth of the bottom of each level (m, positive down)
//   time(time)          the input's values in double, with its units and calendar (without
//                       units: days since year 0 in the model's noleap calendar); time_bnds
//                       when the input's time has bounds
//   sector(basin, strlen)  the regions' names (the four built-in ones, or the user's), with
//                       standard_name "region" when every name is a CF standardized region name
//   temp, salt, dens    (time, basin, lev, lat)   area-weighted means over longitude where sea
//   shf, sfwf, ssh      (time, basin, lat)
//   band_area           (basin, lat)              the ocean area of each band, the cell measure
//                       of the means
// and, when asked for,
//   count, band_area_lev (basin, lev, lat), count_surface (basin, lat)   the ocean cells and
//                       areas behind each mean, its ancillary variables
//   shf_integral, sfwf_integral, heat_transport, freshwater_transport (time, basin, lat)
//                       the fluxes' band integrals and the northward transports they imply
#pragma once

#include <string>
#include <string_view>

#include "derived_grid.hpp"
#include "output_writer.hpp"
#include "results.hpp"

namespace zm {

// The names of the built-in regions of the basin dimension, in order.
extern const std::array<std::string, kBasins> kRegionNames;

// Whether a name is one of the CF standardized region names.
bool is_standard_region_name(std::string_view name);

// The edges of band b (from 1) of the legacy axis: [lat(b-1), lat(b)), band 1 from -90.
double band_south(const std::array<float, kBands>& lat, int b);
double band_north(const std::array<float, kBands>& lat, int b);

// What a record of the CF layout holds beside the means.
struct CfRecordContents {
  bool counts = false;      // the level areas, written with the first record
  bool transports = false;  // the integrals and transports
};

void define_cf(int ncid, const OutputLabels& labels, int km, const std::string& cannot_define);
void write_cf_axes(int ncid, const OutputLabels& labels, const DerivedGrid& d, const std::string& cannot_write);
void write_cf_record(int ncid, int itime, int km, double time_value, const ZonalResults& r, CfRecordContents contents,
                     const std::string& cannot_write);

}  // namespace zm
