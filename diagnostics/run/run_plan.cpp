#include "run_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "level_read.hpp"
#include "machine_limits.hpp"

namespace zm {

namespace {

constexpr std::uint64_t kTooMuch = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMiB = 1024 * 1024;

// Each size may be up to 2^31 - 1, so products can pass 2^64: a sum or product that does not fit
// stays at the largest value, which no machine has.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kTooMuch : r;
}

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kTooMuch : r;
}

// What a run takes, measured as the proportional set size summed over the program and its
// workers (shared pages once), on 1-degree to 900 x 1200 inputs, classic and deflated, with no
// other program sharing the libraries' pages:
// - a process of the program with next to nothing to read: its code, the netCDF, HDF5 and C
//   libraries (about 12 MiB of their pages), their state and buffers, the output's buffers;
constexpr std::uint64_t kProcessBytes = 20 * kMiB;
// - each worker thread beyond the program's own: its stack and heap arena as far as they are
//   touched, and its read-ahead thread's;
constexpr std::uint64_t kThreadBytes = 2 * kMiB;
// - each worker process: the libraries' state of its own handle of the input, the pages of the
//   heap it writes after the fork, its read-ahead thread;
constexpr std::uint64_t kWorkerProcessBytes = 6 * kMiB;
// - each process that reads chunks of a netCDF-4 file: the HDF5 library's caches and buffers of
//   the file;
constexpr std::uint64_t kChunkReaderBytes = 8 * kMiB;
// Per grid point, the program's arrays: the grid record and the derived quantities at their
// most (KMT, the basin masks, the corner latitudes, longitudes, cell edges, cell-centre
// latitudes and areas), kept by the allocator once freed;
constexpr std::uint64_t kGridBytesPerPoint = 32;
// with the library's caches of the six grid variables of a source in chunks, until it is closed;
constexpr std::uint64_t kGridCacheBytesPerPoint = 24;
// what stays once the band lookup is built: KMT, the cell areas, each point's band and basins;
constexpr std::uint64_t kLookupBytesPerPoint = 11;
// and per ocean point, the lookup's member and each summer's list of points still wet.
constexpr std::uint64_t kMemberBytes = 8;
// One plane of a level field, and of all four surface fields.
constexpr std::uint64_t kPlaneBytes = 4;
constexpr std::uint64_t kSurfaceBytes = 4 * kPlaneBytes;
// A summer's read-ahead holds its levels in slots: four when the level fields are mapped (two
// summed together while two are mapped), else two. Mapped, only the pages of the two levels being
// summed are in (a level's pages come as the sums first touch them, and are given back when the
// next level is mapped in its slot); at the turn of a record the program's own holds a third
// level's worth.
constexpr std::uint64_t kMappedSlots = 4, kMappedSlotsTouched = 2, kReadSlots = 2;
// A summer's level fields are mapped once a record: a huge page of the page cache that a level
// shares with the next is mapped whole, and stays until that level's pages are given back (one
// for each level field).
constexpr std::uint64_t kMappedHugePages = 3 * 2 * kMiB;
// The results of one record, per level and per record, for each region and band: 4 arrays at
// each level (and, once, the output's transposition buffer), 3 at the surface, and with the
// integrals 4 arrays of doubles; with the counts, one array of each level kept for the output.
constexpr std::uint64_t kResultArraysPerLevel = 4, kResultArraysPerRecord = 3, kIntegralArrays = 4;
constexpr std::uint64_t kFloatBytes = 4, kDoubleBytes = 8;

// More levels than any model has are summed by the program alone.
constexpr int kMostLevelsShared = 1 << 20;

// The slots of a summer's read-ahead that ever hold level 1 (and so the surface fields): levels
// go to the slots in turn, level 1 of record t to slot ((t - 1) * levels) mod slots.
std::uint64_t slots_with_the_surface(const LevelRange& r, int ntime, std::uint64_t slots) {
  if (r.first != 1) return 0;
  const std::uint64_t levels = static_cast<std::uint64_t>(std::max(r.last - r.first + 1, 1));
  std::vector<bool> holds(slots, false);
  for (std::uint64_t t = 0; t < std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(ntime, 0)), slots); ++t) {
    holds[(t * levels) % slots] = true;
  }
  return static_cast<std::uint64_t>(std::count(holds.begin(), holds.end(), true));
}

