// The input format of the fileblock fuzz targets: one byte string holding the three files of a
// fileblock, so a mutation can change any of them and their lengths.
//
//   offset  bytes  content
//        0      1  flags: bit 0 also open shared in network mode 1, bit 1 write NAME.DIA,
//                  bit 2 also change the fileblock (insert, key insert, erase) before closing
//        1      4  length of NAME.DAT (little-endian; cut to what follows)
//        5      4  length of NAME.IX  (little-endian; cut to what follows)
//        9      .  NAME.DAT bytes, then NAME.IX bytes, then NAME.DIA = every byte left
//
// Inputs shorter than the 9-byte head are used as an empty data file and no index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace tomo::fuzz {

inline constexpr std::size_t kHeadBytes = 1 + 4 + 4;
inline constexpr std::uint8_t kFlagShared = 1 << 0;
inline constexpr std::uint8_t kFlagDia = 1 << 1;
inline constexpr std::uint8_t kFlagChange = 1 << 2;

struct FileblockInput {
  std::uint8_t flags = 0;
  std::string_view dat;
  std::string_view ix;
  std::string_view dia;
};

inline std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline FileblockInput SplitFileblockInput(const std::uint8_t* data, std::size_t size) {
  FileblockInput in;
  if (size < kHeadBytes) return in;
  in.flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + kHeadBytes, size - kHeadBytes);
  const std::size_t datLen = std::min<std::size_t>(Get32(data + 1), rest.size());
  const std::size_t ixLen = std::min<std::size_t>(Get32(data + 5), rest.size() - datLen);
  in.dat = rest.substr(0, datLen);
  in.ix = rest.substr(datLen, ixLen);
  in.dia = rest.substr(datLen + ixLen);
  return in;
}

// The input for the given file contents (the corpus generator's inverse of the split).
inline std::string JoinFileblockInput(std::uint8_t flags, std::string_view dat, std::string_view ix,
                                      std::string_view dia) {
  std::string out(kHeadBytes, '\0');
  out[0] = static_cast<char>(flags);
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(1 + i)] = static_cast<char>(dat.size() >> (8 * i));
    out[static_cast<std::size_t>(5 + i)] = static_cast<char>(ix.size() >> (8 * i));
  }
  out.append(dat).append(ix).append(dia);
  return out;
}

inline void WriteWhole(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One directory per process, made on first use; each input overwrites its files.
inline const std::string& FuzzDir() {
  static const std::string dir = [] {
    std::string tmpl = "/tmp/tomo-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// Writes the files of an input as FuzzDir()/FB.DAT, .IX and (flag) .DIA, removing a stale
// NAME.SAV / NAME.MSG; returns the fileblock name.
inline std::string WriteFileblock(const FileblockInput& in) {
  const std::string name = FuzzDir() + "/FB";
  WriteWhole(name + ".DAT", in.dat);
  WriteWhole(name + ".IX", in.ix);
  std::remove((name + ".DIA").c_str());
  std::remove((name + ".SAV").c_str());
  std::remove((name + ".MSG").c_str());
  if (in.flags & kFlagDia) WriteWhole(name + ".DIA", in.dia);
  return name;
}

}  // namespace tomo::fuzz
