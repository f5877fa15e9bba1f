/*
 * Computes seawater density anomalies for single samples and for whole model levels. The sample
 * routine works with small differences from standard seawater rather than full densities, which
 * keeps digits that 32-bit floats would lose. The level routine calls it for wet points and marks
 * the others missing.
 */
#include "density.hpp"

#include "missing_value.hpp"

#include <cmath>

namespace zm {

void svannew(const float& s, const float& t, const float& p0, float& sigma) {
  const float p = p0 * 0.1f;  // decibars to bars
  // The magnitude keeps the root real for a negative salinity (-4 gives 2); s itself keeps its
  // sign in the products below.
  const float sr = std::sqrt(std::fabs(s));

  // One atmosphere (Millero & Poisson 1981; pure water after Bigg 1967), relative to standard
  // seawater (S = 35, T = 0, P = 0).
  const float r1 = ((((6.536332e-9f * t - 1.120083e-6f) * t + 1.001685e-4f) * t - 9.095290e-3f) * t +
                    6.793952e-2f) * t - 28.263737f;
  const float r2 = (((5.3875e-9f * t - 8.2467e-7f) * t + 7.6438e-5f) * t - 4.0899e-3f) * t + 8.24493e-1f;
  const float r3 = (-1.6546e-6f * t + 1.0227e-4f) * t - 5.72466e-3f;
  const float r4 = 4.8314e-4f;
  const float sig = (r4 * s + r3 * sr + r2) * s + r1;
  const float v350p = 1.0f / 1028.1063f;
  // Equals 1/(1028.1063 + sig) - 1/1028.1063, rearranged so that two nearly equal numbers are not
  // subtracted.
  const float sva = (-sig) * v350p / (1028.1063f + sig);
  // Already final at zero pressure. s and t are references read again below, so sigma must not
  // share storage with either.
  sigma = sig + 28.106331f;
  if (p == 0.0f) return;

  // Secant bulk modulus (Millero, Chen, Bradshaw & Schleicher 1980), anomaly form.
  const float e = (9.1697e-10f * t + 2.0816e-8f) * t - 9.9348e-7f;
  const float bw = (5.2787e-8f * t - 6.12293e-6f) * t + 3.47718e-5f;
  const float b = bw + e * s;
  const float d = 1.91075e-4f;
  const float c = (-1.6078e-6f * t - 1.0981e-5f) * t + 2.2838e-3f;
  const float aw = ((-5.77905e-7f * t + 1.16092e-4f) * t + 1.43713e-3f) * t - 0.1194975f;
  const float a = (d * sr + c) * s + aw;
  const float b1 = (-5.3009e-4f * t + 1.6483e-2f) * t + 7.944e-2f;
  const float a1 = ((-6.1670e-5f * t + 1.09987e-2f) * t - 0.603459f) * t + 54.6746f;
  const float kw = (((-5.155288e-5f * t + 1.360477e-2f) * t - 2.327105f) * t + 148.4206f) * t - 1930.06f;
  const float k0 = (b1 * sr + a1) * s + kw;
  const float dk = (b * p + a) * p + k0;
  const float k35 = (5.03217e-5f * p + 3.359406f) * p + 21582.27f;
  const float gam = p / k35;
  const float pk = 1.0f - gam;
  // The surface anomaly compressed like standard seawater, plus the effect of the sample's bulk
  // modulus differing from k35 by dk.
  const float sva_p = sva * pk + (v350p + sva) * p * dk / (k35 * (k35 + dk));
  const float v350 = v350p * pk;
  sigma = (28.106331f + gam / v350) - sva_p / (v350 * (v350 + sva_p));
}

void density(int nlon, int nlat, const std::vector<float>& temp, const std::vector<float>& salt,
             std::vector<float>& rho, const std::vector<int>& KMT, int k, float pressure) {
  const std::size_t n = static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat);
  for (std::size_t p = 0; p < n; ++p) {
    // k counts from 1: a column with KMT 5 is computed at k = 5 and missing at k = 6.
    if (KMT[p] < 1 || KMT[p] < k) {
      rho[p] = kMissing;
    } else {
      svannew(salt[p], temp[p], pressure, rho[p]);
    }
  }
}

}  // namespace zm
