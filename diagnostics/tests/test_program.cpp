// The program as a user runs it: the name typed at its prompt, in a scratch working directory,
// the output checked with ncdump and with Python's netCDF4 module.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "band_lookup.hpp"
#include "derived_grid.hpp"
#include "fixture.hpp"
#include "grid.hpp"
#include "field_lookup.hpp"
#include "history.hpp"
#include "input_file.hpp"
#include "level_read.hpp"
#include "plain_sums.hpp"
#include "run.hpp"
#include "zonal_average.hpp"

#ifndef ZM_TEST_DIR
#error "ZM_TEST_DIR must name the tests' source directory"
#endif

namespace {

using fixture::History;
using fixture::RunResult;
using fixture::ScratchDir;

// The prompt carries no newline of its own. Once a name has been read the output goes on with one,
// so expectations add "\n" to it; when standard input ends at once, the prompt stands alone.
constexpr const char* kPrompt = "Input file: ";

// A history file with rows spread from 80 S to 85 N, varied depths, every region number and
// fields that change with record, level and point; land holds the missing value.
History varied(int nlon, int nlat, int km, int ntime) {
  // Needs nlat of at least 2, since the latitude step divides by nlat - 1. Points are stored row
  // by row: element (i, j), both counted from 1, sits at (j-1)*nlon + (i-1).
  History h;
  h.nlon = nlon;
  h.nlat = nlat;
  h.km = km;
  h.ntime = ntime;
  const std::size_t n = h.points();
  h.KMT.resize(n);
  h.REGION_MASK.resize(n);
  h.ULAT.resize(n);
  h.TLONG.resize(n);
  for (int j = 1; j <= nlat; ++j) {
    for (int i = 1; i <= nlon; ++i) {
      const std::size_t p = static_cast<std::size_t>((j - 1) * nlon + (i - 1));
      // The first row starts at -80 and the last at 85. The extra 0.01 per column makes latitude
      // differ along a row, so the points of one row need not share a latitude band.
      h.ULAT[p] = -80.0f + 165.0f * static_cast<float>(j - 1) / static_cast<float>(nlat - 1) + 0.01f * static_cast<float>(i);
      // Cell centres, evenly spaced and never on 0 or 360: with 24 columns they run from 7.5 to
      // 352.5.
      h.TLONG[p] = 360.0f * (static_cast<float>(i) - 0.5f) / static_cast<float>(nlon);
      // The remainder lies between 0 and km+1, so the depth index lies between -1 and km. With km
      // 60, point (1, 1) gives 10 % 62 - 1 = 9.
      h.KMT[p] = (i * 7 + j * 3) % (km + 2) - 1;  // land (0, -1) to full depth and beyond
      h.REGION_MASK[p] = (i + 2 * j) % 11;
    }
  }
  // km is captured by value because the function is kept in the returned History and called after
  // this function has ended.
  h.value = [km](const std::string& var, int itime, int k, int i, int j) {
    // Missing points follow from i and j alone, not from KMT, and stay missing in each field,
    // level and record. Ocean is hit too: with km 60, point (4, 5) is missing although its KMT is
    // 43 % 62 - 1 = 42.
    if ((i + j) % 9 == 0) return 1.0e30f;  // missing
    const float x = static_cast<float>(i) * 0.37f + static_cast<float>(j) * 0.11f;
    // Falls by 25 degrees over km levels and rises by 0.1 per record. Only TEMP and SHF depend on
    // the record, so a mix-up of records shows in results made from these two.
    if (var == "TEMP") return 28.0f - 25.0f * static_cast<float>(k) / static_cast<float>(km) + std::sin(x) + 0.1f * static_cast<float>(itime);
    if (var == "SALT") return 34.0f + std::cos(x) + 0.01f * static_cast<float>(k);
    if (var == "PD") return 24.0f + 0.05f * static_cast<float>(k) + 0.2f * std::sin(2.0f * x);
    if (var == "SHF") return 50.0f * std::sin(x) - 10.0f * static_cast<float>(itime);
    if (var == "SSH") return 30.0f * std::cos(x);
    if (var == "SFWF") return 2.0e-5f * std::sin(3.0f * x);
    return 40.0f * std::cos(x);  // QFLUX
  };
  h.complete();
  return h;
}

// The run on its plain path, in process: each record's results, for the values the output must
// hold, and what the run writes on the terminal.
struct InProcessRun {
  // One entry per call of on_record, in the order of the calls, so index t stands for record t +
  // 1.
  std::vector<zm::ZonalResults> records;
  std::string terminal;
};

// Runs in the current directory and leaves its TSDsurf_ file there, which a later run on the same
// name replaces. A run that does not complete is reported as a test failure, but the function
// still returns what it collected.
InProcessRun run_in_process(const std::string& name) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* sink = open_memstream(&text, &size);
  InProcessRun run;
  {
    // The inner block ends the Terminal's life before its stream is closed below; a Terminal that
    // outlived the stream would hold a dangling FILE pointer.
    zm::Terminal term(sink);
    zm::RunOptions options;
    options.path = zm::SumPath::plain;
    // The callback gets a reference, and push_back stores a copy, so the results stay available
    // after the run has moved on.
    options.on_record = [&](int, const zm::ZonalResults& r) { run.records.push_back(r); };
    EXPECT_EQ(zm::run_zonal_mean(term, name, options), zm::RunEnd::complete);
  }
  // open_memstream sets text and size only on a flush or close, so the close must come before they
  // are read. The buffer then belongs to the caller and is released with free.
  std::fclose(sink);
  run.terminal.assign(text, size);
  std::free(text);
  return run;
}

