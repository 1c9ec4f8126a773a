#include "store/internal/data_file.h"

#include <algorithm>
#include <cstring>

#include "store/byte_order.h"
#include "store/internal/file_io.h"

namespace tomo::store {

void EncodeDataHeader(const DataHeader& h, std::uint8_t* out) {
  PutI32(out + 0, h.first_free);
  PutI32(out + 4, h.free_count);
  PutI32(out + 8, h.highest_record);
  PutI32(out + 12, h.record_length);
  PutI32(out + 16, h.key_count);
  out[20] = h.update_flag;
}

DataHeader DecodeDataHeader(const std::uint8_t* in) {
  DataHeader h;
  h.first_free = GetI32(in + 0);
  h.free_count = GetI32(in + 4);
  h.highest_record = GetI32(in + 8);
  h.record_length = GetI32(in + 12);
  h.key_count = GetI32(in + 16);
  h.update_flag = in[20];
  return h;
}

// Made with O_EXCL: an existing file of that name (a database, or a link) is never replaced,
// and of two stations making it at once exactly one succeeds. What this call made is deleted
// again when it fails later.
Status DataFile::Create(const std::string& path, std::int32_t record_length,
                        std::int32_t key_count) {
  std::unique_ptr<platform::File> file;
  Status s = CreateNewFile(path, &file);
  if (s != kOk) return s;
  DataHeader h;
  h.record_length = record_length;
  h.key_count = key_count;
  std::uint8_t bytes[kDataHeaderSize];
  EncodeDataHeader(h, bytes);
  s = WriteZeros(*file, 0, static_cast<std::uint64_t>(record_length));
  if (s == kOk) s = WriteFully(*file, 0, bytes, sizeof bytes);
  const Status closed = CloseFile(file);
  if (s == kOk) s = closed;
  if (s != kOk) DeleteFile(path);
  return s;
}

Status DataFile::Open(const std::string& path) {
  path_ = path;
  if (Status s = OpenFile(path, &file_); s != kOk) return s;
  return ReloadHeader();
}

Status DataFile::ReloadHeader() {
  std::uint8_t bytes[kDataHeaderSize];
  if (Status s = ReadFully(*file_, 0, bytes, sizeof bytes); s != kOk) return s;
  const DataHeader h = DecodeDataHeader(bytes);
  if (pinned_length_ != 0 && h.record_length != pinned_length_) return err::kFileDefect;
  header_ = h;
  header_dirty = false;
  return kOk;
}

Status DataFile::CheckAgainstLength() {
  const DataHeader& h = header_;
  if (h.highest_record < 0) return err::kFileDefect;
  if (file_->Remote()) {
    if (Status s = FromDos(FileCall::kRead, file_->RefreshLength()); s != kOk) return s;
  }
  std::uint64_t size = 0;
  if (platform::DosError e = file_->Size(&size); e != platform::DosError::kNone) {
    return FromDos(FileCall::kRead, e);
  }
  const auto length = static_cast<std::uint64_t>(h.record_length);
  const std::uint64_t end = (static_cast<std::uint64_t>(h.highest_record) + 1) * length;
  if (size >= end + length) return err::kFileDefect;  // records the header does not count
  if (size >= end) return kOk;
  // Shorter than the header says. A network client's idea of the length may lag behind: the
  // last byte is read (with the store's repeats for a remote file) before the slots count as
  // missing.
  std::uint8_t last = 0;
  const Status s = ReadFully(*file_, end - 1, &last, 1);
  return s == err::kReadError ? err::kFileDefect : s;
}

Status DataFile::CutAfter(std::int32_t last) {
  const std::uint64_t end = SlotOffset(last) + static_cast<std::uint64_t>(header_.record_length);
  std::uint64_t size = 0;
  if (platform::DosError e = file_->Size(&size); e != platform::DosError::kNone) {
    return FromDos(FileCall::kRead, e);
  }
  if (size <= end) return kOk;
  return FromDos(FileCall::kWrite, file_->Truncate(end));
}

Status DataFile::Close() {
  return CloseFile(file_);
}

Status DataFile::ReadRecord(std::int32_t number, void* buffer) {
  if (number < 0) return err::kReadError;  // no slot there: as a read beyond the end
  return ReadFully(*file_, SlotOffset(number), buffer,
                   static_cast<std::size_t>(header_.record_length));
}

Status DataFile::ReadRecords(std::int32_t first, std::int32_t count, void* buffer) {
  if (first < 0 || count < 0) return err::kReadError;  // no slots there: as beyond the end
  if (count == 0) return kOk;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(header_.record_length);
  // A run of slots copied out is read by call, not through the file's view: it leaves no
  // mapped pages behind. A caller that can use the slots in place reads them by ViewRecords.
  return ReadFully(*file_, SlotOffset(first), buffer, static_cast<std::size_t>(bytes));
}

Status DataFile::ViewRecords(std::int32_t first, std::int32_t count, const SlotsUse& use) {
  if (first < 0 || count < 0) return err::kReadError;  // as ReadRecords
  if (count == 0) return kOk;
  const std::uint64_t offset = SlotOffset(first);
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(header_.record_length);
  if (bytes > SIZE_MAX) return err::kReadError;
  const auto n = static_cast<std::size_t>(bytes);
  // A view is only given when the whole run lies inside the file: a slot beyond the end is
  // then found by ReadRecords, with its error.
  auto in_place = [&](const std::uint8_t* view) { use(first, count, view); };
  switch (platform::ViewForRead(*file_, offset, n, in_place)) {
    case platform::ViewRead::kDone:
      file_->ReleaseView(offset, n);
      return kOk;
    case platform::ViewRead::kCut:
      file_->ReleaseView(offset, n);
      return err::kReadError;  // slots cut off the file while use read them
    case platform::ViewRead::kNoView:
      break;
  }
  const auto length = static_cast<std::size_t>(header_.record_length);
  const auto piece = static_cast<std::int32_t>(std::max<std::size_t>(1, kMaxTransfer / length));
  run_buffer_.resize(static_cast<std::size_t>(std::min(piece, count)) * length);
  for (std::int32_t done = 0; done < count; done += piece) {
    const std::int32_t now = std::min(piece, count - done);
    if (Status s = ReadRecords(first + done, now, run_buffer_.data()); s != kOk) return s;
    use(first + done, now, run_buffer_.data());
  }
  return kOk;
}

bool DataFile::Scattered(std::size_t count, std::uint64_t span) const {
  // Touching a page of the view faults in a window of the file around it (the kernel's
  // fault-around, 64 KiB), and what was faulted in is unmapped again at the end: measured, a
  // window costs about as much as four read calls of a record, and a read call leaves nothing
  // mapped. Records further apart than a window fault a window each, so they are read by call
  // until the lists so far (and those planned) have asked for four records for each window of
  // the file: a walk over much of it, as an export's, is cheaper through the view.
  constexpr std::uint64_t kWindow = 64 * 1024;
  constexpr std::uint64_t kReadsPerWindow = 4;
  const std::uint64_t slots = static_cast<std::uint64_t>(std::max(header_.highest_record, 0)) + 1;
  const std::uint64_t windows = slots * static_cast<std::uint64_t>(header_.record_length) / kWindow;
  return span / count > kWindow && static_cast<std::uint64_t>(listed_) < kReadsPerWindow * windows;
}

Status DataFile::ReadRecordList(const std::vector<std::int32_t>& numbers, void* buffer) {
  const auto length = static_cast<std::size_t>(header_.record_length);
  auto* out = static_cast<std::uint8_t*>(buffer);
  // A copy reads every byte of a slot: the whole slot a few places ahead is fetched.
  return WalkList(numbers, {4, length}, [&](std::size_t i, const std::uint8_t* slot) {
    std::memcpy(out + i * length, slot, length);
  });
}

Status DataFile::ViewRecordList(const std::vector<std::int32_t>& numbers, const ListUse& use) {
  // A test in place mostly reads the front of a slot (the fields in order, up to the first that
  // holds its term): that part is fetched, further ahead. Measured on 62,500 slots of
  // 1,000,000: about a third less time than fetching whole slots four places ahead.
  return WalkList(numbers, {16, 768}, use);
}

template <class Use>
Status DataFile::WalkList(const std::vector<std::int32_t>& numbers, Prefetch prefetch,
                          const Use& use) {
  if (numbers.empty()) return kOk;
  const auto length = static_cast<std::size_t>(header_.record_length);
  const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
  listed_ += static_cast<std::int64_t>(numbers.size());
  if (*low >= 0 && !Scattered(numbers.size(), SlotOffset(*high) + length - SlotOffset(*low))) {
    // One view over every slot of the list: the length is asked once, not per record.
    const std::uint64_t first = SlotOffset(*low);
    const std::uint64_t span = SlotOffset(*high) + length - first;
    const std::size_t fetched = std::min(prefetch.bytes, length);
    // The slots lie anywhere in the file: each use waits for memory unless the slots a few
    // places ahead are already on their way.
    auto each = [&](const std::uint8_t* view) {
      constexpr std::size_t kLine = 64;
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i + prefetch.ahead < numbers.size()) {
          const std::uint8_t* next = view + (SlotOffset(numbers[i + prefetch.ahead]) - first);
          for (std::size_t at = 0; at < fetched; at += kLine) __builtin_prefetch(next + at);
        }
        use(i, view + (SlotOffset(numbers[i]) - first));
      }
    };
    switch (platform::ViewForRead(*file_, first, static_cast<std::size_t>(span), each)) {
      case platform::ViewRead::kDone:
        return kOk;
      case platform::ViewRead::kCut:
        return err::kReadError;  // slots cut off the file while they were handed over
      case platform::ViewRead::kNoView:
        break;
    }
  }
  const auto piece = static_cast<std::size_t>(std::max<std::size_t>(1, kMaxTransfer / length));
  std::size_t i = 0;
  while (i < numbers.size()) {
    std::size_t run = 1;  // numbers[i], numbers[i] + 1, ...: one transfer
    while (run < piece && i + run < numbers.size() && numbers[i + run - 1] < INT32_MAX &&
           numbers[i + run] == numbers[i + run - 1] + 1) {
      ++run;
    }
    run_buffer_.resize(std::max(run_buffer_.size(), run * length));
    if (Status s = ReadRecords(numbers[i], static_cast<std::int32_t>(run), run_buffer_.data());
        s != kOk) {
      return s;
    }
    for (std::size_t k = 0; k < run; ++k) use(i + k, run_buffer_.data() + k * length);
    i += run;
  }
  return kOk;
}