// The memory of a run with these runs of levels.
struct Memory {
  std::uint64_t peak = 0, heap = 0;
};

// The results of one record for the run's regions and bands, and the counts kept for the output.
struct ResultBytes {
  std::uint64_t results = 0, counts = 0;
};

ResultBytes result_bytes(const PlanInput& in) {
  const std::uint64_t km = static_cast<std::uint64_t>(std::max(in.km, 0));
  const std::uint64_t regions = static_cast<std::uint64_t>(std::max(in.result_regions, 1));
  const std::uint64_t bands = static_cast<std::uint64_t>(std::max(in.result_bands, 1));
  const std::uint64_t per_level = mul(add(mul(kResultArraysPerLevel, regions), 1), mul(bands, kFloatBytes));
  std::uint64_t per_record = mul(mul(kResultArraysPerRecord, regions), mul(bands, kFloatBytes));
  if (in.integrals) per_record = add(per_record, mul(mul(kIntegralArrays, regions), mul(bands, kDoubleBytes)));
  ResultBytes r;
  r.results = add(mul(km, per_level), per_record);
  r.counts = in.counts ? mul(mul(km, regions), mul(bands, kFloatBytes)) : 0;
  return r;
}

Memory memory_of(const PlanInput& in, const std::vector<LevelRange>& ranges) {
  const std::uint64_t P = in.points;
  const std::uint64_t O = in.wet.empty() ? P : std::min<std::uint64_t>(in.wet.front(), P);
  const auto [results, counts] = result_bytes(in);
  const bool mapped = in.reading == PlanInput::Reading::mapped && !in.plain;
  const std::uint64_t raw = mul(P, in.packed_value_bytes);

  // One summer's arrays (its list of wet points, its read-ahead's slots, its results) and the
  // pages it maps and the caches it keeps.
  struct Summer {
    std::uint64_t arrays = 0, pages = 0, caches = 0;
  };
  const auto summer = [&](const LevelRange& r) {
    Summer s;
    s.arrays = add(mul(O, kMemberBytes), results);
    s.caches = add(in.level_cache_bytes, in.chunked ? kChunkReaderBytes : 0);
    if (r.first == 1) s.caches = add(s.caches, in.surface_cache_bytes);
    if (mapped) {
      s.pages = add(mul(mul(P, kPlaneBytes * 3), kMappedSlotsTouched + (r.first == 1 ? 1 : 0)), kMappedHugePages);
      if (r.first == 1) {
        if (in.surface_mapped) {
          s.pages = add(s.pages, mul(P, kSurfaceBytes));
        } else {
          s.arrays = add(s.arrays, mul(mul(P, kSurfaceBytes), slots_with_the_surface(r, in.ntime, kMappedSlots)));
        }
      }
    } else {
      s.arrays = add(s.arrays, add(mul(mul(P, kPlaneBytes * 3), kReadSlots), raw));
      s.arrays = add(s.arrays, mul(mul(P, kSurfaceBytes), slots_with_the_surface(r, in.ntime, kReadSlots)));
    }
    return s;
  };

  Memory mem;
  // The program's own arrays once the band lookup is built, its time axis.
  std::uint64_t program = add(add(mul(P, kLookupBytesPerPoint), mul(O, kMemberBytes)),
                              add(add(results, counts), mul(static_cast<std::uint64_t>(std::max(in.ntime, 0)), 4)));
  std::uint64_t outside = 0;  // mapped pages, caches, the workers' own
  if (in.plain) {
    // Every level read whole into seven arrays and weighted into six.
    program = add(program, add(mul(P, 7 * kPlaneBytes + 6 * kPlaneBytes), raw));
    outside = add(in.level_cache_bytes, in.surface_cache_bytes);
  } else {
    for (std::size_t w = 0; w < ranges.size(); ++w) {
      const Summer s = summer(ranges[w]);
      if (w == 0 || mapped) {
        program = add(program, s.arrays);  // the program's own, and its threads'
        outside = add(outside, add(s.pages, s.caches));
        if (w > 0) outside = add(outside, kThreadBytes);
      } else {
        outside = add(outside, add(add(s.arrays, s.caches), kWorkerProcessBytes));
      }
    }
  }
  // The allocator keeps what the grid's set-up freed. Where the level fields are mapped, the
  // arrays after it find that memory again; where they are read, their slots, and the library's
  // own allocations between them, fragment it, and it counts beside them.
  const std::uint64_t grid = mul(P, add(kGridBytesPerPoint + (in.grid_in_chunks ? kGridCacheBytesPerPoint : 0),
                                        static_cast<std::uint64_t>(std::max(in.region_masks, 0))));
  mem.heap = mapped ? std::max(grid, program) : add(grid, program);
  mem.peak = add(add(kProcessBytes, mem.heap), outside);
  return mem;
}

