// Many threads evaluating several equation-of-state objects, and the SI functions, at once:
// every result must be, bit for bit, the one a single thread gets. Run by `make test` and,
// under ThreadSanitizer, by `make test-tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "state_velk_mod.h"
#include "state_velk_mod.hpp"

namespace svm = state_velk_mod;
using svm::r4;
using svm::r8;

namespace {

constexpr int kNx = 37, kNy = 11;  // a small level, odd sizes
constexpr std::size_t kPoints = static_cast<std::size_t>(kNx) * kNy;
constexpr int kThreads = 8;
constexpr int kRounds = 2000;

struct level {
  std::vector<r4> temp, salt;
  std::vector<svm::log_kind> mask;
};

// Deterministic fields spanning the limits, with land points.
level make_level(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> t(-3.0f, 35.0f), s(0.0f, 0.045f);
  level l;
  for (std::size_t n = 0; n < kPoints; ++n) {
    const bool land = gen() % 5 == 0;
    l.temp.push_back(land ? 1.0e30f : t(gen));
    l.salt.push_back(land ? 1.0e30f : s(gen));
    l.mask.push_back(land ? 0 : 1);
  }
  return l;
}

struct result {
  std::vector<r8> rho, full, dt, ds;
  bool operator==(const result &o) const {
    const auto same = [](const std::vector<r8> &a, const std::vector<r8> &b) {
      return std::memcmp(a.data(), b.data(), a.size() * sizeof(r8)) == 0;
    };
    return same(rho, o.rho) && same(full, o.full) && same(dt, o.dt) && same(ds, o.ds);
  }
};

// One job: an object (C or C++ interface), a level of fields and a level kk.
struct job {
  int object;
  int fields;
  int kk;
};

}  // namespace

TEST(Threads, ManyThreadsOnSeveralObjectsGiveTheSingleThreadedBits) {
  const std::vector<r4> zt{0.0f, 1000.0f, 25000.0f, 100000.0f, 300000.0f, 550000.0f};
  const int levels = static_cast<int>(zt.size());
  const char *choices[] = {"jmcd", "mwjf", "line"};
  std::vector<svm::equation_of_state> objects;
  std::vector<state_velk_eos *> c_objects;
  for (const char *c : choices) {
    objects.emplace_back(c, zt);
    state_velk_eos *e = nullptr;
    ASSERT_EQ(state_velk_create(c, zt.data(), levels, &e), STATE_VELK_OK);
    c_objects.push_back(e);
  }
  const int nobj = static_cast<int>(objects.size());
  const std::vector<level> fields{make_level(1), make_level(2), make_level(3)};
  const r4 fill = -1.0f;

  // Every job is an object, a set of fields and a level; even objects run through C.
  std::vector<job> jobs;
  for (int o = 0; o < 2 * nobj; ++o) {
    for (int f = 0; f < static_cast<int>(fields.size()); ++f) {
      for (int kk = 1; kk <= levels; ++kk) jobs.push_back({o, f, kk});
    }
  }
  const auto run = [&](const job &j) {
    result r{std::vector<r8>(kPoints), std::vector<r8>(kPoints), std::vector<r8>(kPoints),
             std::vector<r8>(kPoints)};
    const level &l = fields[static_cast<std::size_t>(j.fields)];
    const int which = j.object % nobj;
    if (j.object < nobj) {
      objects[static_cast<std::size_t>(which)].density(
          j.kk, {l.temp.data(), kNx, kNy}, {l.salt.data(), kNx, kNy}, {r.rho.data(), kNx, kNy},
          {l.mask.data(), kNx, kNy}, &fill, {r.full.data(), kNx, kNy}, {r.dt.data(), kNx, kNy},
          {r.ds.data(), kNx, kNy});
    } else {
      const int status = state_velk_density(
          c_objects[static_cast<std::size_t>(which)], 1, j.kk, kNx, kNy, l.temp.data(),
          l.salt.data(), r.rho.data(), l.mask.data(), &fill, r.full.data(), r.dt.data(),
          r.ds.data());
      if (status != STATE_VELK_OK) r.rho.clear();
    }
    return r;
  };

  // Single-threaded references.
  std::vector<result> expected;
  for (const job &j : jobs) expected.push_back(run(j));

  // All threads start together and each walks the jobs from its own offset, many times. Each
  // counts in its own slot: no synchronisation between the evaluations, which would hide races
  // from ThreadSanitizer.
  std::atomic<int> ready{0};
  std::vector<long> mismatches(kThreads, 0), evaluations(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      long bad = 0, done = 0;
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t i =
            (static_cast<std::size_t>(t) * 7 + static_cast<std::size_t>(round) * 13) % jobs.size();
        if (!(run(jobs[i]) == expected[i])) ++bad;
        ++done;
      }
      mismatches[static_cast<std::size_t>(t)] = bad;
      evaluations[static_cast<std::size_t>(t)] = done;
    });
  }
  for (std::thread &th : threads) th.join();

  const long total = std::accumulate(evaluations.begin(), evaluations.end(), 0L);
  EXPECT_EQ(std::accumulate(mismatches.begin(), mismatches.end(), 0L), 0)
      << "of " << total << " evaluations";
  EXPECT_EQ(total, static_cast<long>(kThreads) * kRounds);
  for (state_velk_eos *e : c_objects) state_velk_destroy(e);
}

