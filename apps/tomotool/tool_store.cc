// tomotool create, check, rebuild, dump and keys: the database itself.
#include "apps/tomotool/tool_parts.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "apps/tomotool/query_lines.h"
#include "formats/exchange/text_codec.h"
#include "platform/file_system.h"
#include "records/bib_fileblock.h"
#include "records/bib_rules.h"
#include "records/bibrecord.h"
#include "records/record_ops.h"
#include "records/text_index.h"
#include "store/check/checker.h"
#include "store/key_range.h"

namespace tomo::tomotool {
namespace {}  // namespace

int Create(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  StoreSession session;
  if (!session.ok()) return FailStore(io, "cannot start the store");
  // The store never makes a fileblock over an existing NAME.DAT: of two creators one wins.
  const rec::BibFileblockParameters& p = rec::kBibFileblock;
  st::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  const std::string data = store::check::FilesOfFileblock(name).data;
  if (st::IsamError() == st::err::kUndefinedDos && pf::Files().Exists(data)) {
    return Fail(io, "create " + name + ": " + pf::Files().Resolve(data) +
                        " already exists (erase it first to make a new database there)");
  }
  if (!st::IsamSucceeded()) return FailStore(io, "create " + name);
  if (const int e = rec::MakeTextIndex(name); e != 0) {
    io.err << "tomotool: the text index of " << name << " could not be made: " << StoreErrorText(e)
           << " (searches read every record until tomotool rebuild " << name << " makes it)\n";
  }
  io.out << "created " << name << "\n";
  return kExitOk;
}

namespace {

// What the check says of the text index beside the data file (empty without one).
std::string TextIndexLine(const std::string& name, const rec::TextIndexReport& r) {
  using State = rec::TextIndexReport::State;
  const std::string remedy = " (tomotool rebuild " + name + " makes it again)\n";
  switch (r.state) {
    case State::kNone:
      return {};
    case State::kNotValid:
      return "note: the text index is not known to match the records and is not used; searches"
             " read every record" +
             remedy;
    case State::kAgrees:
      return "text index: agrees with every record\n";
    case State::kDiffers:
      return "fault: the text index differs from " + std::to_string(r.wrong_slots) +
             " records (the first: record " + std::to_string(r.first_wrong) + ")" + remedy;
    case State::kUnread:
      return "fault: the records could not be read to check the text index: " +
             StoreErrorText(r.error) + "\n";
  }
  return {};
}

}  // namespace

int Check(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  store::check::CheckOptions options;
  options.layout = BibLayout();
  // A database the store can open is checked under its fileblock lock, so the files hold one
  // consistent state while other stations work; one it cannot open (damaged, or left by a
  // station that died while changing it) is in use by nobody and is checked as it lies.
  // Without either file there is nothing to check: that is not damage.
  const store::check::FileblockFiles files = store::check::FilesOfFileblock(name);
  if (!pf::Files().Exists(files.data) && !pf::Files().Exists(files.index)) {
    io.err << "tomotool: " << name << ": no such database (" << files.data << " and " << files.index
           << " do not exist)\n";
    return kExitUsage;
  }
  StoreSession session;
  if (!session.ok()) return FailStore(io, "cannot start the store");
  std::unique_ptr<OpenDatabase> db;
  if (pf::Files().Exists(files.data)) {
    db = std::make_unique<OpenDatabase>(name);
    if (!db->get()) {
      if (db->RefusedAsSecurityDatabase()) return RefuseSecurityDatabase(io, name);
      if (st::IsamLockConflict()) return FailStore(io, "cannot open " + name);
      db.reset();
    } else if (!Lock(db->get())) {
      return FailStore(io, "locking " + name);
    }
  }
  const store::check::Report report = store::check::CheckFileblock(name, BibExpectedKeys, options);
  const rec::TextIndexReport text = db ? rec::CheckTextIndex(db->get()) : rec::TextIndexReport{};
  if (db) {
    st::FileblockUnlock(db->get());
    if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  }
  const std::string found = store::check::FormatReport(report) + TextIndexLine(name, text);
  const bool text_fault = text.state == rec::TextIndexReport::State::kDiffers ||
                          text.state == rec::TextIndexReport::State::kUnread;
  if (!report.Sound() || text_fault) {
    io.out << found;
    io.out << name << ": damaged: " << report.Total() + (text_fault ? 1 : 0) << " faults found\n";
    return kExitFailed;
  }
  io.out << found;  // notes only
  io.out << name << ": sound: " << report.stats.liveRecords << " records, "
         << report.stats.erasedRecords << " erased";
  for (std::size_t k = 0; k < report.stats.keys.size(); ++k) {
    io.out << "; key " << k + 1 << ": " << report.stats.keys[k].entries << " entries";
  }
  io.out << "\n";
  return kExitOk;
}

// The index rebuild (records::RebuildIndex): under the fileblock lock the four keys are
// emptied, the fileblock is written out, closed and opened again, and every live record's keys
// are inserted.
int Rebuild(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  st::Fileblock* fb = db->get();
  ToolRetry retry;
  const rec::RebuildResult result =
      rec::RebuildIndex(fb, retry, nullptr, [&](st::Fileblock*& reopened) {
        if (CloseOrReport(*db, name, io) != kExitOk) return false;
        if (!OpenOrReport(name, session, db, io)) return false;
        reopened = db->get();
        return true;
      });
  if (result.reopen_failed) return kExitFailed;  // reported by the close or the open
  if (!result.ok()) {
    std::string what = "writing out " + name;
    if (result.outcome == rec::RecordOutcome::kLockNotObtained) what = "locking " + name;
    if (result.failed_key != 0) what = "emptying key " + std::to_string(result.failed_key);
    if (result.failed_record != 0) {
      return Fail(io, "indexing record " + std::to_string(result.failed_record) + " of " + name +
                          ": " + StoreErrorText(result.error) +
                          " (the index is incomplete until a rebuild succeeds)");
    }
    return Fail(io, what + ": " + StoreErrorText(result.error));
  }
  if (CloseOrReport(*db, name, io) != kExitOk) return kExitFailed;
  io.out << result.indexed << " records indexed\n";
  if (result.text_index_error != 0) {
    io.err << "tomotool: the text index of " << name
           << " could not be made: " << StoreErrorText(result.text_index_error)
           << " (searches read every record)\n";
  }
  if (result.unreadable > 0) {
    return Fail(io, std::to_string(result.unreadable) + " record slots could not be read");
  }
  return kExitOk;
}

int Dump(const std::vector<std::string>& a, Io& io) {
  const std::string& name = a[0];
  std::int64_t n = 0;
  if (!ParseInt(a[1], &n)) {
    io.err << "tomotool: RECNO must be a number: " << a[1] << "\n" << UsageText();
    return kExitUsage;
  }
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  const std::int32_t slots = st::RecordSlots(db->get());
  if (n < 1 || n >= slots) {
    return Fail(
        io, "record " + a[1] + " does not exist (records 1.." + std::to_string(slots - 1) + ")");
  }
  std::vector<std::uint8_t> bytes(rec::kRecordLength);
  st::RecordRead(db->get(), static_cast<st::RecNo>(n), bytes.data(), false);
  if (!st::IsamSucceeded()) return FailStore(io, "reading record " + a[1]);
  const rec::BibRecord r = rec::BibRecord::FromBytes(bytes);
  if (rec::RecordIsLive(r)) {
    io.out << "record " << n << ": live\n";
  } else {
    io.out << "record " << n << ": erased (next erased record " << r.DeleteMark() << ")\n";
  }
  for (const rec::FieldDescriptor& f : rec::FieldTable()) {
    std::string label(f.name);
    label.resize(std::max<std::size_t>(label.size() + 1, 12), ' ');
    std::string value;
    if (f.field == rec::Field::kDeleteMark) {
      value = std::to_string(r.DeleteMark());
    } else if (f.field == rec::Field::kOwnerStamp) {
      const rec::OwnerStampBytes s = r.OwnerStamp();
      value = Escaped(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
    } else if (f.field == rec::Field::kLiCode) {
      value = rec::Unpack6(r.Text(f.field));
      value.erase(value.find_last_not_of(' ') + 1);
    } else {
      value = r.Text(f.field);  // code page 437 bytes as stored
    }
    if (value.empty()) label.erase(label.find_last_not_of(' ') + 1);  // no trailing blanks
    io.out << label << value << "\n";
  }
  io.out << "key 1       " << Escaped(rec::MakeAuthorKey(r)) << "\n";
  io.out << "key 2       " << Escaped(rec::MakeTitleKey(r)) << "\n";
  for (const std::string& w : rec::SplitKeywords(r.Text(rec::Field::kKeywords))) {
    if (rec::IsIndexedKeyword(w)) io.out << "key 3       " << Escaped(w) << "\n";
  }
  io.out << "key 4       " << Escaped(rec::MakeAuthorTitleKey(r)) << "\n";
  return CloseOrReport(*db, name, io);
}

namespace {

// The prefix typed (record text in UTF-8) as the index holds it: code page 437, upper-cased;
// key 4 is packed, so a prefix of it is packed too and only the bytes filled entirely by the
// prefix's six-bit codes are compared. False with the reason in why when the text holds a
// character code page 437 has no form for.
bool KeyPrefix(int keyNo, const std::string& typed, std::string* prefix, std::string* why) {
  char32_t missing = 0;
  if (!ex::ArgumentToCp437(typed, prefix, &missing)) {
    *why = "PREFIX " + typed + ": " + ex::NoCp437FormText(missing);
    return false;
  }
  *prefix = rec::KeyUpperCase(*prefix);
  if (keyNo == rec::kAuthorTitleKeyNo && !prefix->empty()) {
    const std::size_t chars = std::min(prefix->size(), std::size_t{20});
    *prefix = rec::Pack6(*prefix, rec::kAuthorTitleKeyLength).substr(0, chars * 6 / 8);
  }
  return true;
}

// The entries of keyNo that begin with prefix, one line each; false when the index could not
// be read. The range is read in batches, each under one refresh, and ends at the prefix's end;
// a batch that meets another station's lock waits for it as the other commands do.
bool ListKeys(st::Fileblock* fb, int keyNo, const std::string& prefix, std::ostream& out) {
  ToolRetry retry;
  st::KeyRangeReader reader(fb, keyNo, prefix);
  reader.SetRetry(&retry);
  st::IndexEntry entry;
  // The lines go out a block at a time: a listing can run to millions of them.
  std::string text;
  char number[16];
  while (reader.Next(&entry)) {
    text.append(number, std::to_chars(number, number + sizeof number, entry.Number).ptr);
    text += '\t';
    AppendEscaped(text, entry.Key);
    if (keyNo == rec::kAuthorTitleKeyNo) {
      std::string plain = rec::Unpack6(entry.Key);
      plain.erase(plain.find_last_not_of(' ') + 1);
      text += '\t';
      text += plain;
    }
    text += '\n';
    if (text.size() >= kExportFlushBytes) {
      out << text;
      text.clear();
    }
  }
  out << text;
  return !reader.failed();
}

}  // namespace

int Keys(const std::vector<std::string>& args, Io& io) {
  std::vector<std::string> a;
  std::optional<std::string> queries;
  std::string why;
  if (!TakeQueriesOption(args, a, queries, why) || a.size() < 2 || a.size() > (queries ? 2 : 3)) {
    if (why.empty()) why = "keys takes NAME KEYNO [PREFIX | --queries FILE]";
    io.err << "tomotool: " << why << "\n" << UsageText();
    return kExitUsage;
  }
  const std::string& name = a[0];
  std::int64_t k = 0;
  if (!ParseInt(a[1], &k) || k < 1 || k > rec::kBibKeyCount) {
    io.err << "tomotool: KEYNO must be 1, 2, 3 or 4: " << a[1] << "\n" << UsageText();
    return kExitUsage;
  }
  const int keyNo = static_cast<int>(k);
  std::string prefix;
  if (!queries && !KeyPrefix(keyNo, a.size() > 2 ? a[2] : "", &prefix, &why)) {
    io.err << "tomotool: " << why << "\n" << UsageText();
    return kExitUsage;
  }
  StoreSession session;
  std::unique_ptr<OpenDatabase> db;
  if (!OpenOrReport(name, session, db, io)) return kExitFailed;
  const std::string what = "reading key " + a[1] + " of " + name;
  if (!queries) {
    if (!ListKeys(db->get(), keyNo, prefix, io.out)) return FailStore(io, what);
    return CloseOrReport(*db, name, io);
  }
  // Many prefixes, one a line: a block each, and the first that cannot be read ends the run; a
  // line that is no prefix is told and the run goes on (exit code 2 at the end).
  bool listed = true;
  bool unusable_line = false;
  const bool read = ForEachQueryLine(
      *queries, io.in, io.out,
      [&](std::size_t number, const std::string& line) {
        std::string bad;
        if (!KeyPrefix(keyNo, line, &prefix, &bad)) {
          io.err << "tomotool: keys: line " << number << ": " << bad << "\n";
          unusable_line = true;
          return;
        }
        if (listed && !ListKeys(db->get(), keyNo, prefix, io.out)) {
          FailStore(io, what + " (line " + std::to_string(number) + ")");
          listed = false;
        }
      },
      why);
  if (!read) {
    io.err << "tomotool: keys: " << why << "\n";
    CloseOrReport(*db, name, io);
    return kExitFailed;
  }
  const int closed = CloseOrReport(*db, name, io);
  if (!listed) return kExitFailed;
  return closed == kExitOk && unusable_line ? kExitUsage : closed;
}

}  // namespace tomo::tomotool
