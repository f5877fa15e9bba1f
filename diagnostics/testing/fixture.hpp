// Test fixtures: small netCDF files written by the tests themselves (fixture_netcdf.hpp), scratch
// directories and a way to run the built program as a user does (fixture_process.hpp).
#pragma once

#include "checks.hpp"
#include "fixture_netcdf.hpp"
#include "fixture_process.hpp"