// The two vectors run in parallel: mask[n] is nonzero where the reader treats values[n] as
// missing.
struct Variable {
  std::vector<float> values;
  std::vector<unsigned char> mask;
};

// Every variable of an output file as Python's netCDF4 module reads it.
std::map<std::string, Variable> read_with_python(const std::string& path) {
  // The script puts its results into the directory given last, here the current one: for each
  // variable a .f32 file of raw 32-bit floats and a .mask file with one byte per value.
  const RunResult r = fixture::run_command(std::string("/usr/bin/python3 ") + ZM_TEST_DIR + "/read_output.py '" + path + "' .", "");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, Variable> vars;
  for (const std::string& file : fixture::list_dir(".")) {
    if (!file.ends_with(".f32")) continue;
    // Drops the four characters of ".f32": "gtemp.f32" becomes "gtemp", which also leads to
    // "gtemp.mask".
    const std::string name = file.substr(0, file.size() - 4);
    const std::string data = fixture::read_file(file), mask = fixture::read_file(name + ".mask");
    Variable& v = vars[name];
    v.values.resize(data.size() / 4);
    // A variable without records gives an empty file; the data pointer of an empty vector may be
    // null, which memcpy must not get even for zero bytes.
    if (!data.empty()) std::memcpy(v.values.data(), data.data(), data.size());
    v.mask.assign(mask.begin(), mask.end());
    // The exchange files go at once. Left behind, they would show up in a later directory listing,
    // or be taken for variables of the next output read in the same directory.
    std::remove(file.c_str());
    std::remove((name + ".mask").c_str());
  }
  return vars;
}

// Builds the full text from the prompt to the last record. The band sum is not among the results
// passed in, so its line comes ready-made in sums, which needs at least one entry per record; the
// second asf(200) line is formatted from the results.
std::string expected_terminal(int ntime, int km, int nvars, const std::vector<zm::ZonalResults>& records,
                              const std::vector<std::string>& sums) {
  std::string s = std::string(kPrompt) + "\n" +
                  zm::format_line({zm::Item::integer(ntime), zm::Item::integer(km), zm::Item::integer(nvars)});
  for (std::size_t t = 0; t < records.size(); ++t) {
    // Band 200 counted from 1 is element 199.
    s += " test case\n" + sums[t] + zm::format_line({zm::Item::text("asf(200)="), zm::Item::real(records[t].surface[zm::kSfwf][zm::kAtlantic][199])});
  }
  return s;
}

