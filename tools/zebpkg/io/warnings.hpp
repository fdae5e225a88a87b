// Warnings on standard error ("zebpkg: warning: FILE: MESSAGE"), unless -q,
// and recorded for an output that must carry them too (a page says what the
// command line says).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zebpkg {

class Input;

// Whether warnings (and other chatter on standard error) are wanted.
void set_quiet(bool quiet);
// Prints the warning (from any thread; lines stay whole) and records it in
// every WarningsRecorded alive.
void warn(const std::string& file, const std::string& message);
// Says once that `input` carries fields this version does not know (a newer
// writer's), at `where` (a view's unknown_fields()), which an output made
// from the records or the view cannot carry. Nothing when `where` is empty.
void warn_unknown_fields(const Input& input, const std::optional<std::string>& where);

// Records every warning issued while it lives, on any thread, -q or not;
// they are printed as ever, once. Recorders may nest: each holds what was
// issued in its own lifetime.
class WarningsRecorded {
 public:
  WarningsRecorded();
  ~WarningsRecorded();
  WarningsRecorded(const WarningsRecorded&) = delete;
  WarningsRecorded& operator=(const WarningsRecorded&) = delete;

  // "FILE: MESSAGE" (the file as shown on standard error), in the order issued.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  std::vector<std::string> lines_;  // guarded by the warnings' own mutex
};

}  // namespace zebpkg
