/*
 * Takes timings and peak memory by running work in separate processes, so that each figure belongs
 * to one fresh process. RunToolProcess starts plan.self_command again with --job; in that child
 * RunJobHere runs the named body and prints one line of three numbers, which the parent parses
 * back. RunTimed instead runs an ordinary command, sends its output to a file and times it from
 * outside. The figure functions turn these results into W9 rows in SideResults, where the first
 * error is kept and figures already stored stay.
 */
#include "bench/tool_runs.h"

#include "bench/export_rows.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tomo::bench {
namespace {

struct NamedJob {
  const char* name;
  JobBody body;
};
// These names are what a parent passes after --job, so the sqlite_job strings in kManyQueryRows
// and the literal in ManyQueryJobFigures must match entries here; an unmatched name makes the
// child exit with 2.
constexpr NamedJob kJobs[] = {
    {"sqlite-check", SqliteCheckJob},        {"sqlite-keys", SqliteKeysJob},
    {"store-check", StoreCheckJob},          {"store-keys", StoreKeysJob},
    {"store-export", StoreExportJob},        {"sqlite-export", SqliteExportJob},
    {"sqlite-keys-many", SqliteKeysManyJob}, {"sqlite-search-many", SqliteSearchManyJob},
};

// The many-queries rows: row key, the query file's line lead, the tomotool command before NAME
// and after it, and SQLite's job.
struct ManyQueryRow {
  const char* key;
  const char* lead;
  const char* command;
  const char* after_name;
  const char* sqlite_job;
};
// The first row must keep its empty lead, because ManyQueryJobFigures writes the bare prefix file
// from row 0 and gives it to both SQLite jobs.
constexpr ManyQueryRow kManyQueryRows[] = {
    {"W9 keys many", "", "keys", "1", "sqlite-keys-many"},
    {"W9 search many", "--author\t", "search", nullptr, "sqlite-search-many"},
};

// The query file of a row: a line per prefix; its path.
std::string WriteQueries(const Plan& plan, const std::string& dir, const ManyQueryRow& row) {
  const std::string path = dir + "/" + row.command + "-queries.txt";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The stream closes on return, so the file is complete before a caller starts the process that
  // reads it.
  for (const std::string& p : plan.many_prefixes) out << row.lead << p << '\n';
  return path;
}

// The matches in an answer file: its lines other than the block headers.
std::int64_t AnswerLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::int64_t n = 0;
  // The comparison adds 1 or 0: a line "> Smith" adds 0, while "Smith" or an empty line adds 1.
  for (std::string line; std::getline(in, line);) n += line.rfind("> ", 0) != 0;
  return n;
}

double SecondsSince(std::chrono::steady_clock::time_point begun) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

// Runs words as a program, its standard output into out_path; the seconds from the start to
// its end, or nullopt with error set when it could not run or failed.
std::optional<double> RunTimed(std::vector<std::string> words, const std::string& out_path,
                               std::string& error) {
  // execv wants writable char pointers, hence the by-value words; argv points into them, so words
  // must not change until the exec.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const auto begun = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    // Opened in the child, so the parent's own standard output is untouched. Failures leave
    // through _exit, which skips the exit handlers and stdio buffers inherited from the parent.
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, and giving up then would leave the child unreaped and status
  // unset.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = SecondsSince(begun);
  // The message carries the raw wait status, not the exit code: on Linux an exit code of 127 (exec
  // failed) shows as 32512, that is 127 * 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = words[1] + " failed (status " + std::to_string(status) + ")";
    return std::nullopt;
  }
  return seconds;
}

// VmHWM of /proc/self/status in KB; -1 when unreadable.
std::int64_t PeakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // substr(6) drops "VmHWM:"; stoll skips the blanks before the number and stops at the unit
    // after it.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// All the child printed on its standard output.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace

