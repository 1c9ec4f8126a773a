// Writes the seed inputs of the fileblock fuzz targets (fileblock_input.h): bibliographic
// databases made by the store -- empty, small, with erased records, edited, opened shared
// (with its NAME.DIA) -- and any fileblocks named on the command line, each packed into one
// input. Usage: fuzz_make_corpus OUT_DIR [FILEBLOCK_NAME...]
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fileblock_input.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bibrecord.h"
#include "records/record_keys.h"
#include "records/record_ops.h"
#include "store/isam.h"

namespace {

using namespace tomo;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Packs NAME.DAT / .IX / .DIA into OUT_DIR/label.
bool Pack(const std::string& name, const std::string& outDir, const std::string& label,
          std::uint8_t flags) {
  const std::string dia = ReadWhole(name + ".DIA");
  if (!dia.empty()) flags |= fuzz::kFlagDia;
  const std::string input =
      fuzz::JoinFileblockInput(flags, ReadWhole(name + ".DAT"), ReadWhole(name + ".IX"), dia);
  fuzz::WriteWhole(outDir + "/" + label, input);
  std::printf("%s: %zu bytes\n", label.c_str(), input.size());
  return true;
}

records::BibRecord Book(int i) {
  records::BibRecord r;
  r.SetText(records::Field::kAuthor1, "Author " + std::to_string(i % 4));
  r.SetText(records::Field::kTitle1, "A title of book " + std::to_string(i));
  r.SetText(records::Field::kKeywords, "printing, history; types " + std::to_string(i));
  r.SetText(records::Field::kCreated, "05Mar93");
  return r;
}

// Makes a database of `count` records under name; erases every third when `erase`.
bool MakeDatabase(const std::string& name, int count, bool erase, bool shared) {
  const auto& p = records::kBibFileblock;
  store::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  if (!store::IsamSucceeded()) return false;
  store::Fileblock* fb = nullptr;
  store::FileblockOpen(fb, name, false, false, false, shared);
  if (!store::IsamSucceeded()) return false;
  for (int i = 0; i < count; ++i) {
    store::FileblockLock(fb);
    const records::BibRecord r = Book(i);
    store::RecNo n = 0;
    const bool stored = records::InsertRecordUnderLock(fb, r, &n) == 0;
    if (erase && i % 3 == 2 && stored) {
      records::EraseRecordKeys(fb, n, r);
      store::RecordErase(fb, n);
    }
    store::FileblockUnlock(fb);
  }
  store::FileblockClose(fb);
  return store::IsamSucceeded();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [FILEBLOCK_NAME...]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  std::filesystem::create_directories(out);
  const std::string work = fuzz::FuzzDir();
  struct Seed {
    const char* label;
    int records;
    bool erase;
    bool shared;
  };
  // 80 records give author and keyword trees of more than one page.
  const Seed seeds[] = {{"empty", 0, false, false},
                        {"small", 3, false, false},
                        {"erased", 12, true, false},
                        {"shared", 5, false, true},
                        {"twolevel", 80, true, false}};
  int failed = 0;
  for (const Seed& s : seeds) {
    tomo::store::BTInitIsam(s.shared ? 1 : 0, tomo::platform::FreeMemory() - 400000, false);
    const std::string name = work + "/" + s.label;
    if (!MakeDatabase(name, s.records, s.erase, s.shared)) {
      std::fprintf(stderr, "%s: store error %d\n", s.label, tomo::store::IsamError());
      ++failed;
    }
    tomo::store::IsamShutdown();
    const std::uint8_t flags = s.shared ? fuzz::kFlagShared : 0;
    Pack(name, out, std::string("store-") + s.label, flags);
    // The same files changed by the target too (fuzz_fileblock's change step).
    if (s.erase || s.shared)
      Pack(name, out, std::string("store-") + s.label + "-change", flags | fuzz::kFlagChange);
  }
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    Pack(name, out, "db-" + std::filesystem::path(name).filename().string(), fuzz::kFlagShared);
  }
  std::filesystem::remove_all(work);
  return failed == 0 ? 0 : 1;
}