// Checks every result of every record, bit for bit, and that 1e30 reads back masked.
void expect_output_holds(const std::string& path, const std::vector<zm::ZonalResults>& records, int km,
                         const std::vector<double>& times) {
  // The ASSERT checks leave only this helper when they fail; the calling test goes on with its
  // next statement.
  const auto vars = read_with_python(path);
  ASSERT_EQ(vars.size(), 31u);
  const auto& lat = vars.at("lat").values;
  ASSERT_EQ(lat.size(), 360u);
  // 360 bands over 180 degrees are half a degree wide, so the first centre lies at -90 + 0.25 and
  // the last at 90 - 0.25.
  EXPECT_EQ(lat.front(), -89.75f);
  EXPECT_EQ(lat.back(), 89.75f);
  ASSERT_EQ(vars.at("lev").values.size(), static_cast<std::size_t>(km));
  const auto& time = vars.at("time").values;
  ASSERT_EQ(time.size(), records.size());
  // The values read back are 32-bit floats, so the double times are rounded the same way before
  // the comparison.
  for (std::size_t t = 0; t < records.size(); ++t) EXPECT_EQ(time[t], static_cast<float>(times[t]));

  std::size_t masked = 0;
  for (std::size_t t = 0; t < records.size(); ++t) {
    const zm::ZonalResults& r = records[t];
    for (const auto& [name, var] : vars) {
      if (name == "lat" || name == "lev" || name == "time") continue;
      const std::vector<float>* want = r.find(name);
      ASSERT_NE(want, nullptr) << name;
      // The size alone tells a field with levels from a surface field. With km 1 the two sizes
      // coincide, and so do the indices worked out below, so the answer does not matter then.
      const bool three_d = want->size() == static_cast<std::size_t>(km) * 360u;
      const std::size_t per_record = three_d ? static_cast<std::size_t>(km) * 360u : 360u;
      ASSERT_EQ(var.values.size(), per_record * records.size()) << name;
      for (int k = 1; k <= (three_d ? km : 1); ++k) {
        for (int b = 1; b <= 360; ++b) {
          // File index (itime-1, k-1, b-1); in memory element (k, b) at (b-1)*km + (k-1).
          const std::size_t file_at = t * per_record + static_cast<std::size_t>((k - 1) * 360 + (b - 1));
          // The level varies slowest in the file but fastest in memory. With km 60, level 2 of
          // band 3 in the first record is file element 360 + 2 = 362 and memory element 2 * 60 + 1
          // = 121.
          const float expected = three_d ? (*want)[static_cast<std::size_t>((b - 1) * km + (k - 1))] : (*want)[static_cast<std::size_t>(b - 1)];
          const float got = var.values[file_at];
          if (std::isnan(got) && std::isnan(expected)) continue;  // NaN in, NaN out: its sign is not kept
          // Comparing bytes also tells -0 from +0, which == would let pass.
          ASSERT_EQ(std::memcmp(&got, &expected, 4), 0) << name << " record " << t + 1 << " k " << k << " b " << b << ": " << got << " vs " << expected;
          // Works both ways: 1e30 must be masked, and no other value compared here may be. NaN
          // pairs have already been skipped, so their mask is not checked.
          ASSERT_EQ(var.mask[file_at] != 0, expected == 1.0e30f) << name << " k " << k << " b " << b;
          masked += var.mask[file_at];
        }
      }
    }
  }
  // Without at least one masked value the mask comparison above would have shown nothing about
  // missing data.
  EXPECT_GT(masked, 0u);
}

TEST(Program, RefusesAMissingInputWithTheSpecifiedLine) {
  ScratchDir dir;
  struct Case { std::string typed, message; };
  const std::string long_name(60, 'L');
  // Trailing blanks are dropped from the name and leading ones kept. The 60-character name already
  // fills 12 + 60 = 72 columns; the 15 of " missing. Stop." would make 87, so they move to a
  // second line.
  const Case cases[] = {
      {"", " Ocean tape  missing. Stop.\n"},
      {"nope.nc   ", " Ocean tape nope.nc missing. Stop.\n"},
      {"  h.nc", " Ocean tape   h.nc missing. Stop.\n"},
      {long_name, " Ocean tape " + long_name + "\n  missing. Stop.\n"},
  };
  // With h.nc present, the refusal of "  h.nc" shows that leading blanks count as part of the
  // name. The file is also the only entry the listing may show after each run.
  fixture::write_history("h.nc", History{});
  for (const Case& c : cases) {
    const RunResult r = fixture::run_program(c.typed);
    EXPECT_EQ(r.exit_status, 1) << c.typed;
    EXPECT_EQ(r.out, std::string(kPrompt) + "\n" + c.message);
    EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"h.nc"});
  }
  // Input that ends before a name is typed differs from an empty name: the explanation goes to
  // standard error and standard output holds just the prompt.
  const RunResult eof = fixture::run_command(ZM_PROGRAM, "");
  EXPECT_EQ(eof.exit_status, 1);
  EXPECT_EQ(eof.out, kPrompt);
  EXPECT_NE(eof.err.find("standard input ended"), std::string::npos);
}

