/*
 * Wraps the standard clock, sleep and random facilities and keeps the books of a simulated heap.
 * FreeMemory takes one reading of /proc/meminfo, or a test's figure, and subtracts the running
 * total that AllocateHeap raises and ReleaseHeap lowers.
 */
#include "platform/system.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace tomo::platform {
namespace {

std::optional<std::int64_t> g_test_free;
std::int64_t g_heap_used = 0;

std::int64_t ReadMemAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::int64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    if (key == "MemAvailable:") return kb * 1024;
  }
  return 64ll * 1024 * 1024;  // no /proc: a figure comfortably above every start-up check
}

}  // namespace

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SleepUs(int us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

std::int64_t FreeMemory() {
  static const std::int64_t snapshot = ReadMemAvailable();
  return (g_test_free ? *g_test_free : snapshot) - g_heap_used;
}

void SetFreeMemoryForTesting(std::optional<std::int64_t> bytes) {
  g_test_free = bytes;
  // The total restarts as well, so a test sees exactly the figure it set.
  g_heap_used = 0;
}

void AllocateHeap(std::int64_t bytes) {
  g_heap_used += bytes;
}
void ReleaseHeap(std::int64_t bytes) {
  g_heap_used -= bytes;
}

int RandomInRange(int lo, int hi) {
  // The process id goes into the upper half of the seed, so that programs started in the same
  // millisecond draw different numbers.
  static std::mt19937 rng(static_cast<unsigned>(NowMs()) ^
                          (static_cast<unsigned>(::getpid()) << 16));
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

}  // namespace tomo::platform
