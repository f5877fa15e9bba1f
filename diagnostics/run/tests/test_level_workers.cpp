// Worker processes that share the levels of each record: how levels and workers are counted, and
// that a worker which fails (ends on a signal, cannot open the input) ends the run with one line.
// That their sums are those of one process, to the last bit, is checked on every grid kind by
// program.output_digests_workers_*.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>
#include <utility>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "input_file.hpp"
#include "level_read.hpp"
#include "level_stream.hpp"
#include "level_workers.hpp"
#include "run_plan.hpp"

namespace {

struct Share {
  int km, workers;
  std::vector<std::pair<int, int>> expected;
};

TEST(LevelWorkers, ShareLevelsInConsecutiveRunsAsEvenAsTheyCanBe) {
  const Share cases[] = {
      {60, 1, {{1, 60}}},
      {60, 2, {{1, 30}, {31, 60}}},
      {7, 3, {{1, 3}, {4, 5}, {6, 7}}},
      {2, 5, {{1, 1}, {2, 2}}},
      {1, 0, {{1, 1}}},
  };
  for (const Share& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const zm::LevelRange& r : zm::share_levels(c.km, c.workers)) got.emplace_back(r.first, r.last);
    EXPECT_EQ(got, c.expected) << c.km << " levels, " << c.workers << " workers";
  }
}

TEST(LevelWorkers, ShareLevelsByTheirCosts) {
  struct Case {
    std::vector<double> costs;
    int workers;
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, 2, {{1, 2}, {3, 4}}},
      {{1, 1, 1, 1, 1, 1, 1}, 3, {{1, 2}, {3, 5}, {6, 7}}},
      {{10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, {{1, 1}, {2, 11}}},  // a heavy first level alone
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10}, 2, {{1, 10}, {11, 11}}},
      {{100, 1, 1}, 3, {{1, 1}, {2, 2}, {3, 3}}},  // every run keeps a level
      {{1, 1, 1}, 5, {{1, 1}, {2, 2}, {3, 3}}},    // never more runs than levels
      {{4, 3, 2, 1}, 1, {{1, 4}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const zm::LevelRange& r : zm::share_levels(c.costs, c.workers)) got.emplace_back(r.first, r.last);
    EXPECT_EQ(got, c.expected) << c.costs.size() << " levels, " << c.workers << " workers";
  }
}

TEST(LevelWorkers, LevelCostsCountPlanesAndTheOceanPointsStillWet) {
  zm::BandLookup bands;
  for (int kmt : {1, 3, 3, 9}) bands.members.push_back(zm::BandLookup::Member::of(0, kmt, 3, 0));  // 9: deeper than the levels
  const std::vector<double> costs = zm::level_costs(zm::wet_points(bands, 3), 5, 3);
  // Level 1: seven planes of 5 points and 4 wet points; levels 2 and 3: three planes, 3 wet points.
  EXPECT_EQ(costs, (std::vector<double>{7 * 5 + 2 * 4, 3 * 5 + 2 * 3, 3 * 5 + 2 * 3}));
  // Chunks of two levels inflated at ten times the cost: at levels 1 and 3, the first of each.
  const std::vector<double> chunked = zm::level_costs(zm::wet_points(bands, 3), 5, 3, {10.0, 2});
  EXPECT_EQ(chunked, (std::vector<double>{(3 * 10 * 2 + 4 * 10) * 5 + 2 * 4, 3 * 5 + 2 * 3, 3 * 10 * 1 * 5 + 2 * 3}));
}

TEST(LevelWorkers, CompressedChunksOfManyLevelsAreNotSplitBetweenWorkers) {
  // 60 levels in chunks of 20: the cuts fall between chunks, so that no chunk is inflated twice.
  zm::BandLookup bands;
  for (int p = 0; p < 1000; ++p) bands.members.push_back(zm::BandLookup::Member::of(static_cast<std::uint32_t>(p), 1 + p % 60, 60, 0));
  const std::vector<double> costs = zm::level_costs(zm::wet_points(bands, 60), 1500, 60, {10.0, 20});
  for (int workers : {2, 3, 4}) {
    const std::vector<zm::LevelRange> ranges = zm::share_levels(costs, workers, 20);
    EXPECT_EQ(ranges.size(), static_cast<std::size_t>(std::min(workers, 3))) << workers;  // one chunk each at most
    for (const zm::LevelRange& r : ranges) {
      EXPECT_EQ((r.first - 1) % 20, 0) << workers << " workers: " << r.first << " to " << r.last;
    }
    EXPECT_EQ(ranges.back().last, 60);
  }
  // Chunks of 7 levels over 20: the last chunk shorter.
  std::vector<std::pair<int, int>> got;
  for (const zm::LevelRange& r : zm::share_levels(std::vector<double>(20, 1.0), 3, 7)) got.emplace_back(r.first, r.last);
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 7}, {8, 14}, {15, 20}}));
}