// The SI functions read nothing but their arguments: threads sharing the inputs get the
// single-threaded bits.
TEST(Threads, SiFunctionsFromManyThreadsGiveTheSingleThreadedBits) {
  namespace si = svm::si;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> sp(-1.0, 45.0), pt(-4.0, 42.0), p(0.0, 6000.0);
  std::vector<r8> SP(kPoints), PT(kPoints), P(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    SP[i] = sp(gen);
    PT[i] = pt(gen);
    P[i] = p(gen);
  }
  struct si_job {
    int itype;
    si::range_policy range;
    bool through_c;
  };
  std::vector<si_job> jobs;
  for (int itype : {svm::state_type_jmcd, svm::state_type_mwjf, svm::state_type_linear}) {
    for (si::range_policy range : {si::range_policy::clip, si::range_policy::nan}) {
      jobs.push_back({itype, range, false});
      jobs.push_back({itype, range, true});
    }
  }
  const auto run = [&](const si_job &j) {
    result r{std::vector<r8>(kPoints), std::vector<r8>(kPoints), std::vector<r8>(kPoints),
             std::vector<r8>(kPoints)};
    if (j.through_c) {
      if (state_velk_si_eval(j.itype, static_cast<int>(j.range), kPoints, SP.data(), 1, PT.data(),
                             1, P.data(), 1, r.rho.data(), 1, r.full.data(), 1, r.dt.data(), 1,
                             r.ds.data(), 1) != STATE_VELK_OK) {
        r.rho.clear();
      }
    } else {
      si::evaluate(j.itype, kPoints, {SP.data()}, {PT.data()}, {P.data()},
                   {{r.rho.data()}, {r.full.data()}, {r.dt.data()}, {r.ds.data()}}, j.range);
    }
    return r;
  };
  std::vector<result> expected;
  for (const si_job &j : jobs) expected.push_back(run(j));

  std::atomic<int> ready{0};
  std::vector<long> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      long bad = 0;
      for (int round = 0; round < kRounds / 4; ++round) {
        const std::size_t i = (static_cast<std::size_t>(t) + static_cast<std::size_t>(round)) %
                              jobs.size();
        if (!(run(jobs[i]) == expected[i])) ++bad;
      }
      mismatches[static_cast<std::size_t>(t)] = bad;
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(std::accumulate(mismatches.begin(), mismatches.end(), 0L), 0);
}
