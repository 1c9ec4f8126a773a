#include "repair/tfix.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file_system.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bib_open.h"
#include "records/text_index.h"
#include "store/isam.h"
#include "store/station_guard.h"

namespace tomo::repair {
namespace {

// The program's texts, exactly as the users know them.
constexpr const char* kTitle = "TFIX 3.0";
constexpr const char* kSubtitle = "TOMO/NET database repair utility. For release 3.x or later";
constexpr const char* kPrompt = "Enter name of database to repair (press RETURN to exit): ";
constexpr const char* kInitFailed = "BTInitIsam failed. Not enough memory available";
constexpr const char* kWorking = "  Working ";
constexpr const char* kNotFoundHint = "Make sure TFIX and the data file are in the same directory.";
constexpr const char* kRepaired = " records found and repaired.";
constexpr const char* kRebuild1 = "Now activate TOMONET and rebuild the index for this database";
constexpr const char* kRebuild2 = "using the R (ReIndex) option on the maintenance sub-menu.";
constexpr const char* kConvertFailed = "Convert failed. IsamError = ";
// The security database is never reorganised as 1403-byte records: that would leave no users.
constexpr const char* kSecurityRefused1 =
    " is the TOMO/NET security database: TFIX does not repair it.";
constexpr const char* kSecurityRefused2 = "Its users are kept with TOMOADM.";
// Nor is a data file whose header names another record length: its slots are not records.
constexpr const char* kOtherLength1 = ".DAT holds records of ";
constexpr const char* kOtherLength2 = " bytes, not TOMO/NET records: TFIX does not repair it.";

// Page pool: all but 3,392 + 3 x 65,536 bytes of the heap are left to the reorganisation.
constexpr std::int64_t kHeapKept = 3392 + 3 * 65536;
constexpr std::size_t kNameLength = 8;

// The spinner glyphs, code page 437 220 (lower half block) and 223 (upper half block), as the
// terminal shows them.
constexpr const char* kLowerHalf = "\xE2\x96\x84";
constexpr const char* kUpperHalf = "\xE2\x96\x80";

// The number of a reorganisation refused because a station works on the database.
constexpr int kInUse = store::err::kReadLockPrevents;
// The number of a file of the database that is a symbolic link, which is never followed: the
// reorganisation would copy what the link points at (the security database, say) into a new,
// plain NAME.DAT.
constexpr int kLinked = store::err::kInvalidAccessCode;

// The bare database name: the part after the last directory separator, at most 8 characters.
std::string BareName(const std::string& typed) {
  std::size_t k = typed.find_last_of("\\:/");
  std::string name = k == std::string::npos ? typed : typed.substr(k + 1);
  return name.substr(0, kNameLength);
}

// NAME as the data file on disk spells it ("books" finds BOOKS.DAT and gives "BOOKS"), so
// the reorganised files keep the spelling of the files they replace.
std::string OnDiskName(const std::string& name) {
  const std::string dat = platform::BaseName(platform::Files().Resolve(name + ".DAT"));
  return dat.size() > 4 ? dat.substr(0, dat.size() - 4) : name;
}

// Whether a file of the database (NAME.DAT, NAME.IX, NAME.DIA) is a symbolic link.
bool AnyFileLinked(const std::string& name) {
  const store::FileNames names = store::MakeFileNames(name);
  for (const std::string& path : {names.data, names.index, names.coordination}) {
    std::error_code ec;
    if (std::filesystem::is_symlink(platform::Files().Resolve(path), ec)) return true;
  }
  return false;
}

class Tfix {
 public:
  explicit Tfix(TfixConsole c) : c_(c) {}

