#pragma once

#include "platform/ThreadList.h"

#include <cstdint>

namespace quillet {

// Whether AList holds fewer than ANumber items; true without a list.
template <class T>
bool ListCountBelow(TThreadList<T>* AList, std::uint32_t ANumber) {
  return AList == nullptr || ANumber > AList->Count();
}

} // namespace quillet