// The sets of a level's planes that `threads` threads sharing chunks hold.
int plane_sets(int threads) { return threads > 1 ? 2 : 1; }

// The memory of a run whose level fields' chunks `threads` threads share: one stack of every
// field's chunks inflated, a buffer of a stored chunk for each thread, one list of wet points and
// the planes of one level (two with more than one thread, the next level copied while one is
// summed), the surface planes too.
Memory memory_shared(const PlanInput& in, int threads) {
  const std::uint64_t P = in.points;
  const std::uint64_t O = in.wet.empty() ? P : std::min<std::uint64_t>(in.wet.front(), P);
  const auto [results, counts] = result_bytes(in);
  const std::uint64_t n = static_cast<std::uint64_t>(std::max(threads, 1));
  const std::uint64_t sets = static_cast<std::uint64_t>(plane_sets(threads));
  std::uint64_t program = add(add(mul(P, kLookupBytesPerPoint), mul(O, kMemberBytes)),
                              add(add(results, counts), mul(static_cast<std::uint64_t>(std::max(in.ntime, 0)), 4)));
  program = add(program, add(mul(O, kMemberBytes), mul(sets, mul(P, 3 * kPlaneBytes))));
  program = add(program, add(mul(P, kSurfaceBytes), mul(P, in.packed_value_bytes)));
  program = add(program, add(in.stack_bytes, mul(n, in.stored_chunk_bytes)));
  const std::uint64_t outside = add(add(add(in.level_cache_bytes, in.surface_cache_bytes), kChunkReaderBytes),
                                    mul(n - 1, kThreadBytes));
  const std::uint64_t grid = mul(P, add(kGridBytesPerPoint + (in.grid_in_chunks ? kGridCacheBytesPerPoint : 0),
                                        static_cast<std::uint64_t>(std::max(in.region_masks, 0))));
  Memory mem;
  mem.heap = add(grid, program);
  mem.peak = add(add(kProcessBytes, mem.heap), outside);
  return mem;
}

// Every stack's levels in `summers` runs (fewer in a stack of fewer levels), in level order.
std::vector<LevelRange> share_stacks(const std::vector<double>& costs, int stack, int summers) {
  std::vector<LevelRange> ranges;
  const int km = static_cast<int>(costs.size());
  for (int first = 1; first <= km; first += stack) {
    const int last = std::min(km, first + stack - 1);
    const std::vector<double> part(costs.begin() + (first - 1), costs.begin() + last);
    for (LevelRange r : share_levels(part, summers)) ranges.push_back({r.first + first - 1, r.last + first - 1});
  }
  return ranges;
}

int positive_number(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n <= 0 || n > 4096) return 0;
  return static_cast<int>(n);
}

}  // namespace

int workers_asked(int option) { return option > 0 ? option : positive_number(std::getenv("ZONAL_MEAN_WORKERS")); }

std::vector<LevelRange> share_levels(int km, int workers) {
  std::vector<LevelRange> ranges;
  const int n = std::clamp(workers, 1, std::max(km, 1));
  for (int w = 0, first = 1; w < n; ++w) {
    const int count = km / n + (w < km % n ? 1 : 0);
    ranges.push_back({first, first + count - 1});
    first += count;
  }
  return ranges;
}

