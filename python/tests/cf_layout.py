"""A result in the CF layout of the program's --cf, written with netCDF4 from a legacy result: the
same values rearranged, so that tests of the readers can compare the two layouts.

The layout: dimensions time (unlimited), basin, lev, lat, bnds and strlen; lat the band centres
with lat_bnds; sector(basin, strlen) with the CF region names; temp, salt, dens (time, basin, lev,
lat), shf, sfwf, ssh (time, basin, lat), band_area (basin, lat); time in double with the input's
units and calendar."""

import netCDF4
import numpy as np

REGIONS = ["global_ocean", "atlantic_ocean", "indian_ocean", "pacific_ocean"]
LETTERS = ["g", "a", "i", "p"]
FILL = np.float32(1.0e30)

# name in the CF layout: (legacy names by basin letter, units, standard name or None, long name)
LEVEL_FIELDS = {
    "temp": ("{b}temp", "degC", "sea_water_potential_temperature", "potential temperature"),
    "salt": ("{b}salt", "g kg-1", "sea_water_salinity", "salinity"),
    "dens": ("{b}dens", "kg m-3", None, "density (see comment)"),
}
SURFACE_FIELDS = {
    "shf": ("{b}sht", "W m-2", "surface_downward_heat_flux_in_sea_water", "surface heat flux"),
    "sfwf": ("{b}sfwf", "mm day-1", None, "surface freshwater flux"),
    "ssh": ("{b}ssh", "cm", "sea_surface_height_above_geoid", "sea-surface height"),
}


def legacy_to_cf(legacy, path, title=None, time_values=None, time_units=None, calendar="keep",
                 time_bounds=False):
    """Writes `path` in the CF layout from the legacy result `legacy`. time_values, time_units and
    calendar (None: no calendar attribute) replace the legacy file's time axis."""
    with netCDF4.Dataset(legacy) as old, netCDF4.Dataset(path, "w", format="NETCDF4_CLASSIC") as nc:
        old.set_auto_mask(False)
        ntime = len(old.dimensions["time"])
        lat_edge = old["lat"][:].astype(np.float64)
        nlat, nlev = lat_edge.size, len(old["lev"])
        nc.Conventions = "CF-1.11"
        nc.title = title if title is not None else old.title
        nc.source = "zonal_mean_TSD_htfw_velk4_svar (test layout)"
        nc.history = "written by the tests from " + legacy
        nc.createDimension("time", None)
        nc.createDimension("basin", len(REGIONS))
        nc.createDimension("lev", nlev)
        nc.createDimension("lat", nlat)
        nc.createDimension("bnds", 2)
        nc.createDimension("strlen", max(len(r) for r in REGIONS))

        time = nc.createVariable("time", "f8", ("time",))
        time.standard_name = "time"
        time.axis = "T"
        time.units = time_units if time_units is not None else old["time"].units
        old_calendar = getattr(old["time"], "calendar", None)
        cal = old_calendar if calendar == "keep" else calendar
        if cal is not None:
            time.calendar = cal
        values = np.asarray(time_values if time_values is not None else old["time"][:], dtype=np.float64)
        assert values.size == ntime
        time[:] = values
        if time_bounds:
            time.bounds = "time_bnds"
            tb = nc.createVariable("time_bnds", "f8", ("time", "bnds"))
            tb[:] = np.stack([values - 15.0, values + 15.0], axis=1)

        lat = nc.createVariable("lat", "f8", ("lat",))
        lat.setncatts({"units": "degrees_north", "standard_name": "latitude", "axis": "Y", "bounds": "lat_bnds"})
        lat[:] = (np.maximum(lat_edge - 0.5, -90.0) + lat_edge) / 2
        lat_bnds = nc.createVariable("lat_bnds", "f8", ("lat", "bnds"))
        lat_bnds[:] = np.stack([np.maximum(lat_edge - 0.5, -90.0), lat_edge], axis=1)
        lev = nc.createVariable("lev", "f4", ("lev",))
        lev.setncatts({"units": "m", "positive": "down", "standard_name": "depth", "axis": "Z"})
        lev[:] = old["lev"][:]

        sector = nc.createVariable("sector", "S1", ("basin", "strlen"))
        sector.standard_name = "region"
        sector[:] = netCDF4.stringtochar(np.array(REGIONS, dtype="S%d" % len(nc.dimensions["strlen"])))

        def result(name, dims, units, standard, long_name):
            var = nc.createVariable(name, "f4", dims, fill_value=FILL)
            var.missing_value = FILL
            var.units = units
            var.long_name = long_name
            if standard:
                var.standard_name = standard
            var.coordinates = "sector"
            return var

        for fields, dims in ((LEVEL_FIELDS, ("time", "basin", "lev", "lat")),
                             (SURFACE_FIELDS, ("time", "basin", "lat"))):
            for name, (pattern, units, standard, long_name) in fields.items():
                var = result(name, dims, units, standard, long_name)
                var.cell_methods = "area: mean where sea (longitude: mean)"
                var.cell_measures = "area: band_area"
                stacked = np.stack([old[pattern.format(b=b)][:] for b in LETTERS], axis=1)
                var[:] = stacked
        area = result("band_area", ("basin", "lat"), "cm2", "cell_area", "ocean area of the band at the surface")
        area[:] = np.stack([old["area" + b][0] for b in LETTERS], axis=0)
