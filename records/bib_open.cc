/*
 * Opens a bibliographic database after refusing names that reach the security database. The data,
 * index and coordination names that the store derives are tested by spelling and by file identity
 * before the store is called at all. After a successful open the text index is attached, and the
 * store's result is then set again for the caller.
 */
#include "records/bib_open.h"

#include <string_view>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "records/bib_fileblock.h"
#include "records/text_index.h"

namespace tomo::records {
namespace {

constexpr std::string_view kSecurityWord = "TOMOSEC";
constexpr std::string_view kSecurityFiles[] = {"TOMOSEC.DAT", "TOMOSEC.IX"};

// Whether a file name (no directory) is TOMOSEC with any extension, blanks and case aside.
bool IsSecurityFileName(std::string_view base) {
  // Without a dot the whole name stays. "tomo sec.dat" becomes "tomo sec", which matches once the
  // blank is skipped and the letters are raised.
  base = base.substr(0, base.find_last_of('.'));
  std::size_t matched = 0;
  for (char c : base) {
    if (c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (matched == kSecurityWord.size() || c != kSecurityWord[matched]) return false;
    ++matched;
  }
  // A mere beginning of the word, such as TOMO, ends the loop early and is no match.
  return matched == kSecurityWord.size();
}

// Whether path is, or leads to, a file of the security database.
bool IsSecurityFile(const std::string& path, const std::string& security_dir) {
  const std::string target = platform::FinalTarget(path);
  if (IsSecurityFileName(platform::BaseName(path)) ||
      IsSecurityFileName(platform::BaseName(target)))
    return true;
  // Catches a name spelled differently that is the same file, such as a hard link, which the
  // spelling tests above cannot see.
  for (const std::string& dir :
       {platform::DirName(path), platform::DirName(target), security_dir}) {
    if (dir.empty()) continue;
    for (std::string_view file : kSecurityFiles) {
      if (platform::SameFile(path, platform::JoinPath(dir, std::string(file)))) return true;
    }
  }
  return false;
}

}  // namespace

bool IsSecurityDatabaseName(const std::string& name, const std::string& security_dir) {
  const store::FileNames files = store::MakeFileNames(name);
  return IsSecurityFile(files.data, security_dir) || IsSecurityFile(files.index, security_dir) ||
         IsSecurityFile(files.coordination, security_dir);
}

BibOpenResult OpenBibDatabase(store::Fileblock*& handle, const std::string& name,
                              const std::string& security_dir) {
  handle = nullptr;
  if (IsSecurityDatabaseName(name, security_dir)) return BibOpenResult::kSecurityDatabase;
  store::FileblockOpenWithLength(handle, name, kBibFileblock.record_length, false, false, false,
                                 true);
  if (!store::IsamSucceeded()) {
    handle = nullptr;
    return BibOpenResult::kStoreError;
  }
  AttachTextIndex(handle);
  store::FileblockIsOpen(handle);  // the open's result stays the result
  return BibOpenResult::kOpened;
}

}  // namespace tomo::records
