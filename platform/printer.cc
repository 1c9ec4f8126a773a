/*
 * Sends print bytes to the end of a file or into a shell command, as one setting string decides.
 * ThePrinter hands out an installed printer first, else the one built from TOMO_PRINTER. Its Open
 * yields a job, or null when none can be started; the caller writes to the job and closes it. A
 * job remembers a failure: later writes are refused and Close returns false. Destroying a job also
 * closes it, but that result is lost.
 */
#include "platform/printer.h"

#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/file_system.h"

namespace tomo::platform {
namespace {

// Appends to a file through the file layer.
class FileJob final : public PrintJob {
 public:
  FileJob(std::unique_ptr<File> file, std::uint64_t end) : file_(std::move(file)), end_(end) {}
  ~FileJob() override { (void)Close(); }
  bool Write(std::string_view bytes) override {
    if (failed_ || !file_) return false;
    const IoResult r = file_->WriteAt(end_, bytes.data(), bytes.size());
    end_ += r.transferred;
    // A full disk can show up as a short count with no error, so both are checked. If 3 of 10
    // bytes land at offset 100, end_ becomes 103 and the job has failed.
    if (!r.ok() || r.transferred != bytes.size()) failed_ = true;
    return !failed_;
  }
  bool Close() override {
    if (!file_) return !failed_;
    if (file_->Close() != DosError::kNone) failed_ = true;
    file_.reset();
    return !failed_;
  }

 private:
  std::unique_ptr<File> file_;
  std::uint64_t end_;
  bool failed_ = false;
};

class FilePrinter final : public Printer {
 public:
  explicit FilePrinter(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<PrintJob> Open() override {
    std::unique_ptr<File> file;
    FileSystem& fs = Files();
    DosError e = fs.Open(path_, OpenMode::kReadWrite, &file);
    // Only a missing file is created; Create truncates, so other errors must not lead there.
    if (e == DosError::kFileNotFound) e = fs.Create(path_, &file);
    if (e != DosError::kNone || !file) return nullptr;
    std::uint64_t size = 0;
    if (file->Size(&size) != DosError::kNone) return nullptr;
    return std::make_unique<FileJob>(std::move(file), size);
  }

 private:
  std::string path_;
};

// SIGPIPE ignored while a job writes to a command that may have ended.
class IgnorePipeSignal {
 public:
  // A write to an ended command then returns an error instead of killing the process.
  IgnorePipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnorePipeSignal() { ::sigaction(SIGPIPE, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

class CommandJob final : public PrintJob {
 public:
  explicit CommandJob(FILE* pipe) : pipe_(pipe) {}
  ~CommandJob() override { (void)Close(); }
  bool Write(std::string_view bytes) override {
    if (failed_ || !pipe_) return false;
    IgnorePipeSignal guard;
    // Flushing each time lets this call report a broken pipe, not a later one.
    if (std::fwrite(bytes.data(), 1, bytes.size(), pipe_) != bytes.size() ||
        std::fflush(pipe_) != 0)
      failed_ = true;
    return !failed_;
  }
  bool Close() override {
    if (!pipe_) return !failed_;
    // pclose may still flush buffered bytes into the pipe, so the guard is needed here too.
    IgnorePipeSignal guard;
    const int status = ::pclose(pipe_);
    pipe_ = nullptr;
    // A command that exits nonzero or dies by a signal fails the job, even if each write
    // succeeded.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed_ = true;
    return !failed_;
  }

 private:
  FILE* pipe_;
  bool failed_ = false;
};

class CommandPrinter final : public Printer {
 public:
  explicit CommandPrinter(std::string command) : command_(std::move(command)) {}
  std::unique_ptr<PrintJob> Open() override {
    std::fflush(nullptr);
    FILE* pipe = ::popen(command_.c_str(), "w");
    // popen starts a shell, so an unknown command still gives a pipe and shows only as a failed
    // Close.
    if (!pipe) return nullptr;
    return std::make_unique<CommandJob>(pipe);
  }

 private:
  std::string command_;
};

class NoPrinter final : public Printer {
 public:
  std::unique_ptr<PrintJob> Open() override { return nullptr; }
};

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  // For "/usr/bin::/bin" and lp this tries /usr/bin/lp, lp, then /bin/lp.
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path dir(rest.substr(0, colon));  // empty: the current directory
    const std::filesystem::path candidate =
        dir.empty() ? std::filesystem::path(program) : dir / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

Printer* g_installed = nullptr;

}  // namespace

std::unique_ptr<Printer> PrinterFor(std::string_view setting) {
  if (setting.empty()) {
    if (OnPath("lp")) return std::make_unique<CommandPrinter>("lp");
    return std::make_unique<NoPrinter>();
  }
  if (setting.front() == '|')
    return std::make_unique<CommandPrinter>(std::string(setting.substr(1)));
  return std::make_unique<FilePrinter>(std::string(setting));
}

Printer& ThePrinter() {
  if (g_installed) return *g_installed;
  static const std::unique_ptr<Printer> from_environment = [] {
    const char* setting = std::getenv("TOMO_PRINTER");
    return PrinterFor(setting ? setting : "");
  }();
  return *from_environment;
}

// The pointer is not owned and must outlive its use; null brings back the environment's printer.
void SetPrinter(Printer* printer) {
  g_installed = printer;
}

}  // namespace tomo::platform
