#pragma once

#include <vector>

namespace quillet {

class TCollection;

// An item that knows its collection. Creating it with a collection appends it there;
// destroying it removes it from there.
class TCollectionItem {
public:
  explicit TCollectionItem(TCollection* ACollection);
  virtual ~TCollectionItem();
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return FCollection; }
  // Position in the collection, -1 without one.
  int Index() const;
  // The base copy refuses with EAssignError; items override it for their own class.
  virtual void Assign(const TCollectionItem& ASource);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
};

// Ordered items owned by the collection: emptying or destroying it destroys them.
class TCollection {
public:
  TCollection() = default;
  virtual ~TCollection();
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index out of range.
  TCollectionItem* Items(int AIndex) const;
  // Makes a new item of the collection's class (CreateItem) and appends it.
  TCollectionItem* Add() { return CreateItem(); }
  void Clear();
  // Empties this collection, then adds a copy of each item of ASource.
  void Assign(const TCollection& ASource);

protected:
  // Constructs an item of the collection's own class with this collection.
  virtual TCollectionItem* CreateItem() = 0;

private:
  friend class TCollectionItem;
  std::vector<TCollectionItem*> FItems;
};

} // namespace quillet
