#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

namespace quillet {

// A locked list: a vector under a mutex. Each operation takes the lock for itself;
// LockList holds it for a longer walk.
template <class T>
class TThreadList {
public:
  // The items, locked for as long as this object lives.
  class TLocked {
  public:
    explicit TLocked(TThreadList& AList) : FLock(AList.FLock), FItems(AList.FItems) {}
    std::vector<T>& operator*() const { return FItems; }
    std::vector<T>* operator->() const { return &FItems; }

  private:
    std::unique_lock<std::mutex> FLock;
    std::vector<T>& FItems;
  };

  TLocked LockList() { return TLocked(*this); }

  void Add(T AItem) {
    std::lock_guard lock(FLock);
    FItems.push_back(std::move(AItem));
  }
  // Removes the first equal item, if any.
  void Remove(const T& AItem) {
    std::lock_guard lock(FLock);
    const auto it = std::find(FItems.begin(), FItems.end(), AItem);
    if (it != FItems.end()) {
      FItems.erase(it);
    }
  }
  std::size_t Count() {
    std::lock_guard lock(FLock);
    return FItems.size();
  }

private:
  std::mutex FLock;
  std::vector<T> FItems;
};

} // namespace quillet