std::vector<LevelRange> share_levels(const std::vector<double>& costs, int workers, int step) {
  const int km = static_cast<int>(costs.size());
  step = std::max(step, 1);
  // Units of `step` levels (the last one shorter), shared as the levels would be.
  const int units = (km + step - 1) / step;
  std::vector<double> unit(static_cast<std::size_t>(units), 0.0);
  for (int k = 1; k <= km; ++k) unit[static_cast<std::size_t>((k - 1) / step)] += costs[static_cast<std::size_t>(k - 1)];
  const int n = std::clamp(workers, 1, std::max(units, 1));
  double total = 0.0;
  for (double c : unit) total += c;
  std::vector<LevelRange> ranges;
  int first = 0;        // the first unit of the run, from 0
  double before = 0.0;  // the cost of the units before it
  for (int w = 1; w < n; ++w) {
    const double target = total * w / n;
    // The last unit of this run: at least `first`, and leaving one unit for each run after it.
    int last = first;
    double upto = before + unit[static_cast<std::size_t>(first)];
    while (last < units - 1 - (n - w) && upto + unit[static_cast<std::size_t>(last + 1)] / 2.0 <= target) {
      ++last;
      upto += unit[static_cast<std::size_t>(last)];
    }
    ranges.push_back({first * step + 1, (last + 1) * step});
    before = upto;
    first = last + 1;
  }
  ranges.push_back({first * step + 1, km});
  return ranges;
}

std::vector<double> level_costs(const std::vector<std::uint64_t>& wet, std::uint64_t points, int km, ReadCost read) {
  // Summing an ocean point costs about as much as reading two values (measured at 1 degree).
  constexpr double kSumPerPoint = 2.0;
  std::vector<double> costs(static_cast<std::size_t>(std::max(km, 0)));
  for (int k = 1; k <= km; ++k) {
    const std::uint64_t ocean = wet.empty() ? points : wet[static_cast<std::size_t>(k - 1)];
    // The level planes: read one by one, or inflated a chunk's levels at a time at the first
    // level of each chunk and then copied from the cache.
    double planes = 3.0 * read.per_value;
    if (read.chunk_levels > 1) {
      const int in_chunk = std::min(read.chunk_levels, km - k + 1);
      planes = (k - 1) % read.chunk_levels == 0 ? 3.0 * read.per_value * in_chunk : 3.0;
    }
    if (k == 1) planes += 4.0 * read.per_value;
    costs[static_cast<std::size_t>(k - 1)] =
        planes * static_cast<double>(points) + kSumPerPoint * static_cast<double>(ocean);
  }
  return costs;
}

int workers_for_work(const std::vector<double>& costs, double per_worker) {
  double total = 0.0;
  for (double c : costs) total += c;
  return static_cast<int>(std::clamp(std::floor(total / per_worker), 1.0, 4096.0));
}

std::vector<std::uint64_t> wet_points(const BandLookup& bands, int km) {
  std::vector<std::uint64_t> deepest(static_cast<std::size_t>(std::max(km, 0)) + 1, 0);  // columns that end at k
  for (const BandLookup::Member& m : bands.members) deepest[static_cast<std::size_t>(std::min(static_cast<int>(m.kmt), km))] += 1;
  std::vector<std::uint64_t> wet(static_cast<std::size_t>(std::max(km, 0)));
  std::uint64_t left = bands.members.size();  // ocean points with KMT >= k
  for (int k = 1; k <= km; ++k) {
    left -= deepest[static_cast<std::size_t>(k - 1)];
    wet[static_cast<std::size_t>(k - 1)] = left;
  }
  return wet;
}