TEST(LevelWorkers, ARecordTooSmallToShareKeepsOneWorker) {
  // Ocean points of all depths on a grid of nlon x nlat with 60 levels, read at `per_value`.
  const auto record = [](std::size_t nlon, std::size_t nlat, double per_value, double per_worker) {
    zm::BandLookup bands;
    for (std::size_t p = 0; p < nlon * nlat * 7 / 10; ++p) {
      bands.members.push_back(zm::BandLookup::Member::of(static_cast<std::uint32_t>(p), static_cast<int>(1 + p % 60), 60, 0));
    }
    return zm::workers_for_work(zm::level_costs(zm::wet_points(bands, 60), nlon * nlat, 60, {per_value, 1}), per_worker);
  };
  // 1 degree, fields mapped: worker processes would not pay, two to four threads do.
  EXPECT_EQ(record(320, 384, 0.25, zm::kWorkPerProcess), 1);
  EXPECT_GE(record(320, 384, 0.25, zm::kWorkPerThread), 2);
  EXPECT_LE(record(320, 384, 0.25, zm::kWorkPerThread), 4);
  EXPECT_EQ(record(100, 116, 0.25, zm::kWorkPerThread), 1);  // the test's sample
  EXPECT_GE(record(320, 384, 10.0, zm::kWorkPerProcess), 8);  // the same read through the library
  EXPECT_GE(record(900, 1200, 0.25, zm::kWorkPerProcess), 4);
  EXPECT_EQ(zm::workers_for_work({}), 1);
}

TEST(RunPlan, WorkersFromTheOptionThenTheEnvironmentThenTheProcessors) {
  const char* saved = std::getenv("ZONAL_MEAN_WORKERS");
  const std::string saved_value = saved != nullptr ? saved : "";
  struct Asked {
    int option;
    const char* environment;  // null: unset
    int expected;
  };
  for (const Asked& c : {Asked{3, "5", 3}, Asked{0, "5", 5}, Asked{0, nullptr, 0}, Asked{0, "none", 0}, Asked{0, "-2", 0},
                         Asked{0, "0", 0}}) {
    if (c.environment != nullptr) {
      setenv("ZONAL_MEAN_WORKERS", c.environment, 1);
    } else {
      unsetenv("ZONAL_MEAN_WORKERS");
    }
    EXPECT_EQ(zm::workers_asked(c.option), c.expected) << c.option << ", " << (c.environment ? c.environment : "unset");
  }
  if (saved != nullptr) {
    setenv("ZONAL_MEAN_WORKERS", saved_value.c_str(), 1);
  } else {
    unsetenv("ZONAL_MEAN_WORKERS");
  }

  // A 900 x 1200 grid with 60 levels, every point ocean: work enough for many workers.
  const auto input = [](zm::PlanInput::Reading reading, int asked, int processors) {
    zm::PlanInput p;
    p.points = 900 * 1200;
    p.km = 60;
    p.ntime = 2;
    p.reading = reading;
    p.workers_asked = asked;
    p.processors = processors;
    return p;
  };
  using Reading = zm::PlanInput::Reading;
  struct Case {
    Reading reading;
    int asked, processors, expected;
  };
  for (const Case& c : {Case{Reading::mapped, 3, 8, 3}, Case{Reading::mapped, 0, 8, 8}, Case{Reading::library, 0, 6, 6},
                        Case{Reading::copied, 0, 7, 4},  // each worker keeps two processors busy
                        Case{Reading::mapped, 80, 2, 60}}) {  // never more than the levels
    const zm::RunPlan plan = zm::plan_run(input(c.reading, c.asked, c.processors));
    EXPECT_EQ(plan.workers, c.expected) << c.asked << " asked, " << c.processors << " processors";
    EXPECT_EQ(static_cast<int>(plan.ranges.size()), plan.workers);
    EXPECT_EQ(plan.kind, c.reading == Reading::mapped ? zm::WorkerKind::thread : zm::WorkerKind::process);
  }
  // A record with too little work keeps one worker unless more were asked for; the set-up still
  // takes the processors. A 1-degree record is enough for a few threads.
  zm::PlanInput small = input(Reading::mapped, 0, 8);
  small.points = 320 * 384;
  EXPECT_GE(zm::plan_run(small).workers, 2);
  EXPECT_LT(zm::plan_run(small).workers, 8);
  small.points = 100 * 116;
  EXPECT_EQ(zm::plan_run(small).workers, 1);
  EXPECT_EQ(zm::plan_run(small).setup_threads, 8);
  small.workers_asked = 4;
  EXPECT_EQ(zm::plan_run(small).workers, 4);
  // No records, or the plain path: one.
  zm::PlanInput none = input(Reading::mapped, 4, 8);
  none.ntime = 0;
  EXPECT_EQ(zm::plan_run(none).workers, 1);
  none.ntime = 2;
  none.plain = true;
  EXPECT_EQ(zm::plan_run(none).workers, 1);
}

