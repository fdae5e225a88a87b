// A text field of the message layer's readers as a view of its bytes
// (valid while the report's view lives), as analyses and outputs read names.
#pragma once

#include <string_view>

#include <capnp/blob.h>

namespace zeb::profile {

[[nodiscard]] inline std::string_view text_view(capnp::Text::Reader text) { return {text.begin(), text.size()}; }

}  // namespace zeb::profile
