#include "internal/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace zeb::package::internal {
namespace {

// Watched ranges, read by the signal handler: lock-free, fixed in size.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};  // 0 while the slot is being filled or emptied
  std::atomic<bool> faulted{false};
};
constexpr std::size_t slot_count = 1024;
std::array<Slot, slot_count> slots;

struct sigaction previous_action{};
std::uintptr_t page_size = 4096;

void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    if (previous_action.sa_sigaction != nullptr) previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler == SIG_DFL || previous_action.sa_handler == SIG_IGN) {
    // Returning re-runs the faulting access, which the default action now ends.
    ::signal(signal, SIG_DFL);
    return;
  }
  previous_action.sa_handler(signal);
}

extern "C" void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (info != nullptr && info->si_code > 0) {  // a fault, not a signal someone sent
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
      const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
      if (end == 0 || address < slot.begin.load(std::memory_order_relaxed) || address >= end) continue;
      // Zero pages from the faulting one to the end of the mapping: the file
      // ends before them now, so none of them can be read any more.
      const std::uintptr_t first = address & ~(page_size - 1);
      const std::uintptr_t last = (end + page_size - 1) & ~(page_size - 1);
      void* zeros = ::mmap(reinterpret_cast<void*>(first), last - first, PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == MAP_FAILED) break;
      slot.faulted.store(true, std::memory_order_release);
      return;
    }
  }
  pass_on(signal, info, context);
}

void install_once() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action{};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_action);
  });
}

}  // namespace

MappingWatch::MappingWatch(const void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  install_once();
  for (std::size_t i = 0; i < slot_count; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    slots[i].faulted.store(false, std::memory_order_relaxed);
    slots[i].begin.store(begin, std::memory_order_relaxed);
    slots[i].end.store(begin + size, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

MappingWatch::~MappingWatch() {
  if (slot_ < 0) return;
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  slot.end.store(0, std::memory_order_release);
  slot.begin.store(0, std::memory_order_relaxed);
  slot.taken.store(false, std::memory_order_release);
}

bool MappingWatch::faulted() const {
  return slot_ >= 0 && slots[static_cast<std::size_t>(slot_)].faulted.load(std::memory_order_acquire);
}

}  // namespace zeb::package::internal
