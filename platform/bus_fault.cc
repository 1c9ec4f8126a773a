#include "platform/bus_fault.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tomo::platform {
namespace {

// One thread's guarded read: the range whose faults are caught and where to jump back to,
// and the guarded read it runs inside of, if any (a read of one file's view made while
// reading another's).
struct Guard {
  sigjmp_buf jump;
  std::uintptr_t begin;
  std::uintptr_t end;
  Guard* outer;
};

thread_local Guard* t_guard = nullptr;

std::mutex g_install_mutex;
int g_readers = 0;                 // threads in a guarded read
struct sigaction g_previous = {};  // the disposition before the first of them

extern "C" void OnBusFault(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  // The innermost read whose range holds the page is left, with any read inside it.
  for (Guard* guard = t_guard; guard != nullptr; guard = guard->outer) {
    if (at >= guard->begin && at < guard->end) siglongjmp(guard->jump, 1);
  }
  // Not a guarded page: as it would have been without the guard.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  // The default action: the faulting access runs again and ends the process with SIGBUS.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

// The handler for as long as this object lives (and any other reader's).
class HandlerInstalled {
 public:
  HandlerInstalled() {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (g_readers++ > 0) return;
    struct sigaction action = {};
    action.sa_sigaction = OnBusFault;
    // SIGBUS is not blocked while the handler runs: the jump out of it then leaves the signal
    // mask as it was, and the guarded call need not save the mask (a system call) to restore it.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  }
  ~HandlerInstalled() {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (--g_readers > 0) return;
    sigaction(SIGBUS, &g_previous, nullptr);
  }
  HandlerInstalled(const HandlerInstalled&) = delete;
  HandlerInstalled& operator=(const HandlerInstalled&) = delete;
};

}  // namespace

struct KeepBusFaultHandler::Installed : HandlerInstalled {};

KeepBusFaultHandler::KeepBusFaultHandler() : installed_(std::make_unique<Installed>()) {}
KeepBusFaultHandler::~KeepBusFaultHandler() = default;

bool RunCatchingBusFault(const void* begin, std::size_t length, void (*read)(void* context),
                         void* context) {
  Guard* const outer = t_guard;
  // A read inside another keeps the handler the outer one installed: its own frame then owns
  // nothing that a jump to the outer read's target would skip.
  std::optional<HandlerInstalled> installed;
  if (outer == nullptr) installed.emplace();
  Guard guard;
  guard.begin = reinterpret_cast<std::uintptr_t>(begin);
  guard.end = guard.begin + length;
  guard.outer = outer;
  // The handler does not block SIGBUS (SA_NODEFER): the mask needs no saving.
  if (sigsetjmp(guard.jump, 0) != 0) {
    t_guard = outer;
    return false;
  }
  t_guard = &guard;
  read(context);
  t_guard = outer;
  return true;
}

}  // namespace tomo::platform