TEST(RunPlan, FewerWorkersWhenMoreWouldNotFitAndARefusalWhenOneWouldNot) {
  zm::PlanInput p;
  p.points = 900 * 1200;
  p.km = 60;
  p.ntime = 1;
  p.reading = zm::PlanInput::Reading::library;
  p.level_cache_bytes = 200u << 20;  // each process keeps its inflated chunks
  p.workers_asked = 4;
  const zm::RunPlan four = zm::plan_run(p);
  ASSERT_EQ(four.workers, 4);
  p.workers_asked = 1;
  const zm::RunPlan one = zm::plan_run(p);
  EXPECT_GT(four.peak_bytes, one.peak_bytes + 3 * p.level_cache_bytes);
  // Room for two workers and a little more.
  p.workers_asked = 4;
  p.memory_limit = (one.peak_bytes + four.peak_bytes) / 2;
  const zm::RunPlan fewer = zm::plan_run(p);
  EXPECT_TRUE(fewer.fits);
  EXPECT_EQ(fewer.workers, 2);
  EXPECT_LE(fewer.peak_bytes, p.memory_limit);
  p.memory_limit = one.peak_bytes - 1;
  EXPECT_FALSE(zm::plan_run(p).fits);
  // Sizes whose products pass 2^64 never fit.
  p.points = std::uint64_t{1} << 62;
  p.memory_limit = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(zm::plan_run(p).fits);
}

// An input of `ntime` records and 4 levels, opened as the run opens it.
zm::InputFile open_small_input(const std::string& path, int ntime) {
  fixture::History h;
  h.nlon = 16;
  h.nlat = 12;
  h.km = 4;
  h.ntime = ntime;
  h.value = [](const std::string&, int itime, int k, int i, int j) {
    return static_cast<float>(itime * 1000 + k * 100 + i + j);
  };
  h.complete();
  fixture::write_history(path, h);
  zm::InputFile in = zm::open_input_file(path);
  zm::read_time_axis(in);
  zm::lookup_field_variables(in);
  return in;
}

// No ocean point in any band: the workers still read every level and send every sum.
zm::BandLookup empty_bands(std::size_t points) {
  zm::BandLookup b;
  b.band.assign(points, 0);
  b.basins.assign(points, 0);
  return b;
}

std::string refusal_of_gathering(zm::LevelWorkers& workers, int ntime, int km) {
  zm::ZonalResults r(km);
  std::string line;
  try {
    for (int itime = 1; itime <= ntime; ++itime) workers.gather(itime, r);
    workers.finish();
  } catch (const zm::Refusal& refusal) {
    line = refusal.what();
  }
  return line;
}