TEST(Program, MissingGridFileGivesTheLinkCommand) {
  ScratchDir dir;
  // The row count selects the grid file: 288 rows call for oqa1_grid.nc, as in the table of the
  // next test. Here none is put into the directory.
  History h = varied(4, 288, 5, 1);
  h.grid_in_file = false;
  fixture::write_history("h.nc", h);
  const RunResult r = fixture::run_program("h.nc");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, std::string(kPrompt) + "\n Need to link in oqa1_grid.nc as follows: \n"
                       " ln -s /fs/zup/data0/mirelund/ferret/data/oqa1_grid.nc .\n Stopping.\n");
  EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"h.nc"});
}

TEST(Program, EveryGridKindFromPromptToFinishedFile) {
  struct Kind { int nlon, nlat, km, ntime; const char* grid_file; };
  // A null grid_file means that the history file carries its own grid, which goes with 60 levels;
  // the other kinds get theirs from the named file, chosen by 288, 320 or 384 rows.
  const Kind kinds[] = {{24, 30, 60, 2, nullptr}, {4, 288, 5, 2, "oqa1_grid.nc"}, {4, 320, 5, 1, "oqa2_grid.nc"},
                        {3, 384, 4, 1, "velk2_ocn.nc"}};
  for (const Kind& kind : kinds) {
    ScratchDir dir;
    History h = varied(kind.nlon, kind.nlat, kind.km, kind.ntime);
    h.grid_in_file = kind.grid_file == nullptr;
    fixture::write_history("hist.nc", h);
    if (kind.grid_file != nullptr) fixture::write_grid_file(kind.grid_file, h);
    // The plain path (no read-ahead, no fused pass) first, then the program: both must hold the
    // same results.
    const InProcessRun plain = run_in_process("hist.nc");
    const std::vector<zm::ZonalResults>& records = plain.records;
    // Must come before the program runs, because the program writes to the same output name and
    // would replace the file being checked.
    expect_output_holds("TSDsurf_hist.nc", records, kind.km, h.time);

    const RunResult r = fixture::run_program("hist.nc");
    // The in-process run is handed the name directly and so prints no prompt; it is added here.
    EXPECT_EQ(r.out, std::string(kPrompt) + "\n" + plain.terminal);
    ASSERT_EQ(r.exit_status, 0) << kind.nlat << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> sums;  // the first asf(200) line shows the sum: take it from the run
    std::size_t pos = 0;
    while ((pos = r.out.find(" asf(200)=", pos)) != std::string::npos) {
      const std::size_t end = r.out.find('\n', pos) + 1;
      // Each record prints two such lines, the sum and then the mean. The cap keeps surplus lines
      // out of sums; they would still fail the comparison of the whole text below.
      if (sums.size() < records.size() * 2) sums.push_back(r.out.substr(pos, end - pos));
      pos = end;
    }
    ASSERT_EQ(sums.size(), records.size() * 2);
    std::vector<std::string> first_lines;
    // Even entries are the sums: with two records, entries 0 and 2 are taken and 1 and 3 left, as
    // the means are formatted afresh from the results.
    for (std::size_t t = 0; t < records.size(); ++t) first_lines.push_back(sums[2 * t]);
    // The seven grid variables count only when they are in the history file. With the seven fields
    // that makes 1 + 7 + 7 = 15 for a 60-level file and 8 for the others.
    const int nvars = 1 + static_cast<int>(h.level_vars.size() + h.surface_vars.size()) + (h.grid_in_file ? 7 : 0);
    EXPECT_EQ(r.out, expected_terminal(kind.ntime, kind.km, nvars, records, first_lines)) << kind.nlat;
    expect_output_holds("TSDsurf_hist.nc", records, kind.km, h.time);
  }
}

