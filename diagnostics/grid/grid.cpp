/*
 * Finds the file that holds the model grid and reads it into a Grid. select_grid_source picks the
 * path, and load_grid then walks the file's variables in order, asking grid_role what each one
 * supplies. Values come from one of three readers: the classic-format one, the chunk reader for
 * netCDF-4, or the netCDF library when neither takes the variable. Basin masks are read as they
 * are or built from REGION_MASK, and a grid that lacks a required array is refused at the end.
 */
#include "grid.hpp"

#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>

#include "classic_slabs.hpp"
#include "files.hpp"
#include "in_parts.hpp"
#include "netcdf4_chunks.hpp"

namespace zm {

// The float overload of atan keeps the whole expression in 32 bits. load_grid divides by this
// value and derive_grid_quantities multiplies by it, so a change here shifts the cell latitudes
// and with them the band edges.
float deg_per_rad() { return 180.0f / (4.0f * std::atan(1.0f)); }

std::string grid_file_name(int nlat) {
  std::string name;
  if (nlat == 288) name = "oqa1_grid.nc";
  if (nlat == 320) name = "oqa2_grid.nc";
  if (nlat == 384) name = "velk2_ocn.nc";
  return name;
}

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // "grids" and "grids/" both give "grids/velk2_ocn.nc".
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

std::optional<std::string> find_grid_file(const std::string& grid_name, const std::vector<std::string>& dirs) {
  // The order of the directories is their precedence: a grid file in an earlier one hides its
  // namesake in a later one.
  for (const std::string& dir : dirs) {
    const std::string path = path_in(dir, grid_name);
    if (file_exists(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> select_grid_source(const InputFile& in, const std::vector<std::string>& grid_dirs) {
  const std::string grid_name = grid_file_name(in.nlat);
  // Refused before any search, so find_grid_file is not called with an empty name, which would
  // make it look for the directory itself.
  if (in.km != 60 && grid_name.empty()) {
    throw Refusal("The input file " + quoted(in.name) + " has " + std::to_string(in.km) + " levels and " +
                      std::to_string(in.nlat) +
                      " grid rows: only 60-level files carry their own grid, and grid files exist for 288, 320 "
                      "and 384 rows",
                  "");
  }
  // The level count decides before the row count: a 60-level input with 384 rows uses its own
  // grid, not "velk2_ocn.nc".
  if (in.km == 60) {
    if (file_exists(in.name)) return in.name;
  } else if (std::optional<std::string> found = find_grid_file(grid_name, grid_dirs)) {
    return found;
  }
  return std::nullopt;
}

GridRole grid_role(const VarInfo& v, std::size_t points, int km) {
  const std::string& n = v.name;
  // Tested before the size check below, because dz has one value per level and would fail a
  // comparison with the number of grid points.
  if (n == "dz") return v.numeric() && v.count() == static_cast<std::size_t>(km) ? GridRole::dz : GridRole::none;
  // A variable that carries a grid name but not the grid's size (a one-dimensional "lat"
  // coordinate, say) is not a grid variable.
  if (!v.numeric() || v.count() != points) return GridRole::none;
  if (name_is(n, {"kmt", "KMT"})) return GridRole::KMT;
  if (n == "amaskm") return GridRole::amask;
  if (n == "imaskt") return GridRole::imask;
  if (n == "pmaskt") return GridRole::pmask;
  if (n == "smaskt") return GridRole::smask;
  if (n == "REGION_MASK") return GridRole::REGION_MASK;
  if (name_is(n, {"lat", "ULAT"})) return GridRole::ULAT;
  if (name_is(n, {"lon", "TLON", "tlong", "TLONG"})) return GridRole::TLON;
  if (name_is(n, {"htn", "HTN"})) return GridRole::HTN;
  if (name_is(n, {"hte", "HTE"})) return GridRole::HTE;
  return GridRole::none;
}

// Needs REGION_MASK filled, since the masks take their size from it. Each point lands in at most
// one mask, and assign discards masks read earlier.
void build_basin_masks(Grid& g) {
  const std::size_t n = g.REGION_MASK.size();
  g.amask.assign(n, 0);
  g.imask.assign(n, 0);
  g.pmask.assign(n, 0);
  g.smask.assign(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    switch (g.REGION_MASK[p]) {
      case 2: g.pmask[p] = 1; break;
      case 3: g.imask[p] = 1; break;
      case 6: case 8: case 9: g.amask[p] = 1; break;
      case 1: g.smask[p] = 1; break;
      // Other region numbers belong to none of the four masks, so those points stay 0 in all of
      // them.
      default: break;
    }
  }
}

Grid load_grid(const std::string& source, int nlon, int nlat, int km, int threads) {
  return load_grid(WatchedFile(source, "grid source"), nlon, nlat, km, threads);
}

Grid load_grid(WatchedFile opened, int nlon, int nlat, int km, int threads) {
  // Copied before the file is moved into the grid below, because the messages further down still
  // need the path.
  const std::string source = opened.path();
  Grid g;
  g.nlon = nlon;
  g.nlat = nlat;
  g.km = km;
  const std::size_t points = static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat);

  g.source = std::move(opened);
  NcFile nc = open_read_only(g.source);
  const std::vector<VarInfo> vars = inquire_variables(nc.id(), source);

  // One flag per required array, set once its read has succeeded; the check after the loop relies
  // on them.
  bool have_kmt = false, have_ulat = false, have_tlon = false, have_htn = false, have_hte = false,
       have_dz = false, have_amask = false, have_imask = false, have_pmask = false, have_smask = false;

  // A source in a classic format is read without the library, in parts on `threads` threads,
  // into the same values: the library copies and converts one value at a time on one thread,
  // which takes longer than the rest of the set-up on large grids.
  std::optional<ClassicSlabs> direct = ClassicSlabs::open(g.source.same_file_path());
  // The reader opens the path on its own, so it is kept only if it reached the same file as the
  // descriptor already held; otherwise the values could come from a different file than the
  // metadata.
  if (direct && !direct->reads_same_file_as(g.source.fd())) direct.reset();  // replaced meanwhile
  g.read_directly = direct.has_value();
  // A netCDF-4 source: its variables in deflated chunks are inflated here (with libdeflate, the
  // chunks on `threads` threads), the others read through the library.
  std::optional<Netcdf4Chunks> chunked;
  if (!direct) chunked = Netcdf4Chunks::open(g.source.same_file_path());
  // Dropping the reader is enough: without it every value comes through the library handle opened
  // above.
  if (chunked && !chunked->reads_same_file_as(g.source.fd())) chunked.reset();
  // The variables of a netCDF-4 source that the chunk reader takes are read side by side, one on
  // each of up to `threads` threads, before they are taken in file order below.
  struct Early {
    // Starting from this status marks a variable as not read early, so one that was never queued
    // takes the ordinary path.
    int status = Netcdf4Chunks::kLibraryReads;
    std::vector<int> ints;
    std::vector<float> floats;
  };
  // Parallel to vars, index for index; take_early depends on that.
  std::vector<Early> early(vars.size());
  if (chunked && threads > 1) {
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      switch (grid_role(vars[i], points, km)) {
        // dz is left out because these buffers are sized for a whole horizontal field.
        case GridRole::none: case GridRole::dz: break;
        case GridRole::ULAT: case GridRole::TLON: case GridRole::HTN: case GridRole::HTE:
          early[i].floats.resize(points);
          todo.push_back(i);
          break;
        default:
          early[i].ints.resize(points);
          todo.push_back(i);
      }
    }
    // Each thread touches only the entries of its own range. A failure is stored in the entry's
    // status and not reported from the thread, so errors come up later in file order, whichever
    // thread finishes first.
    in_parts(todo.size(), std::min<int>(threads, static_cast<int>(todo.size())),
             [&](std::size_t, std::size_t begin, std::size_t end) {
               for (std::size_t j = begin; j < end; ++j) {
                 Early& e = early[todo[j]];
                 const int id = vars[todo[j]].id;
                 // Only one of the two buffers was sized above, and that tells which type to read.
                 e.status = e.ints.empty() ? chunked->read_whole(nc.id(), id, points, e.floats.data())
                                           : chunked->read_whole(nc.id(), id, points, e.ints.data());
               }
             });
  }
  // The values of v read above, into dest; false when it was not read so.
  const auto take_early = [&](const VarInfo& v, auto& dest) {
    // The index comes from the address of v, so v must be an element of vars itself; a copy would
    // give a meaningless index.
    Early& e = early[static_cast<std::size_t>(&v - vars.data())];
    if (e.status == Netcdf4Chunks::kLibraryReads) return false;
    constexpr bool kInts = std::is_same_v<std::decay_t<decltype(dest)>, std::vector<int>>;
    if constexpr (kInts) {
      // Swapping hands over the buffer without copying a whole field. It also means a variable can
      // be taken only once, which the single pass over vars ensures.
      dest.swap(e.ints);
    } else {
      dest.swap(e.floats);
    }
    check(e.status,
          "Cannot read " + quoted(v.name) + " of the grid source " + quoted(source) + (kInts ? " as integers" : " as reals"),
          "the file may be damaged or hold values out of range");
    return true;
  };
  // Reads v into dest as `as` (NC_INT or NC_FLOAT), or through the library.
  const auto read_values = [&](const VarInfo& v, auto& dest, int as, const auto& through_library) {
    int status = NC_NOERR;
    // dest must already have its final size, since its length is what is asked for and what is
    // split among the threads.
    if (direct && direct->covers_whole(v.id, as, dest.size())) {
      // A slot for each part, so that threads never write to a shared status.
      std::vector<int> statuses(static_cast<std::size_t>(std::max(threads, 1)), NC_NOERR);
      in_parts(dest.size(), threads, [&](std::size_t part, std::size_t begin, std::size_t end) {
        statuses[part] = direct->read_whole(v.id, begin, end - begin, dest.data() + begin);
      });
      for (int s : statuses) {  // a failed read before values out of range
        // The first real failure is kept, and a range error gives way to it: parts reporting
        // success, NC_ERANGE and then a read error end with the read error.
        if (s != NC_NOERR && (status == NC_NOERR || status == NC_ERANGE)) status = s;
      }
    } else if (!chunked ||
               (status = chunked->read_whole(nc.id(), v.id, dest.size(), dest.data(), threads)) == Netcdf4Chunks::kLibraryReads) {
      // Reached without a chunk reader, or when it returned kLibraryReads, which the library's own
      // status replaces here.
      status = through_library();
    }
    check(status,
          "Cannot read " + quoted(v.name) + " of the grid source " + quoted(source) +
              (as == NC_INT ? " as integers" : " as reals"),
          "the file may be damaged or hold values out of range");
  };
  auto read_ints = [&](const VarInfo& v, std::vector<int>& dest) {
    if (take_early(v, dest)) return;
    dest.resize(points);
    read_values(v, dest, NC_INT, [&] { return nc_get_var_int(nc.id(), v.id, dest.data()); });
  };
  auto read_mask = [&](const VarInfo& v, std::vector<std::uint8_t>& dest) {
    std::vector<int> values;
    read_ints(v, values);
    dest.resize(points);
    // Only the value 1 marks a point as inside; a 2 or a negative fill value becomes 0.
    for (std::size_t p = 0; p < points; ++p) dest[p] = values[p] == 1 ? 1 : 0;
  };
  auto read_floats = [&](const VarInfo& v, std::vector<float>& dest, std::size_t n) {
    // Only horizontal fields are read early, so dz with its km values goes straight to the
    // ordinary read.
    if (n == points && take_early(v, dest)) return;
    dest.resize(n);
    read_values(v, dest, NC_FLOAT, [&] { return nc_get_var_float(nc.id(), v.id, dest.data()); });
  };

  // File order matters where two variables have the same role, because each read replaces the
  // array before it.
  for (const VarInfo& v : vars) {
    switch (grid_role(v, points, km)) {
      case GridRole::none: break;
      case GridRole::dz: read_floats(v, g.dz, static_cast<std::size_t>(km)); have_dz = true; break;
      case GridRole::KMT: read_ints(v, g.KMT); have_kmt = true; break;
      case GridRole::amask: read_mask(v, g.amask); have_amask = true; break;
      case GridRole::imask: read_mask(v, g.imask); have_imask = true; break;
      case GridRole::pmask: read_mask(v, g.pmask); have_pmask = true; break;
      case GridRole::smask: read_mask(v, g.smask); have_smask = true; break;
      case GridRole::REGION_MASK:
        read_ints(v, g.REGION_MASK);
        // Replaces all four masks, including any read earlier. A single mask variable that comes
        // later in the file still overrides its own basin.
        build_basin_masks(g);
        have_amask = have_imask = have_pmask = have_smask = true;
        break;
      case GridRole::ULAT: {
        read_floats(v, g.ULAT, points);
        const float dpr = deg_per_rad();
        // Turns the degrees of the file into radians, dividing in 32 bits; TLON is kept as read.
        for (float& x : g.ULAT) x = x / dpr;
        have_ulat = true;
        break;
      }
      case GridRole::TLON: read_floats(v, g.TLON, points); have_tlon = true; break;
      case GridRole::HTN: read_floats(v, g.HTN, points); have_htn = true; break;
      case GridRole::HTE: read_floats(v, g.HTE, points); have_hte = true; break;
    }
  }
  // All values are in memory by now, so the status of closing is kept in the grid and does not
  // stop the load.
  g.close_status = nc.close();

  const std::string size2d = std::to_string(nlon) + " x " + std::to_string(nlat) + " values";
  struct Need { bool have; const char* array; std::string names; };
  // Checked in this order, so the message names the first array that is lacking. The names listed
  // must match those grid_role accepts, or the user is told to look for the wrong variable.
  for (const Need& need : {
           Need{have_kmt, "KMT", "\"kmt\" or \"KMT\" with " + size2d},
           Need{have_ulat, "ULAT", "\"lat\" or \"ULAT\" with " + size2d},
           Need{have_tlon, "TLON", "\"lon\", \"TLON\", \"tlong\" or \"TLONG\" with " + size2d},
           Need{have_htn, "HTN", "\"htn\" or \"HTN\" with " + size2d},
           Need{have_hte, "HTE", "\"hte\" or \"HTE\" with " + size2d},
           Need{have_dz, "dz", "\"dz\" with " + std::to_string(km) + " values"},
           Need{have_amask, "amask", "\"REGION_MASK\" or \"amaskm\" with " + size2d},
           Need{have_imask, "imask", "\"REGION_MASK\" or \"imaskt\" with " + size2d},
           Need{have_pmask, "pmask", "\"REGION_MASK\" or \"pmaskt\" with " + size2d},
           Need{have_smask, "smask", "\"REGION_MASK\" or \"smaskt\" with " + size2d}}) {
    if (!need.have) {
      throw Refusal("The grid source " + quoted(source) + " has no variable for " + need.array + " (" + need.names + ")",
                    "use the grid file that belongs to this input");
    }
  }
  return g;
}

}  // namespace zm