int RunJobHere(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const NamedJob* job = nullptr;
  for (const NamedJob& j : kJobs) {
    // Empty args never match, so past the check below args[0] exists and args.begin() + 1 is
    // valid.
    if (!args.empty() && args[0] == j.name) job = &j;
  }
  if (!job) {
    err << "bench: unknown job " << (args.empty() ? std::string() : args[0]) << "\n";
    return 2;
  }
  JobOutcome outcome;
  std::string error;
  if (!job->body({args.begin() + 1, args.end()}, outcome, error)) {
    err << "bench: job " << args[0] << ": " << error << "\n";
    return 1;
  }
  // The peak is read after the body has run, so it covers the whole job. RunToolProcess reads
  // these fields in this same order, and text printed to standard output ahead of them would break
  // its parsing.
  out << outcome.seconds << " " << PeakKb() << " " << outcome.count << "\n";
  return 0;
}

std::optional<ToolRun> RunToolProcess(const Plan& plan, const std::vector<std::string>& job,
                                      std::string& error) {
  if (plan.self_command.empty()) {
    error = "no command to start the tool runs with (not run as tomotool bench or tomobench)";
    return std::nullopt;
  }
  // For example, {"tomotool", "bench"} with job {"sqlite-keys", "f"} becomes: tomotool bench --job
  // sqlite-keys f.
  std::vector<std::string> words = plan.self_command;
  words.emplace_back("--job");
  words.insert(words.end(), job.begin(), job.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    error = "pipe failed";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    error = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent's write end has to be closed by now, or the read would never reach end of file.
  // Reading comes before waitpid because a child that filled the pipe would block and never exit.
  const std::string text = ReadAll(pipe_fds[0]);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "job " + job[0] + " failed (status " + std::to_string(status) + ")";
    return std::nullopt;
  }
  ToolRun run;
  std::int64_t peak_kb = 0;
  std::istringstream line(text);
  // A peak of -1, PeakKb's sign for an unreadable value, fails the run here rather than becoming a
  // figure.
  if (!(line >> run.seconds >> peak_kb >> run.count) || peak_kb < 0) {
    error = "job " + job[0] + " gave no figures: " + text;
    return std::nullopt;
  }
  run.peak_mb = static_cast<double>(peak_kb) / 1024.0;
  return run;
}

// A failed check does not stop the keys runs, but one failed keys run drops both keys rows. The
// peak rows carry -1 in place of a count.
void ToolFigures(const Plan& plan, const std::vector<std::string>& check_job,
                 const std::vector<std::string>& keys_job, SideResults& out) {
  auto fail = [&](const std::string& why) {
    if (out.error.empty()) out.error = "W9: " + why;
  };
  std::string error;
  if (std::optional<ToolRun> check = RunToolProcess(plan, check_job, error)) {
    out.figures["W9 check"] = {check->seconds * 1000, check->count};
    out.figures["W9 check peak"] = {check->peak_mb, -1};
  } else {
    fail(error);
  }
  std::vector<double> seconds;
  double peak = 0;
  std::int64_t count = -1;
  for (int r = 0; r < kKeysRuns; ++r) {
    std::optional<ToolRun> keys = RunToolProcess(plan, keys_job, error);
    if (!keys) {
      fail(error);
      return;
    }
    seconds.push_back(keys->seconds);
    peak = std::max(peak, keys->peak_mb);
    count = keys->count;
  }
  // nth_element orders only as far as the middle: three runs of 0.5, 0.3 and 0.4 s put 0.4 at
  // index 1, giving 400 ms. The peak is the largest of the runs, and the count comes from the
  // last.
  std::nth_element(seconds.begin(), seconds.begin() + kKeysRuns / 2, seconds.end());
  out.figures["W9 keys"] = {seconds[kKeysRuns / 2] * 1000, count};
  out.figures["W9 keys peak"] = {peak, -1};
}