Status DataFile::WriteRecord(std::int32_t number, const void* buffer) {
  slots_written = true;
  return WriteFully(*file_, SlotOffset(number), buffer,
                    static_cast<std::size_t>(header_.record_length));
}

Status DataFile::WriteRecords(std::int32_t first, std::int32_t count, const void* buffer) {
  slots_written = true;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(header_.record_length);
  return WriteFully(*file_, SlotOffset(first), buffer, static_cast<std::size_t>(bytes));
}

Status DataFile::ReadLink(std::int32_t number, std::int32_t* link) {
  std::uint8_t bytes[4];
  if (Status s = ReadFully(*file_, SlotOffset(number), bytes, 4); s != kOk) return s;
  *link = GetI32(bytes);
  return kOk;
}

Status DataFile::WriteLink(std::int32_t number, std::int32_t link) {
  std::uint8_t bytes[4];
  PutI32(bytes, link);
  slots_written = true;
  return WriteFully(*file_, SlotOffset(number), bytes, 4);
}

Status DataFile::PlanNumber(NumberPlan* plan) {
  const DataHeader& h = header_;
  if (h.first_free == kNoRecord) {
    // A damaged HighestRecord must never hand out slot 0 or wrap past the largest number.
    if (h.highest_record < 0 || h.highest_record == INT32_MAX) return err::kInconsistent;
    *plan = {h.highest_record + 1, false, kNoRecord};
    return kOk;
  }
  if (h.first_free < 1 || h.first_free > h.highest_record) return err::kInconsistent;
  std::int32_t link = 0;
  if (Status s = ReadLink(h.first_free, &link); s != kOk) return s;
  if (link != kNoRecord && (link < 1 || link > h.highest_record)) return err::kInconsistent;
  *plan = {h.first_free, true, link};
  return kOk;
}

void DataFile::ApplyNumber(const NumberPlan& plan) {
  if (plan.reused) {
    header_.first_free = plan.next_first_free;
    header_.free_count = AddWrapping(header_.free_count, -1);
  } else {
    header_.highest_record = plan.number;
  }
  header_dirty = true;
}

void DataFile::PushErased(std::int32_t number) {
  header_.first_free = number;
  header_.free_count = AddWrapping(header_.free_count, 1);
  header_dirty = true;
}

Status DataFile::WriteHeader(std::uint8_t flag) {
  DataHeader h = header_;
  h.update_flag = flag;
  std::uint8_t bytes[kDataHeaderSize];
  EncodeDataHeader(h, bytes);
  if (Status s = WriteFully(*file_, 0, bytes, sizeof bytes); s != kOk) return s;
  header_dirty = false;
  written_this_lock = true;
  return kOk;
}

Status DataFile::WriteUpdateFlag(std::uint8_t flag) {
  return WriteFully(*file_, kUpdateFlagOffset, &flag, 1);
}

Status DataFile::Sync() {
  return file_ ? SyncFile(*file_) : kOk;
}

}  // namespace tomo::store
