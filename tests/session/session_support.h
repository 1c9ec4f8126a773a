// An installation in a temporary directory (security database, bibliographic databases,
// export directories) and a scripted run of tomonet over it.
#pragma once

#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "admin/security_db.h"
#include "admin/security_record.h"
#include "apps/tomonet/tomonet.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "services/netware.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/scripted_display.h"

namespace tomo::session::testing {

inline constexpr std::int64_t kPlentyOfMemory = 4'000'000;

// A station that is logged in (or not), answering nothing else.
class StubShell : public services::NetWareShell {
 public:
  services::BinderyAccess access{true, true};
  services::BinderyAccess GetBinderyAccessLevel() override { return access; }
  std::uint8_t GetConnectionNumber() override { return 1; }
  services::ConnectionInfo GetConnectionInformation(std::uint8_t) override { return {}; }
  services::ServerInfo GetFileServerInformation() override { return {}; }
  bool CheckConsolePrivileges() override { return false; }
  bool GetLockMode() override { return true; }
  bool GetCaptureStatus() override { return false; }
  std::uint8_t GetBroadcastMode() override { return 0; }
  bool TtsAvailable() override { return false; }
  services::WorkstationEnvironment GetWorkstationEnvironment() override { return {}; }
  bool GetLanDriverConfiguration(std::uint8_t, services::LanDriverInfo*) override { return false; }
  std::int64_t FreeMemory() override { return kPlentyOfMemory; }
};

struct DemoUser {
  std::string name, password, stamp;
  int level;
  std::string export_dir;  // relative to the installation; empty: none
};

// The store is started only while the installation is being built.
class StoreScope {
 public:
  StoreScope() {
    platform::SetFreeMemoryForTesting(kPlentyOfMemory);
    store::BTInitIsam(1, kPlentyOfMemory - 30000, false);
  }
  ~StoreScope() {
    store::FileblockCloseAll();
    store::IsamShutdown();
    platform::SetFreeMemoryForTesting(std::nullopt);
  }
};

class Installation {
 public:
  const std::string& dir() const { return temp_.path(); }
  std::string operator/(const std::string& name) const { return temp_ / name; }

  void AddUsers(const std::vector<DemoUser>& users) {
    StoreScope scope;
    admin::LockRetry retry;
    store::Fileblock* file = nullptr;
    admin::OpenSecurityDb(temp_ / "TOMOSEC", retry, file);
    for (const DemoUser& u : users) {
      std::string exports;
      if (!u.export_dir.empty()) {
        exports = temp_ / u.export_dir;
        std::filesystem::create_directories(exports);
      }
      store::RecNo n = 0;
      admin::InsertSecurityRecord(
          file, admin::MakeSecurityRecord(u.name, u.password, u.stamp, u.level, exports), retry,
          &n);
    }
  }

  // An empty bibliographic database dir/NAME (dir relative to the installation).
  void AddDatabase(const std::string& name, const std::string& subdir = "") {
    StoreScope scope;
    const std::string d = subdir.empty() ? dir() : temp_ / subdir;
    std::filesystem::create_directories(d);
    const auto& p = records::kBibFileblock;
    store::FileblockCreate(d + "/" + name, p.record_length, p.key_count, p.keys);
  }

  // The standard users: one per level, each with an export directory users/<stamp>.
  void AddStandardUsers() {
    AddUsers({{"READER", "read1", "RDR", 1, "users/rdr"},
              {"ADDER", "add2", "ADD", 2, "users/add"},
              {"EDITOR", "edit3", "EDT", 3, "users/edt"},
              {"MANAGER", "manage4", "MGR", 4, "users/mgr"},
              {"ADMIN", "admin5", "ADM", 5, "users/adm"}});
  }

 private:
  tomo::testing::TempDir temp_;
};

// A scripted display that keeps the screen shown when the script ran out: what the user
// would be looking at when they stopped typing. Then(fn) runs fn when the script reaches
// that point, between the keys queued before and after it (another station's change made
// while a form is open).
class RecordingDisplay : public ui::ScriptedDisplay {
 public:
  using ui::ScriptedDisplay::ScriptedDisplay;
  RecordingDisplay& Then(std::function<void()> fn) {
    hooks_.push_back(std::move(fn));
    Key(kHookKey);
    return *this;
  }
  ui::Event NextEvent(int timeout_ms) override {
    ui::Event e = ui::ScriptedDisplay::NextEvent(timeout_ms);
    while (e.kind == ui::EventKind::kKey && e.key == kHookKey && !hooks_.empty()) {
      auto fn = std::move(hooks_.front());
      hooks_.pop_front();
      fn();
      e = ui::ScriptedDisplay::NextEvent(timeout_ms);
    }
    if (e.kind == ui::EventKind::kEnd && !captured_) {
      at_end_ = shown();
      captured_ = true;
    }
    return e;
  }
  const ui::Screen& at_end() const { return captured_ ? at_end_ : shown(); }
  // Sees every screen the terminal is sent (a long operation's progress, a wait notice).
  std::function<void(const ui::Screen& sent)> on_flush;
  void Flush(ui::Screen& screen) override {
    ui::ScriptedDisplay::Flush(screen);
    if (on_flush) on_flush(shown());
  }

 private:
  static constexpr int kHookKey = 0x7F000;  // no key has this code
  std::deque<std::function<void()>> hooks_;
  bool captured_ = false;
  ui::Screen at_end_;
};

// One scripted run: the keys are queued before Go().
struct TomonetRun {
  explicit TomonetRun(const Installation& inst, bool monochrome = false)
      : display(monochrome), console(&display) {
    env.argv = {inst.dir() + "/tomonet"};
    env.console = &console;
    env.shell = &shell;
    env.free_memory = kPlentyOfMemory;
    env.program_dir = inst.dir();
    env.current_dir = inst.dir();
    env.out = &out;
    env.restore_terminal = [this] { ++restores; };
    env.pause = [this](int ms) { paused_ms += ms; };
  }
  // Types a log-in: name, Enter, password, Enter, then a key for "Press any key to begin".
  TomonetRun& Login(const std::string& name, const std::string& password) {
    display.Type(name).Key(ui::key::kEnter).Type(password).Key(ui::key::kEnter).Key(' ');
    return *this;
  }
  TomonetRun& Keys(const std::string& text) {
    display.Type(text);
    return *this;
  }
  TomonetRun& Key(int code) {
    display.Key(code);
    return *this;
  }
  RunResult Go() { return result = RunTomonet(env); }
  std::string Screen() const {
    std::string all;
    const ui::Screen& screen = display.at_end();
    for (int r = 1; r <= screen.rows(); ++r) all += screen.Line(r) + "\n";
    return all;
  }

  RecordingDisplay display;
  ui::Console console;
  StubShell shell;
  Environment env;
  std::ostringstream out;
  int restores = 0;
  int paused_ms = 0;
  RunResult result;
};

}  // namespace tomo::session::testing