TEST(LevelWorkers, AWorkerEndedBySignalEndsTheRunWithOneLine) {
  fixture::ScratchDir dir;
  // More records than the pipe holds, so the worker cannot have sent them all before it dies.
  const int ntime = 40;
  zm::InputFile in = open_small_input("h.nc", ntime);
  const zm::BandLookup bands = empty_bands(in.points());
  const std::vector<float> area(in.points(), 1.0f);
  zm::LevelWorkers workers(in, bands, area, zm::GridRules::for_rows(in.nlat), zm::share_levels(in.km, 2));
  ASSERT_EQ(workers.pids().size(), 1u);
  ASSERT_EQ(::kill(workers.pids()[0], SIGKILL), 0);
  const std::string line = refusal_of_gathering(workers, ntime, in.km);
  EXPECT_NE(line.find("The worker process reading levels 3 to 4 of \"h.nc\" was ended by signal 9"), std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with(". Stop.")) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(LevelWorkers, AWorkersRefusalIsTheRunsLine) {
  fixture::ScratchDir dir;
  zm::InputFile in = open_small_input("h.nc", 2);
  const zm::BandLookup bands = empty_bands(in.points());
  const std::vector<float> area(in.points(), 1.0f);
  // Deleted: the worker opens it again all the same (the very file the program opened, not its
  // name), and refuses it after its first record, as the program would.
  ASSERT_EQ(::unlink("h.nc"), 0);
  zm::LevelWorkers workers(in, bands, area, zm::GridRules::for_rows(in.nlat), zm::share_levels(in.km, 3));
  const std::string line = refusal_of_gathering(workers, 2, in.km);
  EXPECT_TRUE(line.starts_with("The input file \"h.nc\" changed while it was read (it was deleted or replaced by "
                               "another file)"))
      << line;
}

TEST(LevelWorkers, EveryWorkerEndsWellAfterTheLastRecord) {
  fixture::ScratchDir dir;
  zm::InputFile in = open_small_input("h.nc", 3);
  const zm::BandLookup bands = empty_bands(in.points());
  const std::vector<float> area(in.points(), 1.0f);
  zm::LevelWorkers workers(in, bands, area, zm::GridRules::for_rows(in.nlat), zm::share_levels(in.km, 4));
  EXPECT_EQ(workers.pids().size(), 3u);
  EXPECT_EQ(refusal_of_gathering(workers, 3, in.km), "");
}

// Summers that share the records' mappings read the values of their own levels, each record
// mapped once for all of them; a record is let go once every summer has taken it (and unmapped
// with the last view), and a summer that never comes keeps it held, not lost.
TEST(LevelWorkers, SummersShareOneMappingOfEachRecord) {
  fixture::ScratchDir dir;
  zm::InputFile in = open_small_input("h.nc", 3);
  ASSERT_TRUE(in.map_level_fields);
  const auto stored = [](const zm::LevelFields& f, zm::Field field, std::size_t p) {
    return std::bit_cast<float>(__builtin_bswap32(f.mapped[field].values()[p]));
  };
  std::weak_ptr<const zm::RecordMapping> first_record;
  {
    zm::SharedRecords records(in, 2);
    zm::LevelStream upper(in, {1, 2}, &records), lower(in, {3, 4}, &records);
    for (int itime = 1; itime <= 3; ++itime) {
      for (auto [stream, k] : {std::pair{&upper, 1}, {&upper, 2}, {&lower, 3}, {&lower, 4}}) {
        zm::LevelRead read;
        const zm::LevelFields& f = stream->next(itime, k, read);
        ASSERT_FALSE(read.failed()) << itime << " " << k;
        ASSERT_TRUE(f.level_mapped());
        for (std::size_t p : {std::size_t{0}, std::size_t{17}, in.points() - 1}) {
          const float expected = static_cast<float>(itime * 1000 + k * 100 + (p % 16 + 1) + (p / 16 + 1));
          EXPECT_EQ(stored(f, zm::Field::TEMP, p), expected) << itime << " " << k << " " << p;
          EXPECT_EQ(stored(f, zm::Field::PD, p), expected) << itime << " " << k << " " << p;
        }
        if (itime == 1 && k == 1) first_record = f.mapping;
        if (itime == 1 && k == 3) {
          EXPECT_EQ(f.mapping, first_record.lock());  // the same mapping
        }
      }
    }
    EXPECT_TRUE(first_record.expired());  // both took record 1, and hold record 3 now
    zm::LevelRead failed;
    // A third summer never came for record 3: held for it, and given to it as it is.
    zm::SharedRecords held(in, 2);
    const auto once = held.take(3, failed);
    EXPECT_EQ(held.take(3, failed), once);
    EXPECT_NE(held.take(3, failed), once);  // taken by both before: mapped again
  }
}

// Threads (inputs whose level fields are mapped): they end well after the last record, and a run
// that stops early (a refusal, or the end of the program) stops them without waiting for them to
// read every record.
TEST(LevelWorkers, WorkerThreadsEndWellOrStopWithTheRun) {
  fixture::ScratchDir dir;
  zm::InputFile in = open_small_input("h.nc", 40);
  ASSERT_TRUE(in.map_level_fields);
  const zm::BandLookup bands = empty_bands(in.points());
  const std::vector<float> area(in.points(), 1.0f);
  {
    zm::LevelWorkers workers(in, bands, area, zm::GridRules::for_rows(in.nlat), zm::share_levels(in.km, 4),
                             zm::WorkerKind::thread);
    EXPECT_TRUE(workers.pids().empty());
    EXPECT_EQ(refusal_of_gathering(workers, 40, in.km), "");
  }
  // One record taken, then the run ends while the thread waits to send the next ones.
  zm::LevelWorkers stopped(in, bands, area, zm::GridRules::for_rows(in.nlat), zm::share_levels(in.km, 2),
                           zm::WorkerKind::thread);
  zm::ZonalResults r(in.km);
  stopped.gather(1, r);
}

}  // namespace