  int Run() {
    store::BTInitIsam(0, platform::FreeMemory() - kHeapKept, false);
    if (!store::IsamSucceeded()) {
      Line(kInitFailed);
      return Finish();
    }
    if (c_.terminal) c_.out << "\x1b[H\x1b[2J";
    Line(kTitle);
    Line(kSubtitle);
    Line("");
    c_.out << kPrompt << std::flush;
    std::string answer;
    std::getline(c_.in, answer);
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.empty()) return Shutdown();
    if (c_.terminal) c_.out << "\x1b[?25l";
    const std::string name = BareName(answer);
    if (records::IsSecurityDatabaseName(name)) {
      Line("");
      Line("Error. " + name + kSecurityRefused1);
      Line(kSecurityRefused2);
      return Shutdown();
    }
    if (!platform::Files().Exists(name + ".DAT")) {
      Line("");
      Line("Error. " + name + ".DAT not found.");
      Line(kNotFoundHint);
      return Shutdown();
    }
    const std::string on_disk = OnDiskName(name);
    // A header that cannot be trusted (0) says nothing about the slots: the file is then
    // reorganised as bibliographic records.
    const std::int32_t length = store::TrustedRecordLength(on_disk + ".DAT");
    if (length != 0 && length != records::kBibFileblock.record_length) {
      Line("");
      Line("Error. " + name + kOtherLength1 + std::to_string(length) + kOtherLength2);
      return Shutdown();
    }
    Line("");
    Line("");
    const bool linked = AnyFileLinked(on_disk);
    // No other station may have the files open while they are replaced (store/station_guard.h).
    store::NoStationGuard guard;
    const bool alone = !linked && guard.Acquire(on_disk, records::kBibFileblock.key_count);
    if (alone) {
      // The text index names the slots of the file being replaced: it goes (rebuilt with the
      // index).
      records::DropTextIndex(on_disk);
      Reorganize(on_disk);
    }
    c_.out << '\r' << (c_.terminal ? "\x1b[K" : "") << '\r' << '\n';
    if (!alone) {
      c_.out << kConvertFailed << (linked ? kLinked : kInUse);
    } else if (store::IsamSucceeded()) {
      Line("");
      Line(std::to_string(repaired_) + kRepaired);
      Line("");
      Line(kRebuild1);
      Line(kRebuild2);
    } else {
      c_.out << kConvertFailed << store::IsamError();
    }
    c_.out << '\n';
    return Shutdown();
  }

 private:
  void Reorganize(const std::string& name) {
    const auto& p = records::kBibFileblock;
    store::ReorganizeDataFile(
        name, p.record_length, p.key_count, p.keys, p.record_length,
        [this](const void*, int) { return BuildKey(); },
        [this](const void* from, void* to, std::int32_t length) {
          return Convert(from, to, length);
        });
  }

  // Keeps every live slot unchanged; erased slots (first four bytes not zero) are dropped.
  bool Convert(const void* from, void* to, std::int32_t length) {
    if (repaired_ == 0) c_.out << kWorking << '\r';
    const auto* src = static_cast<const std::uint8_t*>(from);
    if (src[0] | src[1] | src[2] | src[3]) return false;
    std::copy(src, src + length, static_cast<std::uint8_t*>(to));
    Spin(repaired_ % 2 == 1 ? kUpperHalf : kLowerHalf);
    ++repaired_;
    return true;
  }

  // No keys are built: the index stays empty until TOMONET rebuilds it.
  std::string BuildKey() {
    Spin(spins_ % 2 == 1 ? kLowerHalf : kUpperHalf);
    ++spins_;
    return {};
  }

  void Spin(const char* glyph) { c_.out << '\r' << glyph << '\r' << std::flush; }
  void Line(const std::string& text) { c_.out << text << '\n'; }

  int Shutdown() {
    store::IsamShutdown();
    return Finish();
  }
  int Finish() {
    if (c_.terminal) c_.out << "\x1b[?25h";
    c_.out << std::flush;
    return 0;
  }

  TfixConsole c_;
  std::uint32_t repaired_ = 0;
  std::uint32_t spins_ = 0;
};

}  // namespace

int RunTfix(TfixConsole console) {
  return Tfix(console).Run();
}

}  // namespace tomo::repair
