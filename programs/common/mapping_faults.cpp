// The SIGBUS and SIGSEGV handler of a mapped dictionary.
#include "mapping_faults.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// Written by the main program, read by the handler; lock-free atomics are
// safe to read in a signal handler.
std::atomic<std::uintptr_t> gBegin{0};
std::atomic<std::uintptr_t> gEnd{0};
std::atomic<bool> gLoading{true};  // any SIGBUS of an access is the dictionary's
const char* gMessage = nullptr;
size_t gMessageLength = 0;
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

void onFault(int signal, siginfo_t* info, void*) {
  // si_code > 0: raised by the kernel for an access, so si_addr is the
  // address that faulted; kill() and raise() give SI_USER and below.
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const bool ours = info->si_code > 0 && ((signal == SIGBUS && gLoading.load()) ||
                                          (address >= gBegin.load() && address < gEnd.load()));
  if (ours) {
    for (size_t done = 0; done < gMessageLength;) {
      const ssize_t n = ::write(STDERR_FILENO, gMessage + done, gMessageLength - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(kExitDictionaryChanged);
  }
  // Not the dictionary's: the default action. A fault of an access happens
  // again when the handler returns and then ends the process; a signal sent
  // by kill() is sent again here.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  if (info->si_code <= 0) ::raise(signal);
}

}  // namespace

void reportFaultsInMapping(const std::string& path) {
  // Made here, since the handler may not allocate; kept for the process's life.
  const std::string message = kChangedInUse + path + "\n";
  char* text = new char[message.size()];
  std::copy(message.begin(), message.end(), text);
  gMessage = text;
  gMessageLength = message.size();
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
  ::sigaction(SIGSEGV, &action, nullptr);
}

void narrowFaultsToMapping(nearword::Dictionary::AddressRange range) {
  gBegin.store(range.begin);
  gEnd.store(range.end);
  gLoading.store(false);
}