TEST(Program, HeaderAsNcdumpShowsIt) {
  ScratchDir dir;
  History h = varied(24, 30, 60, 1);
  const std::string name = "ocean history, run #7.nc";  // blanks and shell characters are plain text
  fixture::write_history(name, h);
  const RunResult r = fixture::run_program(name);
  ASSERT_EQ(r.exit_status, 0) << r.out;
  const RunResult dump = fixture::run_command("ncdump -h 'TSDsurf_" + name + "'", "");
  ASSERT_EQ(dump.exit_status, 0);
  std::string expected = fixture::read_file(std::string(ZM_TEST_DIR) + "/data/expected_header.cdl");
  const auto replace = [&](const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that held its own placeholder
    // could not loop forever.
    for (std::size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size())) {
      expected.replace(at, from.size(), to);
    }
  };
  replace("@NAME@", name);
  replace("@KM@", "60");
  replace("@RECORDS@", "1");
  // ncdump names the dataset after the file with its characters escaped; compare from the body.
  EXPECT_EQ(dump.out.substr(dump.out.find('\n')), expected.substr(expected.find('\n')));
}

TEST(Program, NoRecordsGiveTheAxesOnly) {
  ScratchDir dir;
  History h = varied(24, 30, 60, 0);
  fixture::write_history("empty.nc", h);
  const RunResult r = fixture::run_program("empty.nc");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  // Records, levels and variables, each right-aligned in 13 columns. With no record there is no "
  // test case" line after them.
  EXPECT_EQ(r.out, std::string(kPrompt) + "\n            0           60           15\n");
  const auto vars = read_with_python("TSDsurf_empty.nc");
  // The variables exist even so; their record dimension has length 0, while the level axis is
  // written in full.
  EXPECT_EQ(vars.at("time").values.size(), 0u);
  EXPECT_EQ(vars.at("gtemp").values.size(), 0u);
  ASSERT_EQ(vars.at("lev").values.size(), 60u);
  EXPECT_EQ(vars.at("lev").values[0], 10.0f);  // 1000 cm
  EXPECT_EQ(vars.at("lev").values[59], 600.0f);
}

TEST(Program, ReplacesAnEarlierOutputAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  fixture::write_history("h.nc", varied(24, 30, 60, 1));
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the program starts.
  std::ofstream("TSDsurf_h.nc") << "an earlier output";
  const RunResult r = fixture::run_program("h.nc");
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_h.nc", "h.nc"}));
  // The first three bytes of a classic netCDF file, which the earlier text does not have: proof
  // that the file was replaced.
  EXPECT_EQ(fixture::read_file("TSDsurf_h.nc").substr(0, 3), "CDF");
}

TEST(Program, UncreatableOutputStopsBeforeAnyRecord) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("sub", 0755), 0);
  fixture::write_history("sub/x.nc", varied(24, 30, 60, 1));
  const RunResult r = fixture::run_program("sub/x.nc");  // writes TSDsurf_sub/x.nc: no such directory
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out.find("test case"), std::string::npos);
  // Starts the backward search before the final newline and so cuts out the last line with its
  // newline: for "a\nb\n" the search from index 2 finds index 1 and leaves "b\n".
  const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
  EXPECT_EQ(last, " Cannot create the output file \"TSDsurf_sub/x.nc\"; check that its directory exists and is writable. Stop.\n");
  EXPECT_NE(r.out.find(" No such file or directory"), std::string::npos);
  EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"sub"});
}

TEST(Program, FailingWriteKeepsTheEarlierFile) {
  ScratchDir dir;
  fixture::write_history("h.nc", varied(24, 30, 60, 3));
  std::ofstream("TSDsurf_h.nc") << "an earlier output";
  // A file-size limit of 40 kB: the output (about 530 kB per record) cannot be written.
  const RunResult r = fixture::run_command(std::string("ulimit -f 80; echo h.nc | ") + ZM_PROGRAM, "");
  // Writing past the limit raises SIGXFSZ, which by default kills the process. Exit status 1,
  // together with the message, shows that the program met the failure itself; the pipeline's
  // status is that of its last command, the program.
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_NE(r.out.rfind("the disk may be full. Stop.\n"), std::string::npos) << r.out;
  // Compared inside EXPECT_TRUE, a mismatch does not print a whole binary file into the test log.
  EXPECT_TRUE(fixture::read_file("TSDsurf_h.nc") == "an earlier output");
  EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_h.nc", "h.nc"}));
}

