#pragma once

#include <string>
#include <vector>

namespace quillet {

enum TOperation { opInsert, opRemove };

// The component model: an owner that destroys what it owns, a name, free notification and
// a loading state. Links between components are not locked: a component graph is used by
// one thread at a time.
class TComponent {
public:
  // With an owner, the new component is inserted into the owner's list.
  explicit TComponent(TComponent* AOwner);
  // Tells every component linked by free notification, destroys the owned components,
  // then leaves the owner's list.
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(std::string AName) { FName = std::move(AName); }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises EListError for an index out of range.
  TComponent* Components(int AIndex) const;

  // Links this component and AComponent both ways: whichever is destroyed first calls the
  // other's Notification(itself, opRemove), so the survivor can forget it.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  bool IsLoading() const { return FLoading; }
  bool IsDestroying() const { return FDestroying; }
  // Marks this component and the ones it owns as being loaded from stored settings.
  void BeginLoading();
  // Clears the loading state and calls Loaded, first for this component, then for the
  // ones it owns.
  void EndLoading();

  // Destroys the owned components now. A class whose owned components use its own state
  // calls this first in its destructor, before that state is gone.
  void DestroyComponents();

protected:
  // AComponent was inserted into or removed from this owner, or (opRemove) a component
  // linked by free notification is being destroyed.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  // Called when loading completes.
  virtual void Loaded() {}

private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  TComponent* FOwner = nullptr; // not owned
  std::string FName;
  std::vector<TComponent*> FComponents;   // owned
  std::vector<TComponent*> FFreeNotifies; // not owned
  bool FLoading = false;
  bool FDestroying = false;
};

} // namespace quillet
