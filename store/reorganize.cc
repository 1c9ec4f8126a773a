// Reorganisation of a data file: the old NAME.DAT is moved aside as NAME.SAV, a fresh
// fileblock is made, every slot the caller's RecordConvert accepts is copied into it (so
// records are renumbered from 1 and erased slots disappear), NAME.SAV is deleted and the keys
// are built from the caller's KeyBuilder. The old file is read slot by slot without looking
// at its header, so a file that can no longer be opened can still be reorganised.
//
// Files over one run, and what a later run makes of them:
//   NAME.DAT            -> renamed to NAME.SAV
//   NAME.SAV only       -> interrupted after the rename: a new run continues from it
//   NAME.SAV + NAME.DAT -> interrupted while copying: refused with 10465, nothing touched
//   NAME.MSG            -> text report of records removed because of duplicate keys, blocks of
//                          "Key <key>" / "with Number <k> duplicate!" / "Dump follows" /
//                          <the record's bytes>, each line ended by CR LF
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "store/errors.h"
#include "store/internal/engine.h"
#include "store/internal/file_io.h"
#include "store/internal/fileblock.h"
#include "store/isam.h"

namespace tomo::store {
namespace {

using platform::DosError;
using platform::Files;

constexpr std::int32_t kMaxSection = 65536;  // record lengths must stay below 64 KB
constexpr int kMsgWriteBase = 9500;          // + the I/O result of a failed report write
constexpr int kDiskWriteError = 101;         // I/O result of a short write (disk full)

int RenameError(DosError e) {
  switch (e) {
    case DosError::kFileNotFound:
      return err::kFileNotFound;
    case DosError::kPathNotFound:
    case DosError::kNotSameDevice:
      return err::kInvalidPath;
    default:
      return err::kUndefinedDos;
  }
}

// The NAME.MSG report, opened on the first duplicate.
class DuplicateReport {
 public:
  explicit DuplicateReport(std::string path) : path_(std::move(path)) {}
  // Appends one block; 0 or 9500 + the I/O result.
  int Add(const std::string& key, int keyNo, const std::uint8_t* record, std::int32_t length) {
    if (!file_) {
      // Made new, never through a link of that name onto another file.
      RemoveDatabaseFile(path_);
      DosError e = CreateDatabaseFile(path_, &file_);
      if (e != DosError::kNone) return kMsgWriteBase + static_cast<int>(e);
    }
    std::string block = "Key " + key + "\r\n" + "with Number " + std::to_string(keyNo) +
                        " duplicate!\r\n" + "Dump follows\r\n";
    block.append(reinterpret_cast<const char*>(record), static_cast<std::size_t>(length));
    block += "\r\n";
    platform::IoResult r = file_->WriteAt(offset_, block.data(), block.size());
    if (!r.ok()) return kMsgWriteBase + static_cast<int>(r.error);
    if (r.transferred < block.size()) return kMsgWriteBase + kDiskWriteError;
    offset_ += block.size();
    return 0;
  }
  void Close() {
    if (file_) file_->Close();
    file_.reset();
  }

