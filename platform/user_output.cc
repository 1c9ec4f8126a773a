#include "platform/user_output.h"

#include <array>

namespace tomo::platform {
namespace {

constexpr std::array<std::string_view, 3> kDatabaseExtensions = {".DAT", ".IX", ".DIA"};

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  s.remove_prefix(s.size() - tail.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != tail[i]) return false;
  }
  return true;
}

OutputOpened Refused(OutputRefusal why) {
  OutputOpened r;
  r.error = DosError::kAccessDenied;
  r.refusal = why;
  return r;
}

struct RefusalLine {
  OutputRefusal refusal;
  std::string_view text;
};
constexpr std::array<RefusalLine, 4> kRefusalTexts = {{
    {OutputRefusal::kLink, "it is a link to another file"},
    {OutputRefusal::kOtherNames, "the file has other names (hard links)"},
    {OutputRefusal::kNotPlainFile, "it is not a plain file"},
    {OutputRefusal::kDatabaseFile, "it is a file of a database"},
}};

}  // namespace

bool IsDatabaseFileName(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  for (std::string_view ext : kDatabaseExtensions) {
    if (EndsWithNoCase(name, ext)) return true;
  }
  return false;
}

OutputOpened OpenUserOutput(const std::string& path, OutputOpen how, std::unique_ptr<File>* out) {
  if (IsDatabaseFileName(path)) return Refused(OutputRefusal::kDatabaseFile);
  std::unique_ptr<File> file;
  OutputTarget target;
  OutputOpened r;
  r.error = Files().OpenForOutput(path, how == OutputOpen::kNew, &file, &target);
  if (target.link) return Refused(OutputRefusal::kLink);
  if (!target.plain && !r.ok()) return Refused(OutputRefusal::kNotPlainFile);  // a directory
  if (!r.ok()) return r;
  if (target.other_names || !target.plain) {
    file->Close();  // never written: a file with names elsewhere, or a device
    return Refused(target.other_names ? OutputRefusal::kOtherNames : OutputRefusal::kNotPlainFile);
  }
  r.created = target.created;
  r.appending = how == OutputOpen::kAppend;
  if (r.appending) {
    r.start = target.size;
  } else if (target.size > 0) {
    r.error = file->Truncate(0);
    if (!r.ok()) {
      file->Close();
      return r;
    }
  }
  *out = std::move(file);
  return r;
}

void UndoUserOutput(const std::string& path, const OutputOpened& opened,
                    std::unique_ptr<File>* file) {
  if (!opened.ok()) return;  // nothing was opened, nothing written
  if (opened.appending && !opened.created) {
    // Appended to: the old bytes stay, what followed them goes.
    if (*file) {
      (void)(*file)->Truncate(opened.start);  // best effort: the write failure is reported
      (void)(*file)->Close();
      file->reset();
    }
    return;
  }
  // Made or replaced: nothing in it is worth keeping (a replaced file lost its old bytes when
  // it was emptied). A name
  // that meanwhile reaches another file is left alone.
  const bool still_ours = !*file || (*file)->StillNamedBy(path);
  if (*file) {
    (void)(*file)->Close();
    file->reset();
  }
  if (still_ours) (void)Files().Remove(path);  // best effort, as above
}

std::string_view RefusalText(OutputRefusal refusal) {
  for (const RefusalLine& line : kRefusalTexts) {
    if (line.refusal == refusal) return line.text;
  }
  return {};
}

}  // namespace tomo::platform
