// tomoweb DB [--listen HOST:PORT] [--public] [--threads N] [--security DIR] [--login-required]:
// the read-only web catalogue of one database, a station beside the others. Listens on
// 127.0.0.1:8080 unless told otherwise; an address other than a loopback one needs --public as
// well, so a catalogue is never put on the network by a typing slip. Log-in is offered when
// the security database TOMOSEC.DAT is in DIR (default: the database's directory);
// --login-required (which needs it) shows anonymous readers nothing but the sign-in page. Prints
// "tomoweb: NAME at URL" once it listens; SIGINT or SIGTERM end it (exit 0). Exit 1 when the store,
// the database or the address fails, 2 on bad usage.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admin/security_db.h"
#include "apps/tomoweb/server.h"
#include "cli/arguments.h"
#include "platform/system.h"
#include "records/bib_open.h"
#include "records/bibrecord.h"
#include "store/isam.h"
#include "web/catalogue.h"

namespace {

namespace st = tomo::store;
namespace tw = tomo::tomoweb;
namespace cli = tomo::cli;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr std::int64_t kPoolBytes = 4 * 1024 * 1024;
constexpr int kMostThreads = 512;

constexpr cli::Option kOptions[] = {
    {"--listen", cli::Takes::kValue, "",
     "address to serve on (default 127.0.0.1:8080; :0 picks a free port)"},
    {"--public", cli::Takes::kNothing, "",
     "allow an address that is not a loopback one (0.0.0.0, a LAN address)"},
    {"--threads", cli::Takes::kValue, "", "worker threads (default 64)"},
    {"--security", cli::Takes::kValue, "",
     "directory of TOMOSEC.DAT for log-in (default: the database's directory)"},
    {"--login-required", cli::Takes::kNothing, "",
     "readers must sign in (level 1 and up) to see anything"},
};
constexpr std::size_t kHelpColumn = 13;

std::string UsageText() {
  return "usage: tomoweb DB [--listen HOST:PORT] [--public] [--threads N] [--security DIR]\n"
         "               [--login-required]\n" +
         cli::HelpLines(kOptions, kHelpColumn);
}

struct Args {
  std::string db;
  tw::ServerOptions server;
  bool public_address = false;
  std::optional<std::string> security_dir;
};

// One word of the line into out; false with the reason in why.
bool Take(const cli::Argument& a, Args* out, std::string* why) {
  const std::string& v = a.value;
  if (a.option == nullptr) {
    if (!out->db.empty()) {
      *why = "one database only";
      return false;
    }
    out->db = v;
  } else if (a.Is("--listen")) {
    if (!tw::ParseListen(v, &out->server.host, &out->server.port)) {
      *why = "--listen takes HOST:PORT, [V6]:PORT or :PORT: " + v;
      return false;
    }
  } else if (a.Is("--threads")) {
    int n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size() || n < 1 || n > kMostThreads) {
      *why = "--threads takes 1 to " + std::to_string(kMostThreads) + ": " + v;
      return false;
    }
    out->server.threads = n;
  } else if (a.Is("--security")) {
    out->security_dir = v;
  } else if (a.Is("--login-required")) {
    out->server.login_required = true;
  } else if (a.Is("--public")) {
    out->public_address = true;
  }
  return true;
}

bool Parse(const std::vector<std::string>& a, Args* out, std::string* why) {
  const cli::Parsed parsed = cli::Parse(a, kOptions);
  for (const cli::Argument& arg : parsed.arguments) {
    if (!Take(arg, out, why)) return false;
  }
  if (!parsed.ok()) {
    *why = "unknown option or missing value: " + parsed.word;
    return false;
  }
  if (out->db.empty()) {
    *why = "DB comes first";
    return false;
  }
  if (!out->public_address && !tw::IsLoopback(out->server.host)) {
    *why = out->server.host + " is not a loopback address: add --public to serve the network";
    return false;
  }
  return true;
}

// The security database for log-in: TOMOSEC in the directory asked for or the database's,
// when its data file is there (any case of the name, as the store finds files); empty if not.
std::string SecurityName(const Args& args) {
  const std::filesystem::path dir = args.security_dir
                                        ? std::filesystem::path(*args.security_dir)
                                        : std::filesystem::path(args.db).parent_path();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    std::string file = e.path().filename().string();
    for (char& c : file) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (file == "TOMOSEC.DAT")
      return tomo::admin::SecurityDbName(dir.empty() ? std::optional<std::string>()
                                                     : std::optional<std::string>(dir.string()));
  }
  return {};
}

std::string StoreError(int e) {
  std::string s = "store error " + std::to_string(e);
  if (const std::string t = st::IsamErrorText(e); !t.empty()) s += ": " + t;
  return s;
}

// The store started and the database open for the server's life.
class OpenDatabase {
 public:
  ~OpenDatabase() {
    if (fb_) st::FileblockClose(fb_);
    if (started_) st::IsamShutdown();
  }
  bool Open(const std::string& name, std::string* why) {
    st::BTInitIsam(1, tomo::platform::FreeMemory() - kPoolBytes, false);
    if (!st::IsamSucceeded()) {
      *why = "cannot start the store: " + StoreError(st::IsamError());
      return false;
    }
    started_ = true;
    const tomo::records::BibOpenResult r = tomo::records::OpenBibDatabase(fb_, name);
    if (r == tomo::records::BibOpenResult::kSecurityDatabase) {
      *why = name + " is the security database, not a bibliographic one";
      return false;
    }
    if (r != tomo::records::BibOpenResult::kOpened) {
      fb_ = nullptr;
      *why = "cannot open " + name + ": " + StoreError(st::IsamError());
      return false;
    }
    return true;
  }
  st::Fileblock* fb() const { return fb_; }

 private:
  bool started_ = false;
  st::Fileblock* fb_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
    std::cout << UsageText();
    return kOk;
  }
  Args args;
  std::string why;
  if (!Parse(a, &args, &why)) {
    std::cerr << "tomoweb: " << why << "\n" << UsageText();
    return kUsage;
  }
  // SIGINT and SIGTERM are taken by one thread (sigwait), never by a handler in a worker.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  args.server.security_name = SecurityName(args);
  if (args.server.login_required && args.server.security_name.empty()) {
    std::cerr << "tomoweb: --login-required needs the security database TOMOSEC.DAT\n";
    return kUsage;
  }
  OpenDatabase db;
  if (!db.Open(args.db, &why)) {
    std::cerr << "tomoweb: " << why << "\n";
    return kFailed;
  }
  tomo::web::Catalogue catalogue(db.fb());
  const std::string name = std::filesystem::path(args.db).stem().string();
  tw::Server server(catalogue, tomo::web::Site(name));
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.Stop();
  });
  const int code = server.Run(
      args.server,
      [&](const std::string& url) {
        if (!args.server.security_name.empty())
          std::cout << "tomoweb: log-in against " << args.server.security_name << "\n";
        std::cout << "tomoweb: " << name << " at " << url << std::endl;
      },
      &why);
  if (code != 0) {
    std::cerr << "tomoweb: " << why << "\n";
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  return code == 0 ? kOk : kFailed;
}