TEST(Program, ReadFailureDuringTheRecordsWritesNothing) {
  ScratchDir dir;
  // Record 2 of a field stored as double holds a value no 32-bit float can take.
  History h = varied(24, 30, 60, 2);
  // SFWF is left out so that it can be added below as a double; defining a name already in the
  // file would fail.
  h.surface_vars = {"SHF", "SSH", "QFLUX"};
  fixture::write_history("h.nc", h);
  {
    int id = -1, varid = -1, dims[3];
    ASSERT_EQ(nc_open("h.nc", NC_WRITE, &id), NC_NOERR);
    // A finished file must return to define mode before a variable can be added, and leave it with
    // nc_enddef before data is written.
    ASSERT_EQ(nc_redef(id), NC_NOERR);
    ASSERT_EQ(nc_inq_dimid(id, "time", &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_inq_dimid(id, "nlat", &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_inq_dimid(id, "nlon", &dims[2]), NC_NOERR);
    ASSERT_EQ(nc_def_var(id, "SFWF", NC_DOUBLE, 3, dims, &varid), NC_NOERR);
    ASSERT_EQ(nc_enddef(id), NC_NOERR);
    std::vector<double> slab(h.points(), 1.0e-5);
    const std::size_t count[3] = {1, 30, 24};
    std::size_t start[3] = {0, 0, 0};
    ASSERT_EQ(nc_put_vara_double(id, varid, start, count, slab.data()), NC_NOERR);
    // A 32-bit float ends near 3.4e38, so the library reports a range error when it converts this
    // value. The slab is first written unchanged as record 1, and start[0] = 1 then sends the
    // altered one to record 2.
    slab[5] = 1.0e300;
    start[0] = 1;
    ASSERT_EQ(nc_put_vara_double(id, varid, start, count, slab.data()), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
  }
  std::ofstream("TSDsurf_h.nc") << "an earlier output";
  const RunResult r = fixture::run_program("h.nc");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find(" test case"), std::string::npos);  // record 1 went through
  EXPECT_TRUE(r.out.ends_with(" Cannot read \"SFWF\" of \"h.nc\" at record 2; the file may be damaged or cut short. Stop.\n")) << r.out;
  EXPECT_TRUE(fixture::read_file("TSDsurf_h.nc") == "an earlier output");
  EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_h.nc", "h.nc"}));
}

// A read that fails in levels another worker process sums: the lines of a run with one worker,
// and nothing written.
TEST(Program, AFailedReadInAnotherWorkersLevelsGivesTheLinesOfOneWorker) {
  ScratchDir dir;
  History h = varied(24, 30, 60, 2);
  // TEMP is left out here and defined below as a double.
  h.level_vars = {"SALT", "PD"};
  fixture::write_history("h.nc", h);
  {
    // TEMP stored as double, with a value no 32-bit float can take at record 1, level 50.
    int id = -1, varid = -1, dims[4];
    ASSERT_EQ(nc_open("h.nc", NC_WRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_redef(id), NC_NOERR);
    ASSERT_EQ(nc_inq_dimid(id, "time", &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_inq_dimid(id, "z_t", &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_inq_dimid(id, "nlat", &dims[2]), NC_NOERR);
    ASSERT_EQ(nc_inq_dimid(id, "nlon", &dims[3]), NC_NOERR);
    ASSERT_EQ(nc_def_var(id, "TEMP", NC_DOUBLE, 4, dims, &varid), NC_NOERR);
    ASSERT_EQ(nc_enddef(id), NC_NOERR);
    std::vector<double> slab(h.points() * 60, 10.0);
    // Offset 49 * points skips 49 whole levels, which places the value in level 50. The same slab
    // is written for both records, so the first record already fails.
    slab[49 * h.points() + 7] = 1.0e300;
    const std::size_t count[4] = {1, 60, 30, 24};
    for (std::size_t t = 0; t < 2; ++t) {
      const std::size_t start[4] = {t, 0, 0, 0};
      ASSERT_EQ(nc_put_vara_double(id, varid, start, count, slab.data()), NC_NOERR);
    }
    ASSERT_EQ(nc_close(id), NC_NOERR);
  }
  const std::string expected = std::string(kPrompt) + "\n";
  std::string one_worker;
  for (const char* workers : {"1", "2", "3"}) {
    const RunResult r = fixture::run_command(std::string("ZONAL_MEAN_WORKERS=") + workers + " " + ZM_PROGRAM, "h.nc\n");
    EXPECT_EQ(r.exit_status, 1) << workers;
    EXPECT_TRUE(r.out.ends_with(" Cannot read \"TEMP\" of \"h.nc\" at record 1, level 50; the file may be damaged or "
                                "cut short. Stop.\n"))
        << workers << " workers:\n" << r.out;
    // The first pass, with one worker, sets the reference, and the passes with two and three must
    // match it to the byte, whatever process met the failure.
    if (one_worker.empty()) one_worker = r.out;
    EXPECT_EQ(r.out, one_worker) << workers << " workers";
    EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"h.nc"}) << workers;
  }
}

TEST(Program, InterruptedRunLeavesNoPartialFile) {
  ScratchDir dir;
  fixture::write_history("h.nc", varied(24, 30, 60, 2));
  std::ofstream("TSDsurf_h.nc") << "an earlier output";
  // The program is held inside the run, after the output's creation, when the signal comes.
  fixture::HeldRun run = fixture::start_held_run("h.nc");
  EXPECT_TRUE(run.partial_seen);
  ASSERT_TRUE(run.running) << "the program ended before it could be interrupted";
  const int status = fixture::end_held_run(run, SIGTERM);
  // The program must die of SIGTERM itself rather than exit with a code, so that whoever started
  // it can see it was interrupted, and yet have removed its partial output first.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(fixture::read_file("TSDsurf_h.nc") == "an earlier output");
  EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_h.nc", "h.nc"}));
}

// A classic file cut after the program checked its size (a copy still running, a disk that
// filled): the slabs it no longer holds are a refusal that says so, never zeros in the results.
TEST(Program, FileCutDuringTheRunIsARefusal) {
  ScratchDir dir;
  fixture::write_history("h.nc", varied(24, 30, 60, 2));
  std::ofstream("TSDsurf_h.nc") << "an earlier output";
  fixture::HeldRun run = fixture::start_held_run("h.nc");
  ASSERT_TRUE(run.running) << "the program ended before the file could be cut";
  const std::string bytes = fixture::read_file("h.nc");
  // Keeps the first three quarters of the file, so its beginning stays intact and the loss shows
  // only when later data is needed.
  const off_t cut = static_cast<off_t>(bytes.size() * 3 / 4);
  ASSERT_EQ(::truncate("h.nc", cut), 0);
  std::string out;
  // No signal this time: 0 stands in its place, and the run has to reach its own end with exit
  // status 1.
  const int status = fixture::end_held_run(run, 0, &out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_TRUE(out.ends_with(" The input file \"h.nc\" changed while it was read (its size went from " +
                            std::to_string(bytes.size()) + " to " + std::to_string(cut) +
                            " bytes); run again on the complete file. Stop.\n"))
      << out;
  EXPECT_EQ(out.find("NetCDF:"), std::string::npos) << out;  // the one line, not the reader's failure
  EXPECT_TRUE(fixture::read_file("TSDsurf_h.nc") == "an earlier output");
  EXPECT_EQ(fixture::list_dir("."), (std::vector<std::string>{"TSDsurf_h.nc", "h.nc"}));
}

TEST(Program, RefusalIsTheLastLineAndNothingIsWritten) {
  ScratchDir dir;
  History h = varied(24, 30, 40, 1);
  h.nlat = 30;  // 40 levels: would need a grid file, and none exists for 30 rows
  fixture::write_history("h.nc", h);
  const RunResult r = fixture::run_program("h.nc");
  EXPECT_EQ(r.exit_status, 1);
  // The whole output is compared, so the refusal must come before the line of counts and before
  // any record.
  EXPECT_EQ(r.out, std::string(kPrompt) + "\n The input file \"h.nc\" has 40 levels and 30 grid rows: only 60-level files "
                       "carry their own grid, and grid files exist for 288, 320 and 384 rows. Stop.\n");
  EXPECT_EQ(fixture::list_dir("."), std::vector<std::string>{"h.nc"});
}

}  // namespace
