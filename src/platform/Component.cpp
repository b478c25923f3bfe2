/*
 * Keeps an ownership tree and two-way free-notification links between components. The constructor
 * joins the owner's list. The destructor first unlinks every free-notification partner, telling
 * those not being destroyed themselves. It then deletes the owned children newest first, and each
 * child's destructor takes itself out of this list. Last, it leaves its own owner.
 */
#include "platform/Component.h"

#include "platform/Exception.h"

#include <algorithm>

namespace quillet {

namespace {
void EraseItem(std::vector<TComponent*>& AList, TComponent* AItem) {
  AList.erase(std::remove(AList.begin(), AList.end(), AItem), AList.end());
}
} // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) {
    AOwner->InsertComponent(this);
  }
}

TComponent::~TComponent() {
  // Set first so that children deleted below skip sending opRemove to this owner.
  FDestroying = true;
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // The partner's list drops this component, so the partner's own destructor never reaches back
    // to it.
    EraseItem(other->FFreeNotifies, this);
    // A component that is itself going away has nothing left to forget.
    if (!other->FDestroying) {
      other->Notification(this, opRemove);
    }
  }
  DestroyComponents();
  if (FOwner != nullptr) {
    FOwner->RemoveComponent(this);
  }
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount()) {
    throw EListError(Format("List index out of bounds (%d)", AIndex));
  }
  return FComponents[static_cast<std::size_t>(AIndex)];
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) {
    return;
  }
  // Both lists always change together, so checking this side alone is enough to ignore a duplicate
  // link.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) {
    return;
  }
  EraseItem(FFreeNotifies, AComponent);
  EraseItem(AComponent->FFreeNotifies, this);
}

void TComponent::BeginLoading() {
  FLoading = true;
  for (TComponent* component : FComponents) {
    component->BeginLoading();
  }
}

void TComponent::EndLoading() {
  FLoading = false;
  Loaded();
  // Loaded may create or destroy owned components; walk a copy and skip the gone ones.
  const std::vector<TComponent*> owned = FComponents;
  for (TComponent* component : owned) {
    if (std::find(FComponents.begin(), FComponents.end(), component) != FComponents.end()) {
      component->EndLoading();
    }
  }
}

void TComponent::DestroyComponents() {
  FDestroying = true;
  while (!FComponents.empty()) {
    // The loop ends only because each child's destructor calls RemoveComponent on this owner.
    delete FComponents.back(); // its destructor removes it from FComponents
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove) {
    RemoveFreeNotification(AComponent);
  }
}

void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  // This runs inside the child's TComponent constructor, so the child's derived parts are not yet
  // built.
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  EraseItem(FComponents, AComponent);
  AComponent->FOwner = nullptr;
  if (!FDestroying) {
    Notification(AComponent, opRemove);
  }
}

} // namespace quillet