 private:
  std::string path_;
  std::unique_ptr<platform::File> file_;
  std::uint64_t offset_ = 0;
};

struct Run {
  Run(std::int32_t newLength, std::int16_t keyCount, std::int32_t oldLength,
      const KeyBuilderFn& keyBuilder, const RecordConvertFn& recordConvert)
      : new_length(newLength),
        key_count(keyCount),
        old_length(oldLength),
        key_builder(keyBuilder),
        record_convert(recordConvert) {}
  std::int32_t new_length;
  std::int16_t key_count;
  std::int32_t old_length;
  const KeyBuilderFn& key_builder;
  const RecordConvertFn& record_convert;
  Fileblock* fb = nullptr;
  std::unique_ptr<platform::File> sav;
  std::vector<std::uint8_t> old_buf, new_buf;
};

// Copies the accepted slots of NAME.SAV into the new fileblock.
int CopySlots(Run& run, const std::string& savPath) {
  DosError e = OpenDatabaseFile(savPath, platform::OpenMode::kReadOnly, &run.sav);
  if (e != DosError::kNone) return FromDos(FileCall::kOpen, e);
  const auto len = static_cast<std::uint64_t>(run.old_length);
  std::uint64_t size = 0;
  if (DosError se = run.sav->Size(&size); se != DosError::kNone)
    return FromDos(FileCall::kRead, se);
  // Slot 0, the old header, is skipped; a partial last slot is dropped. The end of the file is
  // where the copying ends: a short read before it is a read error, not the end.
  const std::uint64_t slots = size / len;
  for (std::uint64_t slot = 1; slot < slots; ++slot) {
    platform::IoResult r = run.sav->ReadAt(slot * len, run.old_buf.data(), len);
    if (!r.ok()) return FromDos(FileCall::kRead, r.error);
    if (r.transferred < len) return err::kReadError;
    std::fill(run.new_buf.begin(), run.new_buf.end(), 0);
    if (!run.record_convert(run.old_buf.data(), run.new_buf.data(), run.old_length)) continue;
    RecNo n = 0;
    RecordInsert(run.fb, n, run.new_buf.data());
    if (!IsamSucceeded()) return IsamError();
  }
  FileblockFlushAll();
  if (!IsamSucceeded()) return IsamError();
  run.sav->Close();
  run.sav.reset();
  e = RemoveDatabaseFile(savPath);
  return e == DosError::kNone ? 0 : err::kUndefinedDos;
}

bool IsLive(const std::vector<std::uint8_t>& buf) {
  return buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 0;
}

// Builds every key of the live records; a record whose key a key without
// duplicates already holds is reported in NAME.MSG and removed.
int BuildKeys(Run& run, DuplicateReport& report) {
  const RecNo n = RecordsInUse(run.fb);
  if (!IsamSucceeded()) return IsamError();
  for (int i = 1; i <= run.key_count; ++i) {
    for (RecNo j = 1; j <= n; ++j) {
      RecordRead(run.fb, j, run.new_buf.data(), true);
      if (!IsamSucceeded()) return IsamError();
      if (!IsLive(run.new_buf)) continue;
      const std::string key = run.key_builder(run.new_buf.data(), i);
      if (key.empty()) continue;  // empty keys are not added
      KeyInsert(run.fb, i, j, key);
      if (IsamSucceeded()) continue;
      if (IsamError() != err::kDuplicate) return IsamError();
      if (int rc = report.Add(key, i, run.new_buf.data(), run.new_length)) return rc;
      for (int k = 1; k < i; ++k) {
        const std::string earlier = run.key_builder(run.new_buf.data(), k);
        if (!earlier.empty()) KeyErase(run.fb, k, j, earlier);
      }
      RecordErase(run.fb, j);
      if (!IsamSucceeded()) return IsamError();
    }
  }
  return 0;
}

}  // namespace

void ReorganizeDataFile(const std::string& Name, std::int32_t NewRecordLength,
                        std::int16_t KeyCount, const KeyDescriptors& Keys,
                        std::int32_t OldRecordLength, const KeyBuilderFn& KeyBuilder,
                        const RecordConvertFn& RecordConvert) {
  SetPublicResult(0);
  if (!TheEngine().initialised) return SetPublicResult(err::kNotInitialised);
  if (NewRecordLength >= kMaxSection || OldRecordLength >= kMaxSection)
    return SetPublicResult(err::kSectionTooLong);
  // A slot shorter than the 21-byte header cannot come from a data file; reading slots of
  // zero bytes would never reach the end of the file.
  if (OldRecordLength < 21) return SetPublicResult(err::kBadRecordLength);

  const FileNames names = MakeFileNames(Name);
  const std::string datPath = names.data;
  // The data file's name always ends in the extension "DAT".
  const std::string stem = datPath.substr(0, datPath.size() - 3);
  const std::string savPath = stem + "SAV";
  const std::string msgPath = stem + "MSG";

  // The old data file moved aside, or continue an interrupted run.
  const bool savExists = Files().Exists(savPath);
  if (savExists && Files().Exists(datPath)) return SetPublicResult(err::kReorganizeInterrupted);
  if (DosError e = RenameDatabaseFile(datPath, savPath); e != DosError::kNone) {
    int rc = RenameError(e);
    if (rc == err::kUndefinedDos) return SetPublicResult(err::kReadLockPrevents);
    if (!Files().Exists(savPath)) return SetPublicResult(err::kDataFileNotFound);
  }

  // The fresh fileblock, opened alone.
  FileblockCreate(Name, NewRecordLength, KeyCount, Keys);
  if (!IsamSucceeded()) return;
  Run run(NewRecordLength, KeyCount, OldRecordLength, KeyBuilder, RecordConvert);
  FileblockOpen(run.fb, Name, false, false, false, false);
  if (!IsamSucceeded()) return;

  DuplicateReport report(msgPath);
  int rc = 0;
  try {
    run.old_buf.assign(static_cast<std::size_t>(OldRecordLength), 0);
    run.new_buf.assign(static_cast<std::size_t>(NewRecordLength), 0);
  } catch (const std::bad_alloc&) {
    FileblockClose(run.fb);
    return SetPublicResult(err::kNoWorkBuffers);
  }
  rc = CopySlots(run, savPath);
  if (rc == 0) rc = BuildKeys(run, report);

  if (rc == 0) {
    report.Close();
    FileblockClose(run.fb);
    return;  // FileblockClose's own result stands
  }
  // The common clean-up after a failure: NAME.SAV and the partly filled NAME.DAT stay, so a
  // later run stops with kReorganizeInterrupted until one of them is removed by hand.
  if (run.sav) run.sav->Close();
  FileblockClose(run.fb);
  report.Close();
  if (KeyCount > 0) RemoveDatabaseFile(names.index);
  SetPublicResult(rc);
}

}  // namespace tomo::store
