// Seawater density anomaly by the UNESCO 1983 (EOS-80) algorithm, in 32-bit arithmetic.
#pragma once

#include <vector>

namespace zm {

// Density anomaly (kg/m^3, density minus 1000) of one sample.
//   s:     practical salinity (PSS-78)
//   t:     temperature (deg C)
//   p:     pressure (decibars)
//   sigma: result (kg/m^3)
void svannew(const float& s, const float& t, const float& p, float& sigma);

// Density anomaly of one model level (nlon x nlat, longitude index fastest) at one evaluation
// pressure (decibars); 1.0e30 on land and below the sea floor (KMT < 1 or KMT < k).
void density(int nlon, int nlat, const std::vector<float>& temp, const std::vector<float>& salt,
             std::vector<float>& rho, const std::vector<int>& KMT, int k, float pressure);

}  // namespace zm