RunPlan plan_run(const PlanInput& in) {
  RunPlan plan;
  plan.kind = in.reading == PlanInput::Reading::mapped ? WorkerKind::thread : WorkerKind::process;
  // Reading is the bound when the library reads the level fields; a mapped field costs little
  // more than its sums to read.
  const ReadCost read{in.reading == PlanInput::Reading::library ? 10.0 : in.reading == PlanInput::Reading::mapped ? 0.25 : 1.0,
                      std::max(in.chunk_levels, 1)};
  // The run on its own first: sizes beyond any machine (a damaged header) are refused before
  // anything in proportion to them is planned.
  plan.ranges = {LevelRange{1, in.km}};
  Memory mem = memory_of(in, plan.ranges);
  plan.peak_bytes = mem.peak;
  plan.heap_bytes = mem.heap;
  plan.fits = mem.peak <= in.memory_limit && mem.peak <= static_cast<std::uint64_t>(PTRDIFF_MAX);
  if (!plan.fits || in.km > kMostLevelsShared) return plan;
  plan.costs = level_costs(in.wet, in.points, in.km, read);
  if (in.chunks_shared && !in.plain) {
    // Threads that share the chunks: as many as asked for, or one per processor, fewer while
    // their memory would not fit, or while the record has too little work to share (unless they
    // were asked for).
    plan.kind = WorkerKind::chunk_threads;
    int n = in.workers_asked > 0 ? in.workers_asked : std::max(in.processors, 1);
    if (in.workers_asked <= 0) n = std::min(n, workers_for_work(plan.costs));
    n = std::clamp(n, 1, 4096);
    for (;; --n) {
      mem = memory_shared(in, n);
      if (mem.peak <= in.memory_limit || n <= 1) break;
    }
    plan.workers = n;
    plan.setup_threads = n;
    // Every thread sums each level, a range of its bands: one run of each stack's levels.
    plan.ranges = share_stacks(level_costs(in.wet, in.points, in.km), std::max(in.chunk_levels, 1), 1);
    plan.peak_bytes = mem.peak;
    plan.heap_bytes = mem.heap;
    plan.fits = mem.peak <= in.memory_limit && mem.peak <= static_cast<std::uint64_t>(PTRDIFF_MAX);
    plan.descriptors = descriptors_needed(1);
    plan.descriptors_fit = plan.descriptors <= in.descriptor_limit;
    return plan;
  }
  int n = 1;
  if (!in.plain && in.ntime > 0 && in.km > 0) {
    // Each worker keeps one processor busy, unless its read-ahead thread copies the level fields
    // out of a classic file while it sums (fields it cannot map): then it keeps two.
    const int processors = std::max(in.processors, 1);
    n = in.workers_asked > 0 ? in.workers_asked
        : in.reading == PlanInput::Reading::copied ? (processors + 1) / 2
                                                   : processors;
    n = std::clamp(n, 1, in.km);
  }
  // Fewer workers when the memory of more would not fit, or the files they hold open (unless
  // they were asked for); as many threads share the set-up. A record with too little work to
  // share keeps fewer workers, unless they were asked for.
  if (in.workers_asked <= 0) {
    while (n > 1 && descriptors_needed(n) > in.descriptor_limit) --n;
  }
  for (;; --n) {
    plan.ranges = share_levels(plan.costs, n, read.chunk_levels);
    mem = memory_of(in, plan.ranges);
    if (mem.peak <= in.memory_limit || n <= 1) break;
  }
  plan.setup_threads = n;
  const double per_worker = plan.kind == WorkerKind::thread ? kWorkPerThread : kWorkPerProcess;
  if (in.workers_asked <= 0 && !in.plain && workers_for_work(plan.costs, per_worker) < n) {
    plan.ranges = share_levels(plan.costs, workers_for_work(plan.costs, per_worker), read.chunk_levels);
    mem = memory_of(in, plan.ranges);
  }
  plan.workers = static_cast<int>(plan.ranges.size());
  plan.peak_bytes = mem.peak;
  plan.heap_bytes = mem.heap;
  plan.fits = mem.peak <= in.memory_limit && mem.peak <= static_cast<std::uint64_t>(PTRDIFF_MAX);
  plan.descriptors = descriptors_needed(plan.workers);
  plan.descriptors_fit = plan.descriptors <= in.descriptor_limit;
  return plan;
}

std::uint64_t descriptors_needed(int workers) { return 12 + 2 * static_cast<std::uint64_t>(std::max(workers, 1)); }

