#include "level_workers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "process_guard.hpp"

namespace zm {

namespace {

// What a worker sends for each record: a header, then the sums, the read that failed or the line
// of its refusal.
enum class Message : std::int32_t { sums = 0, failed_read = 1, refusal = 2 };
struct Header {
  Message kind = Message::sums;
  std::int32_t status = 0;  // failed_read: the library's status
  std::int32_t varid = -1;  // failed_read: the variable
  std::int32_t level = 0;   // failed_read: the level
  std::uint32_t length = 0; // sums: floats that follow; refusal: bytes of the line
  std::uint32_t preface = 0;  // refusal: bytes of the line before it (a library's message), sent first
};

bool write_all(int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

// To a worker thread's socket: a program that has stopped reading gives EPIPE, not SIGPIPE.
bool send_all(int fd, const void* data, std::size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::send(fd, p, bytes, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t bytes) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::read(fd, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

// The result arrays a worker's levels fill, in the order they are sent.
template <typename Results, typename F>
void for_each_level_array(Results& r, F&& f) {
  for (auto& quantity : r.level) {
    for (auto& basin : quantity) f(basin);
  }
  for (auto& basin : r.area_lev) f(basin);
}
template <typename Results, typename F>
void for_each_surface_array(Results& r, F&& f) {
  for (auto& quantity : r.surface) {
    for (auto& basin : quantity) f(basin);
  }
}

// The floats of a worker's sums: for each region and band, 4 level arrays (temperature, salinity,
// density, area) at each of its levels and, with level 1, 3 surface arrays.
std::size_t sums_length(const LevelRange& levels, const ZonalResults& r) {
  const std::size_t n = static_cast<std::size_t>(levels.last - levels.first + 1);
  const std::size_t arrays = static_cast<std::size_t>(r.basins) * static_cast<std::size_t>(r.bands);
  return 4 * arrays * n + (levels.first == 1 ? 3 * arrays : 0);
}

// Packs the sums of the levels into out, in the order gather unpacks them.
void pack(const ZonalResults& r, const LevelRange& levels, std::vector<float>& out) {
  out.clear();
  const std::size_t n = static_cast<std::size_t>(levels.last - levels.first + 1);
  for_each_level_array(r, [&](const std::vector<float>& a) {
    for (int b = 1; b <= r.bands; ++b) {
      const float* from = a.data() + level_index(levels.first, b, r.km);
      out.insert(out.end(), from, from + n);
    }
  });
  if (levels.first == 1) for_each_surface_array(r, [&](const std::vector<float>& a) { out.insert(out.end(), a.begin(), a.end()); });
}

void unpack(const std::vector<float>& in, const LevelRange& levels, ZonalResults& r) {
  const std::size_t n = static_cast<std::size_t>(levels.last - levels.first + 1);
  const float* from = in.data();
  for_each_level_array(r, [&](std::vector<float>& a) {
    for (int b = 1; b <= r.bands; ++b, from += n) std::copy_n(from, n, a.data() + level_index(levels.first, b, r.km));
  });
  if (levels.first == 1) {
    for_each_surface_array(r, [&](std::vector<float>& a) {
      std::copy_n(from, a.size(), a.data());
      from += a.size();
    });
  }
}

using Send = bool (*)(int fd, const void* data, std::size_t bytes);

void send_refusal(Send send, int fd, const Refusal& refusal) {
  const std::string line = refusal.what();
  const std::string& preface = refusal.preface();
  const Header h{Message::refusal, 0, -1, 0, static_cast<std::uint32_t>(line.size()),
                 static_cast<std::uint32_t>(preface.size())};
  if (send(fd, &h, sizeof h) && send(fd, preface.data(), preface.size())) send(fd, line.data(), line.size());
}

// The levels of every record summed and sent, with a read-ahead of their own; false once a read
// failed (and was sent), the program stopped reading or asked the worker to stop.
bool sum_and_send(const InputFile& in, const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules,
                  LevelRange levels, int fd, Send send, const std::atomic<bool>* stop, SharedRecords* records = nullptr) {
  // Ended before the worker ends: its read-ahead thread joined, its memory given back.
  LevelStream stream(in, levels, records);
  BandSums sums(bands, CELL_AREA, rules);
  ZonalResults r(in.km, bands.regions, bands.bands);
  std::vector<float> out;
  out.reserve(sums_length(levels, r));
  for (int itime = 1; itime <= in.ntime; ++itime) {
    if (stop != nullptr && stop->load()) return false;
    begin_record(r);
    const FailedLevel failed = sum_record_levels(in, stream, sums, itime, levels, r);
    if (failed.read.status != NC_NOERR) {
      const Header h{Message::failed_read, failed.read.status, failed.read.varid, failed.level, 0, 0};
      send(fd, &h, sizeof h);
      return false;
    }
    in.file.check();  // as the program checks it after every record
    pack(r, levels, out);
    const Header h{Message::sums, 0, -1, 0, static_cast<std::uint32_t>(out.size()), 0};
    if (!send(fd, &h, sizeof h) || !send(fd, out.data(), out.size() * sizeof(float))) return false;
  }
  return true;
}

Refusal no_memory() {
  return Refusal("Not enough memory for the arrays of this input", "run on a machine with more memory");
}

const char* const kOneWorker = "run with one worker (ZONAL_MEAN_WORKERS=1)";

// A worker process's whole life: its own handle of the input, its levels of every record summed
// and sent. It never writes to the terminal and never touches the output.
[[noreturn]] void work(InputFile& in, const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules,
                       LevelRange levels, int fd) {
  try {
    const int status = reopen_input(in);
    if (status != NC_NOERR) {
      send_refusal(write_all, fd,
                   Refusal("A worker process cannot open the input file " + quoted(in.name) + " again (" +
                               nc_strerror(status) + ")",
                           kOneWorker));
      ::_exit(1);
    }
    if (!in.file.names_it_for_certain()) in.file.check_path_still_names_it();  // opened again by its name
    ::_exit(sum_and_send(in, bands, CELL_AREA, rules, levels, fd, write_all, nullptr) ? 0 : 1);
  } catch (const Refusal& refusal) {
    send_refusal(write_all, fd, refusal);
  } catch (const std::bad_alloc&) {
    send_refusal(write_all, fd, no_memory());
  } catch (...) {
  }
  ::_exit(1);
}

// A worker thread's: the program's own handle of the input, whose level fields it maps without
// the library.
void work_in_thread(const InputFile& in, const BandLookup& bands, const std::vector<float>& CELL_AREA, GridRules rules,
                    LevelRange levels, int fd, const std::atomic<bool>& stop, std::atomic<bool>& ended_well,
                    SharedRecords* records) {
  try {
    ended_well.store(sum_and_send(in, bands, CELL_AREA, rules, levels, fd, send_all, &stop, records));
  } catch (const Refusal& refusal) {
    send_refusal(send_all, fd, refusal);
  } catch (const std::bad_alloc&) {
    send_refusal(send_all, fd, no_memory());
  } catch (...) {
  }
  ::shutdown(fd, SHUT_WR);  // the program sees the end of its messages
}

}  // namespace

FailedLevel sum_record_levels(const InputFile& in, LevelStream& stream, BandSums& sums, int itime, LevelRange levels,
                              ZonalResults& r) {
  const LevelRead lost{NC_EIO, in.varid(Field::TEMP)};  // mapped fields of a file cut under them
  const int last = levels.last > 0 ? levels.last : in.km;
  for (int k = levels.first; k <= last;) {
    LevelRead read;
    const LevelFields& upper = stream.next(itime, k, read);
    if (read.failed()) return {read, k};
    if (k > 1 && k < last && stream.holds_two()) {
      const LevelFields& lower = stream.next(itime, k + 1, read, true);
      if (read.failed()) return {read, k + 1};
      if (!sums.add_two_levels(k, upper, lower, r)) return {lost, k};
      k += 2;
    } else {
      if (!sums.add_level(k, upper, r)) return {lost, k};
      k += 1;
    }
  }
  return {};
}

LevelWorkers::LevelWorkers(InputFile& in, const BandLookup& bands, const std::vector<float>& CELL_AREA,
                           GridRules rules, const std::vector<LevelRange>& ranges, WorkerKind kind)
    : in_(in) {
  const pid_t parent = ::getpid();
  const auto unavailable = [this](int err) {
    const std::string problem = "Cannot start the workers (" + std::string(std::strerror(err)) + ")";
    stop_all();
    throw WorkersUnavailable(problem, kOneWorker);
  };
  if (kind == WorkerKind::thread) {
    if (in.map_level_fields) records_ = std::make_unique<SharedRecords>(in, static_cast<int>(ranges.size()));
    workers_.reserve(ranges.size());
    for (std::size_t w = 1; w < ranges.size(); ++w) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) unavailable(errno);
      Worker& worker = workers_.emplace_back();
      worker.fd = fds[0];
      worker.thread_fd = fds[1];
      worker.levels = ranges[w];
      worker.state = std::make_unique<ThreadState>();
      try {
        worker.thread = std::thread(work_in_thread, std::cref(in), std::cref(bands), std::cref(CELL_AREA), rules,
                                    ranges[w], fds[1], std::cref(worker.state->stop), std::ref(worker.state->ended_well),
                                    records_.get());
      } catch (const std::system_error& e) {
        unavailable(e.code().value());
      }
    }
    return;
  }
  for (std::size_t w = 1; w < ranges.size(); ++w) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) unavailable(errno);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      unavailable(err);
    }
    if (pid == 0) {
      // The worker: it dies with the program, leaves the output to it, and says nothing on the
      // terminal; a fatal signal ends it and the program reports it.
      if (!end_with_parent(parent)) ::_exit(1);
      release_partial_output();
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        std::signal(sig, SIG_DFL);
      }
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDOUT_FILENO);
      ::close(fds[0]);
      for (const Worker& earlier : workers_) ::close(earlier.fd);
      work(in, bands, CELL_AREA, rules, ranges[w], fds[1]);
    }
    ::close(fds[1]);
    Worker& worker = workers_.emplace_back();
    worker.pid = pid;
    worker.fd = fds[0];
    worker.levels = ranges[w];
  }
}

