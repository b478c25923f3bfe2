#pragma once

#include <cstdint>

namespace quillet {

// Raises the process's soft limit of open descriptors to its hard limit, as servers do: the
// usual soft default of 1024 is exhausted by a thousand clients. Answers the soft limit in
// force afterwards; a refusal leaves the limit as it was.
std::uint64_t RaiseDescriptorLimit();

} // namespace quillet