namespace {

// The prefix of the one-shot search: the first of five characters (about 2,000 matches at a
// million records), else the first.
const std::string& OneShotPrefix(const Plan& plan) {
  for (const std::string& p : plan.many_prefixes) {
    if (p.size() == 5) return p;
  }
  // at() throws when the plan has no prefixes, so callers need at least one.
  return plan.many_prefixes.at(0);
}

// The median of kKeysRuns runs of run (seconds, or nullopt on failure).
template <class Run>
std::optional<double> MedianOfRuns(Run&& run) {
  std::vector<double> seconds;
  for (int r = 0; r < kKeysRuns; ++r) {
    const std::optional<double> s = run();
    if (!s) return std::nullopt;
    seconds.push_back(*s);
  }
  std::nth_element(seconds.begin(), seconds.begin() + kKeysRuns / 2, seconds.end());
  return seconds[kKeysRuns / 2];
}

}  // namespace

void ManyQueryProgramFigures(const Plan& plan, const std::string& name, const std::string& dir,
                             SideResults& out) {
  const std::vector<std::string>& self = plan.self_command;
  // Returning here sets no error, so the rows are simply absent from the figures.
  if (self.size() != 2 || self[1] != "bench") return;  // not tomotool: no such commands here
  std::string error;
  auto fail = [&] {
    if (out.error.empty()) out.error = "W9: " + error;
  };
  for (const ManyQueryRow& row : kManyQueryRows) {
    // The keys row gives: keys NAME 1 --queries DIR/keys-queries.txt. The search row has no
    // after_name, so --queries follows NAME directly.
    std::vector<std::string> words = {self[0], row.command, name};
    if (row.after_name) words.emplace_back(row.after_name);
    words.emplace_back("--queries");
    words.push_back(WriteQueries(plan, dir, row));
    const std::string answers = dir + "/" + row.command + "-answers.txt";
    const std::optional<double> seconds = RunTimed(words, answers, error);
    if (!seconds) return fail();
    out.figures[row.key] = {*seconds * 1000, AnswerLines(answers)};
  }
  const std::string answers = dir + "/search-one-answers.txt";
  // Each run truncates the same answer file, so the lines counted afterwards are those of the last
  // run.
  const std::optional<double> one = MedianOfRuns([&] {
    return RunTimed({self[0], "search", name, "--author", OneShotPrefix(plan)}, answers, error);
  });
  if (!one) return fail();
  out.figures["W9 search one"] = {*one * 1000, AnswerLines(answers)};
}

void ManyQueryJobFigures(const Plan& plan, const std::string& file, const std::string& dir,
                         SideResults& out) {
  std::string error;
  auto fail = [&] {
    if (out.error.empty()) out.error = "W9: " + error;
  };
  // Timed from the start to the end of the job's process, as the store's side is.
  std::int64_t count = 0;
  auto job = [&](const char* name, const std::string& queries, const std::string& answers) {
    const auto begun = std::chrono::steady_clock::now();
    const std::optional<ToolRun> run = RunToolProcess(plan, {name, file, queries, answers}, error);
    if (!run) return std::optional<double>();
    count = run->count;
    // This is the outside time, with process start and exit included; the job's own run->seconds
    // is not used.
    return std::optional<double>(SecondsSince(begun));
  };
  const std::string prefixes = WriteQueries(plan, dir, kManyQueryRows[0]);
  for (const ManyQueryRow& row : kManyQueryRows) {
    const std::optional<double> seconds =
        job(row.sqlite_job, prefixes, dir + "/" + row.sqlite_job + "-answers.txt");
    if (!seconds) return fail();
    out.figures[row.key] = {*seconds * 1000, count};
  }
  const std::string one = dir + "/sqlite-one-query.txt";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the first job opens it.
  std::ofstream(one, std::ios::binary | std::ios::trunc) << OneShotPrefix(plan) << '\n';
  const std::optional<double> seconds =
      MedianOfRuns([&] { return job("sqlite-search-many", one, dir + "/sqlite-one-answers.txt"); });
  if (!seconds) return fail();
  out.figures["W9 search one"] = {*seconds * 1000, count};
}

}  // namespace tomo::bench
