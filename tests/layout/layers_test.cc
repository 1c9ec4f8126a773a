// The folders' layers, read from the README's Layout table, against the includes of every
// source file: a folder includes only folders of its own layer or below, and no two folders
// include each other. A row of the table is "| N | `folder/`, `other/*` | contents |": N the
// layer (1 the top), `x/*` makes each subfolder of x a folder of its own.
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

// Every quoted include of the sources outside tests/ and the build folders.
std::vector<Include> ReadIncludes(const fs::path& root, const Layers& layers) {
  std::vector<Include> out;
  const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  for (const auto& [top, layer] : layers.layer) {
    (void)layer;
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

fs::path SourceRoot() {
  return fs::path(TOMO_SOURCE_DIR);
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
  for (const Include& inc : ReadIncludes(SourceRoot(), layers)) {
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

}  // namespace
