// The pieces tomotool's commands share: the store started for one command, a bibliographic
// database opened shared, the failure texts, the lock-retry rule, and the commands by group
// (tool_store.cc: create, check, rebuild, dump, keys; tool_exchange.cc: import, export;
// tool_report.cc: report). tool.cc holds the command table and RunTomotool.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/tomotool/tool.h"
#include "export/export_run.h"
#include "platform/system.h"
#include "records/bib_open.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::import {}
namespace tomo::exchange {}

namespace tomo::tomotool {

// The namespaces the commands use most, by their short names.
namespace rec = tomo::records;
namespace st = tomo::store;
namespace pf = tomo::platform;
namespace imp = tomo::import;
namespace ex = tomo::exchange;

inline constexpr std::int64_t kPoolBytes = 4 * 1024 * 1024;  // page pool: generous for a batch tool
inline constexpr std::size_t kExportFlushBytes = 64 * 1024;  // TIX text collected before one write
inline constexpr int kNeedsRebuild = st::err::kFileDefect;   // also: a header not to be trusted
// NAME.DIA without the coordination file's marker, which the store never cuts back.
inline constexpr int kCoordinationDamaged = st::err::kRepairFailed;

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// A lock held elsewhere is waited for this many times (about six seconds each) before the
// command gives up: the lock-retry rule with nobody to ask.
inline constexpr int kLockAttempts = 10;
// Records of an import under one lock at most (the lock is let go after 200 ms anyway).
inline constexpr int kMaxImportBatch = 1000;
class ToolRetry : public st::LockRetry {
 public:
  ToolRetry() : st::LockRetry(nullptr, kLockAttempts - 1) {}
};

// The usage text of every command (tool.cc's table).
std::string UsageText();

// "store error 9903: File not found" for error number e (the store's last result).
std::string StoreErrorText(int e = st::IsamError());
// "tomotool: WHAT" on err; kExitFailed. FailStore adds the store's last error.
int Fail(Io& io, const std::string& what);
int FailStore(Io& io, const std::string& what);
// A key with bytes outside printable ASCII (and the backslash) as \xNN, added to out.
void AppendEscaped(std::string& out, std::string_view key);
std::string Escaped(std::string_view key);
// A whole decimal number; false for anything else.
bool ParseInt(const std::string& s, std::int64_t* v);

// The store started for one command and ended with it, in network mode: databases are opened
// shared, so tomotool works beside running stations.
class StoreSession {
 public:
  StoreSession() {
    st::BTInitIsam(1, tomo::platform::FreeMemory() - kPoolBytes, false);
    ok_ = st::IsamSucceeded();
  }
  ~StoreSession() {
    if (ok_) st::IsamShutdown();
  }
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// One bibliographic database opened shared (records::OpenBibDatabase: 1403-byte records pinned,
// never the security database); closed by Close() (whose result counts) or, on early ways out,
// by the destructor. An open that meets a lock held elsewhere is tried again.
class OpenDatabase {
 public:
  explicit OpenDatabase(const std::string& name) {
    ToolRetry retry;
    // The security database is refused without a store call: handle_ stays empty.
    st::WithLockRetry(retry, [&] { result_ = rec::OpenBibDatabase(handle_, name); });
  }
  ~OpenDatabase() {
    if (handle_) st::FileblockClose(handle_);
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  st::Fileblock* get() const { return handle_; }
  bool RefusedAsSecurityDatabase() const {
    return result_ == rec::BibOpenResult::kSecurityDatabase;
  }
  bool Close() {
    st::FileblockClose(handle_);
    const bool ok = st::IsamSucceeded();
    if (ok) handle_ = nullptr;
    return ok;
  }

 private:
  st::Fileblock* handle_ = nullptr;
  rec::BibOpenResult result_ = rec::BibOpenResult::kStoreError;
};

int RefuseSecurityDatabase(Io& io, const std::string& name);
// "store error N: text", and for a file that failed, why ("; the disk is full").
std::string ExportFailureText(const exports::ExportOutcome& out);
// Why an open failed, in words, where the store's number alone would mislead.
void ExplainOpenFailure(const std::string& name, Io& io);
// Starts the store and opens NAME; on failure reports it and leaves db empty.
bool OpenOrReport(const std::string& name, StoreSession& session, std::unique_ptr<OpenDatabase>& db,
                  Io& io);
// Takes the fileblock lock, waiting for other stations a while; false with the store's error.
bool Lock(st::Fileblock* fb);
int CloseOrReport(OpenDatabase& db, const std::string& name, Io& io);

// The commands: args after the command's name; the exit code.
int Create(const std::vector<std::string>& a, Io& io);
int Import(const std::vector<std::string>& a, Io& io);
int Export(const std::vector<std::string>& a, Io& io);
int Report(const std::vector<std::string>& a, Io& io);
int Check(const std::vector<std::string>& a, Io& io);
int Rebuild(const std::vector<std::string>& a, Io& io);
int Dump(const std::vector<std::string>& a, Io& io);
int Keys(const std::vector<std::string>& a, Io& io);

}  // namespace tomo::tomotool
