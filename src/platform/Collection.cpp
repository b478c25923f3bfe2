/*
 * Keeps an ordered, owning list of items that register themselves: an item's constructor appends
 * it to its collection's vector and its destructor removes it. The collection deletes items on
 * Clear or destruction and never erases entries itself. Copying goes through Assign, which makes
 * each new item with CreateItem and lets it copy its source.
 */
#include "platform/Collection.h"

#include "platform/Exception.h"

#include <algorithm>

namespace quillet {

TCollectionItem::TCollectionItem(TCollection* ACollection) : FCollection(ACollection) {
  if (FCollection != nullptr) {
    FCollection->FItems.push_back(this);
  }
}

TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) {
    auto& items = FCollection->FItems;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
}

int TCollectionItem::Index() const {
  if (FCollection == nullptr) {
    return -1;
  }
  const auto& items = FCollection->FItems;
  const auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::Assign(const TCollectionItem&) {
  throw EAssignError("Cannot assign to a collection item of another class");
}

TCollection::~TCollection() {
  Clear();
}

TCollectionItem* TCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    throw EListError(Format("List index out of bounds (%d)", AIndex));
  }
  return FItems[static_cast<std::size_t>(AIndex)];
}

void TCollection::Clear() {
  while (!FItems.empty()) {
    delete FItems.back(); // the item's destructor removes it from FItems
  }
}

void TCollection::Assign(const TCollection& ASource) {
  if (&ASource == this) {
    return;
  }
  Clear();
  for (const TCollectionItem* item : ASource.FItems) {
    // Add appends through the item's constructor before Assign copies the source into it.
    Add()->Assign(*item);
  }
}

} // namespace quillet