void refuse_without_descriptors(const std::string& input_name) {
  const std::uint64_t limit = descriptors_the_run_may_use(), need = descriptors_needed(1);
  if (limit >= need) return;
  throw Refusal("Too few open files allowed to run " + quoted(input_name) + ": the limit is " + std::to_string(limit) +
                    " and a run needs " + std::to_string(need),
                "raise it (ulimit -n " + std::to_string(need) + " or more)");
}

PlanInput plan_input(const InputFile& in, int workers) {
  PlanInput p;
  p.points = mul(static_cast<std::uint64_t>(in.nlon), static_cast<std::uint64_t>(in.nlat));
  p.km = in.km;
  p.ntime = in.ntime;
  const FieldSource& temp = in.fields[Field::TEMP];
  p.reading = in.map_level_fields ? PlanInput::Reading::mapped
              : temp.present() && temp.path == FieldSource::Path::classic ? PlanInput::Reading::copied
                                                                          : PlanInput::Reading::library;
  p.surface_mapped = in.map_surface_fields;
  for (const FieldSource& s : in.fields) {
    if (s.present() && s.packing.packed) p.packed_value_bytes = std::max<std::uint64_t>(p.packed_value_bytes, s.packing.stored_size());
  }
  p.chunks_shared = shared_chunk_levels(in) > 0;
  for (const ChunkCache& c : in.chunk_caches) {
    p.chunk_levels = std::max(p.chunk_levels, c.levels);
    bool level = false;
    for (Field f : kLevelFields) level = level || in.varid(f) == c.varid;
    std::uint64_t& bytes = level ? p.level_cache_bytes : p.surface_cache_bytes;
    bytes = add(bytes, add(c.bytes, in.chunks && !p.chunks_shared ? in.chunks->kept_bytes(c.varid) : 0));
  }
  if (in.chunks && !p.chunks_shared) p.level_cache_bytes = add(p.level_cache_bytes, in.chunks->buffer_bytes());
  if (p.chunks_shared) {
    p.stack_bytes = in.chunks->stack_bytes();
    p.stored_chunk_bytes = in.chunks->largest_stored_bytes();
  }
  p.chunked = in.chunks.has_value() || !in.chunk_caches.empty();
  // A grid inside the input is read as the input is; a grid file, until it is found, as the
  // most costly.
  p.grid_in_chunks = !(in.km == 60 && in.classic);
  p.workers_asked = workers;
  p.processors = processors_available();
  p.memory_limit = memory_the_run_may_use();
  p.descriptor_limit = descriptors_the_run_may_use();
  return p;
}

void refuse_unless_it_fits(const InputFile& in, const RunPlan& plan, std::uint64_t memory_limit,
                           std::uint64_t descriptor_limit) {
  if (plan.fits && !plan.descriptors_fit) {
    throw Refusal("Too few open files allowed to run " + quoted(in.name) + " with " + std::to_string(plan.workers) +
                      " workers: the limit is " + std::to_string(descriptor_limit) + " and the run needs " +
                      std::to_string(plan.descriptors),
                  "raise it (ulimit -n " + std::to_string(plan.descriptors) + " or more) or ask for fewer workers (-j)");
  }
  if (plan.fits) return;
  const double mib = static_cast<double>(kMiB);
  char buf[256];
  if (plan.peak_bytes == kTooMuch) {
    std::snprintf(buf, sizeof buf, "more than 16 EiB");
  } else {
    std::snprintf(buf, sizeof buf, "about %.0f MiB", static_cast<double>(plan.peak_bytes) / mib);
  }
  const std::string need_text = buf;
  std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(memory_limit) / mib);
  throw Refusal("The input file " + quoted(in.name) + " has " + std::to_string(in.nlon) + " x " +
                    std::to_string(in.nlat) + " points" + (in.ntime > 0 ? ", " : " and ") + std::to_string(in.km) +
                    " levels" + (in.ntime > 0 ? " and " + std::to_string(in.ntime) + " time records" : std::string()) +
                    ", whose arrays need " + need_text + " but the run may use " + buf,
                "check the file's dimensions, or raise the memory limit (ulimit -v, the batch job's memory) or run on a larger machine");
}

}  // namespace zm
