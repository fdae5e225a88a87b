// Warnings on standard error ("zebpkg: warning: FILE: MESSAGE"), unless -q.
#pragma once

#include <optional>
#include <string>

namespace zebpkg {

class Input;

// Whether warnings (and other chatter on standard error) are wanted.
void set_quiet(bool quiet);
void warn(const std::string& file, const std::string& message);
// Says once that `input` carries fields this version does not know (a newer
// writer's), at `where` (a view's unknown_fields()), which an output made
// from the records or the view cannot carry. Nothing when `where` is empty.
void warn_unknown_fields(const Input& input, const std::optional<std::string>& where);

}  // namespace zebpkg
