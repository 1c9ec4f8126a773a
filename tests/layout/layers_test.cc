// The folders' layers, read from the README's Layout table, against the includes of every
// source file: a folder includes only folders of its own layer or below, and no two folders
// include each other. A row of the table is "| N | `folder/`, `other/*` | contents |": N the
// layer (1 the top), `x/*` makes each subfolder of x a folder of its own.
//
// A folder's internal/ (store/internal/, store/check/internal/) belongs to the folder that holds
// it: only that folder and its tests (tests/store/ for store/internal/) include from it, apart
// from the named exceptions below, which the README names too. No source file is longer than
// kMaxSourceLines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layers {
  std::map<std::string, int> layer;  // top folder -> layer
  std::set<std::string> split;       // top folders whose subfolders are folders of their own
};

Layers ReadLayoutTable(const fs::path& readme) {
  Layers out;
  std::ifstream in(readme);
  const std::regex row(R"(^\|\s*([1-9])\s*\|([^|]*)\|)");
  const std::regex name("`([a-z_]+)/(\\*?)`");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const int layer = std::stoi(m[1]);
    const std::string names = m[2];
    for (auto it = std::sregex_iterator(names.begin(), names.end(), name);
         it != std::sregex_iterator(); ++it) {
      out.layer[(*it)[1]] = layer;
      if ((*it)[2] == "*") out.split.insert((*it)[1]);
    }
  }
  return out;
}

// The folder a repository path belongs to: its top folder, or top/sub for a split one.
std::string FolderOf(const Layers& layers, const std::string& path) {
  const auto slash = path.find('/');
  if (slash == std::string::npos) return "";
  const std::string top = path.substr(0, slash);
  if (!layers.split.count(top)) return top;
  const auto next = path.find('/', slash + 1);
  return next == std::string::npos ? top : path.substr(0, next);
}

std::string TopOf(const std::string& folder) {
  return folder.substr(0, folder.find('/'));
}

struct Include {
  std::string file, header;
};

// Every quoted include of the sources in the given top folders.
std::vector<Include> ReadIncludes(const fs::path& root, const std::vector<std::string>& tops) {
  std::vector<Include> out;
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const std::string& top : tops) {
    if (!fs::is_directory(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, include)) out.push_back({rel, m[1]});
      }
    }
  }
  return out;
}

std::vector<std::string> LayerFolders(const Layers& layers) {
  std::vector<std::string> tops;
  for (const auto& [top, layer] : layers.layer) tops.push_back(top);
  return tops;
}

fs::path SourceRoot() {
  return fs::path(TOMO_SOURCE_DIR);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The folder whose internals a header is (X for X/internal/...), or "" for a header of none.
std::string InternalsOwner(const std::string& header) {
  const auto at = header.find("/internal/");
  return at == std::string::npos ? "" : header.substr(0, at);
}

// Whether file may include header by the rule of internals (exceptions aside).
bool InternalIncludeAllowed(const std::string& file, const std::string& header) {
  const std::string owner = InternalsOwner(header);
  return owner.empty() || StartsWith(file, owner + "/") || StartsWith(file, "tests/" + owner + "/");
}

// The includes of internals from outside their folder, each with its reason in the README.
struct NamedException {
  const char* file;
  const char* header;
};
constexpr NamedException kInternalExceptions[] = {
    // The fuzz target of the store's own files drops the engine's state after a failed close.
    {"fuzz/fuzz_fileblock.cc", "store/internal/engine.h"},
    {"fuzz/fuzz_fileblock.cc", "store/internal/fileblock.h"},
};

bool IsNamedException(const Include& inc) {
  for (const NamedException& e : kInternalExceptions) {
    if (inc.file == e.file && inc.header == e.header) return true;
  }
  return false;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Layers, TheTableNamesEverySourceFolder) {
  const Layers layers = ReadLayoutTable(SourceRoot() / "README.md");
  ASSERT_GE(layers.layer.size(), 10u) << "the README's Layout table was not read";
  for (const auto& entry : fs::directory_iterator(SourceRoot())) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory() || name[0] == '.' || name == "build" || name == "tests" ||
        name == "docs" || name == "scripts" || name == "demo")
      continue;
    bool sources = false;
    for (const auto& f : fs::recursive_directory_iterator(entry.path()))
      sources = sources || f.path().extension() == ".cc" || f.path().extension() == ".h";
    if (sources) {
      EXPECT_TRUE(layers.layer.count(name)) << name << "/ has no layer in the README";
    }
  }
}