LevelWorkers::~LevelWorkers() { stop_all(); }

void LevelWorkers::stop_all() {
  for (Worker& w : workers_) {
    if (w.thread.joinable()) {
      // Asked to stop, and its sends fail: it ends at its next record, or at once if it waits
      // to send.
      w.state->stop.store(true);
      ::shutdown(w.fd, SHUT_RDWR);
      w.thread.join();
    }
    if (w.thread_fd >= 0) ::close(w.thread_fd);
    w.thread_fd = -1;
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    if (w.pid > 0) {
      ::kill(w.pid, SIGKILL);
      while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    w.pid = -1;
  }
  workers_.clear();
}

std::string LevelWorkers::who(const Worker& w) const {
  return std::string(w.state ? "The worker thread" : "The worker process") + " reading levels " +
         std::to_string(w.levels.first) + " to " + std::to_string(w.levels.last) + " of " + quoted(in_.name);
}

void LevelWorkers::refuse_lost(Worker& w, const std::string& what, bool ended) {
  if (w.state) {
    // A thread (its failures are sent, so this is a message that makes no sense).
    throw Refusal(who(w) + " ended " + what, kOneWorker);
  }
  // A worker that broke off its messages has ended or is ending; one that sent what it should not
  // is stopped first.
  if (!ended) ::kill(w.pid, SIGKILL);
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  std::string how = "ended";
  if (got == w.pid) {
    w.pid = -1;
    if (!ended) {
      how = "sent what no worker sends";
    } else if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      how = sig == SIGSEGV   ? "ended on a segmentation fault"
            : sig == SIGBUS  ? "ended on a bus error"
            : sig == SIGFPE  ? "ended on an arithmetic exception"
            : sig == SIGILL  ? "ended on an illegal instruction"
            : sig == SIGABRT ? "ended on an abort"
                             : "was ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    } else if (WIFEXITED(status)) {
      how = "ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
  }
  throw Refusal(who(w) + " " + how + " " + what,
                std::string("the file may be damaged, or the machine short of memory: check it with ncdump -h, or ") +
                    kOneWorker);
}

void LevelWorkers::gather(int itime, ZonalResults& r) {
  for (Worker& w : workers_) {
    Header h;
    const std::string lost = "before it sent its sums of record " + std::to_string(itime);
    if (!read_all(w.fd, &h, sizeof h)) refuse_lost(w, lost, true);
    switch (h.kind) {
      case Message::sums:
        if (h.length != sums_length(w.levels, r)) refuse_lost(w, lost, false);
        buffer_.resize(h.length);
        if (!read_all(w.fd, buffer_.data(), buffer_.size() * sizeof(float))) refuse_lost(w, lost, true);
        unpack(buffer_, w.levels, r);
        break;
      case Message::failed_read:
        refuse_failed_read(in_, itime, h.level, LevelRead{h.status, h.varid});
        refuse_lost(w, lost, false);  // a failed read with no failure in it
      case Message::refusal: {
        std::string preface(std::min<std::uint32_t>(h.preface, 4096), '\0');
        std::string line(std::min<std::uint32_t>(h.length, 4096), '\0');
        if (h.preface > preface.size() || !read_all(w.fd, preface.data(), preface.size()) ||
            !read_all(w.fd, line.data(), line.size())) {
          refuse_lost(w, lost, true);
        }
        throw Refusal::of_line(line, preface);
      }
      default:
        refuse_lost(w, lost, false);
    }
  }
}

void LevelWorkers::finish() {
  for (Worker& w : workers_) {
    if (w.thread.joinable()) {
      w.thread.join();
      if (!w.state->ended_well.load()) {
        throw Refusal(who(w) + " did not end well after its last record", kOneWorker);
      }
      continue;
    }
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != w.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      w.pid = got == w.pid ? -1 : w.pid;
      throw Refusal(who(w) + " did not end well after its last record", kOneWorker);
    }
    w.pid = -1;
  }
}

std::vector<pid_t> LevelWorkers::pids() const {
  std::vector<pid_t> ids;
  for (const Worker& w : workers_) {
    if (w.pid > 0) ids.push_back(w.pid);
  }
  return ids;
}

}  // namespace zm
