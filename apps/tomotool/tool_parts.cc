
#include "apps/tomotool/tool_parts.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "export/export_run.h"
#include "platform/file_system.h"
#include "platform/user_output.h"
#include "records/bib_fileblock.h"
#include "store/check/checker.h"

namespace tomo::tomotool {

// "store error 9903: File not found" for error number e (the store's last result).
std::string StoreErrorText(int e) {
  std::string s = "store error " + std::to_string(e);
  const std::string text = st::IsamErrorText(e);
  if (!text.empty()) s += ": " + text;
  return s;
}

int Fail(Io& io, const std::string& what) {
  io.err << "tomotool: " << what << "\n";
  return kExitFailed;
}
int FailStore(Io& io, const std::string& what) {
  return Fail(io, what + ": " + StoreErrorText());
}

// Key bytes as readable text: printable ASCII as is, the rest as \xNN.
// A key with bytes outside printable ASCII (and the backslash) as \xNN, added to out.
void AppendEscaped(std::string& out, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : key) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string Escaped(std::string_view key) {
  std::string out;
  AppendEscaped(out, key);
  return out;
}

bool ParseInt(const std::string& s, std::int64_t* v) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, *v);
  return ec == std::errc() && p == end;
}

int RefuseSecurityDatabase(Io& io, const std::string& name) {
  return Fail(io, name +
                      " is the security database (TOMOSEC): it is not a bibliographic "
                      "database; users are changed with tomoadm or tomotool adduser");
}

namespace {

// The RecordLength field of a data file's header, read directly (0 when it cannot be read).
std::int32_t HeaderRecordLength(const std::string& name) {
  std::unique_ptr<pf::File> file;
  std::uint8_t b[4] = {};
  if (pf::Files().Open(store::check::FilesOfFileblock(name).data, pf::OpenMode::kReadOnly, &file) !=
          pf::DosError::kNone ||
      file->ReadAt(12, b, 4).transferred != 4) {
    return 0;
  }
  return static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
}

}  // namespace

// Why an open failed, in words, where the store's number alone would mislead.
void ExplainOpenFailure(const std::string& name, Io& io) {
  if (st::IsamError() == st::err::kInvalidAccessCode) {
    const store::check::FileblockFiles files = store::check::FilesOfFileblock(name);
    const std::string dia = files.data.substr(0, files.data.size() - 3) + "DIA";
    for (const std::string& path : {files.data, files.index, dia}) {
      std::error_code ec;
      if (std::filesystem::is_symlink(pf::Files().Resolve(path), ec)) {
        io.err << "tomotool: " << pf::Files().Resolve(path)
               << " is a symbolic link: the files of a database must be plain files\n";
      }
    }
    return;
  }
  if (st::IsamError() == kCoordinationDamaged) {
    const std::string data = store::check::FilesOfFileblock(name).data;
    io.err << "tomotool: " << pf::Files().Resolve(data.substr(0, data.size() - 3) + "DIA")
           << ", the coordination file, is damaged; with no station working on the database, "
              "delete it (the next open makes it anew)\n";
    return;
  }
  if (st::IsamError() != kNeedsRebuild) return;
  // The store gives 10010 for a missing index file too: then the data file is not to blame.
  const std::string index = store::check::FilesOfFileblock(name).index;
  if (pf::Files().Exists(store::check::FilesOfFileblock(name).data) && !pf::Files().Exists(index)) {
    io.err << "tomotool: the index file " << pf::Files().Resolve(index)
           << " does not exist; tfix makes an empty one (reorganising the data file), then run "
              "tomotool rebuild\n";
    return;
  }
  const std::int32_t length = HeaderRecordLength(name);
  if (length != 0 && length != rec::kBibFileblock.record_length) {
    io.err << "tomotool: " << name << " holds records of " << length
           << " bytes, not 1403-byte bibliographic records\n";
    return;
  }
  io.err << "tomotool: the data file was not closed cleanly or its header is damaged; "
            "reorganise it with tfix, then run tomotool rebuild\n";
}

// Starts the store and opens NAME; on failure reports it and leaves db empty.
bool OpenOrReport(const std::string& name, StoreSession& session, std::unique_ptr<OpenDatabase>& db,
                  Io& io) {
  if (!session.ok()) {
    FailStore(io, "cannot start the store");
    return false;
  }
  db = std::make_unique<OpenDatabase>(name);
  if (!db->get()) {
    if (db->RefusedAsSecurityDatabase()) {
      RefuseSecurityDatabase(io, name);
    } else {
      FailStore(io, "cannot open " + name);
      ExplainOpenFailure(name, io);
    }
    db.reset();
    return false;
  }
  return true;
}

// Takes the fileblock lock, waiting for other stations a while; false with the store's error.
bool Lock(st::Fileblock* fb) {
  ToolRetry retry;
  return st::WithLockRetry(retry, [fb] { st::FileblockLock(fb); });
}

int CloseOrReport(OpenDatabase& db, const std::string& name, Io& io) {
  if (!db.Close()) return FailStore(io, "closing " + name);
  return kExitOk;
}

// "store error N: text", and for a file that failed, why ("; the disk is full").
std::string ExportFailureText(const exports::ExportOutcome& out) {
  std::string s = StoreErrorText(out.error_number);
  if (out.file_failure.failed()) s += "; " + out.file_failure.Text();
  // A refused FILE was never touched; any other failure removed what it had written.
  if (out.file_failure.refusal == pf::OutputRefusal::kNone) s += " (no file was left)";
  return s;
}

}  // namespace tomo::tomotool