TEST(Layers, IncludesRunDownwardAndNeverBothWays) {
  const Layers layers = ReadLayoutTable(SourceRoot() / "README.md");
  ASSERT_FALSE(layers.layer.empty());
  std::map<std::pair<std::string, std::string>, std::string> edges;  // -> first example
  for (const Include& inc : ReadIncludes(SourceRoot(), LayerFolders(layers))) {
    const std::string from = FolderOf(layers, inc.file), to = FolderOf(layers, inc.header);
    if (to.empty() || from == to || !layers.layer.count(TopOf(to))) continue;
    edges.emplace(std::make_pair(from, to), inc.file + " includes " + inc.header);
  }
  for (const auto& [edge, example] : edges) {
    const auto& [from, to] = edge;
    EXPECT_LE(layers.layer.at(TopOf(from)), layers.layer.at(TopOf(to)))
        << from << " (layer " << layers.layer.at(TopOf(from)) << ") runs up to " << to << " (layer "
        << layers.layer.at(TopOf(to)) << "): " << example;
    if (from < to && edges.count({to, from})) {
      ADD_FAILURE() << from << " and " << to << " include each other: " << example << "; "
                    << edges.at({to, from});
    }
  }
}

TEST(Layers, TheRuleOfInternalsTellsTheirFolderFromOthers) {
  const struct {
    const char* file;
    const char* header;
    bool allowed;
  } cases[] = {
      {"store/isam.cc", "store/internal/engine.h", true},
      {"store/internal/btree.cc", "store/internal/page.h", true},
      {"store/check/checker.cc", "store/check/internal/checker_parts.h", true},
      {"tests/store/sharing_test.cc", "store/internal/coordination.h", true},
      {"services/linux_shell.cc", "store/station_guard.h", true},
      {"records/text_index.cc", "store/internal/fileblock.h", false},
      {"tests/records/record_ops_test.cc", "store/internal/coordination.h", false},
      {"store/isam.cc", "store/check/internal/entry_runs.h", false},
      {"storage/a.cc", "store/internal/page.h", false},
      {"tests/storage/a_test.cc", "store/internal/page.h", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InternalIncludeAllowed(c.file, c.header), c.allowed) << c.file << " " << c.header;
  }
}

TEST(Layers, InternalsAreIncludedOnlyByTheirFolderItsTestsAndTheNamedExceptions) {
  const Layers layers = ReadLayoutTable(SourceRoot() / "README.md");
  ASSERT_TRUE(layers.layer.count("store")) << "the README's Layout table was not read";
  std::vector<std::string> tops = LayerFolders(layers);
  tops.push_back("tests");
  std::set<std::pair<std::string, std::string>> used;
  std::size_t internal_includes = 0;
  for (const Include& inc : ReadIncludes(SourceRoot(), tops)) {
    if (InternalsOwner(inc.header).empty()) continue;
    ++internal_includes;
    if (InternalIncludeAllowed(inc.file, inc.header)) continue;
    if (IsNamedException(inc)) {
      used.emplace(inc.file, inc.header);
      continue;
    }
    ADD_FAILURE() << inc.file << " includes " << inc.header << ", an internal of "
                  << InternalsOwner(inc.header) << "/: use its public headers";
  }
  EXPECT_GT(internal_includes, 0u) << "no include of an internal was read";
  const std::string readme = ReadFile(SourceRoot() / "README.md");
  for (const NamedException& e : kInternalExceptions) {
    EXPECT_TRUE(used.count({e.file, e.header}))
        << e.file << " no longer includes " << e.header << ": drop the exception";
    for (const char* name : {e.file, e.header}) {
      EXPECT_NE(readme.find("`" + std::string(name) + "`"), std::string::npos)
          << "the README does not name the exception " << name;
    }
  }
}

// A source file says one thing: past this many lines it is split by what its parts do.
constexpr std::size_t kMaxSourceLines = 800;

TEST(Layers, NoSourceFileIsLongerThan800Lines) {
  const Layers layers = ReadLayoutTable(SourceRoot() / "README.md");
  ASSERT_FALSE(layers.layer.empty());
  std::size_t files = 0;
  for (const std::string& top : LayerFolders(layers)) {
    if (!fs::is_directory(SourceRoot() / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(SourceRoot() / top)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::size_t lines = 0;
      for (std::string line; std::getline(in, line);) ++lines;
      EXPECT_LE(lines, kMaxSourceLines) << fs::relative(entry.path(), SourceRoot()).generic_string()
                                        << " has " << lines << " lines";
    }
  }
  EXPECT_GT(files, 100u) << "the source files were not found";
}

}  // namespace
