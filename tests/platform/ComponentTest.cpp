/*
 * Tests ownership and notification between components: an owner deletes what it owns, a deleted
 * owned component leaves its owner's list and the owner is told, free notification links two
 * unowned components in both deletion orders, and loading state passes from owner to owned. Each
 * TProbe writes events to a shared log whose order the tests compare.
 */
#include "platform/Component.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

// Records what it is told into a log shared by all probes.
class TProbe : public TComponent {
public:
  TProbe(TComponent* AOwner, std::string AName, std::vector<std::string>& ALog)
      : TComponent(AOwner), FLog(ALog) {
    SetName(std::move(AName));
  }
  ~TProbe() override { FLog.push_back(Name() + " destroyed"); }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    // The base handler runs first, so its own bookkeeping for the removed component is done before
    // the log entry.
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove) {
      FLog.push_back(Name() + " forgets " + AComponent->Name());
    }
  }
  void Loaded() override { FLog.push_back(Name() + " loaded"); }

private:
  std::vector<std::string>& FLog;
};

using Log = std::vector<std::string>;

TEST(Component, OwnerDestroysWhatItOwns) {
  Log log;
  auto* owner = new TProbe(nullptr, "owner", log);
  auto* a = new TProbe(owner, "a", log);
  new TProbe(owner, "b", log);
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), owner);
  delete a; // leaves the owner's list
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0)->Name(), "b");
  EXPECT_THROW(owner->Components(1), EListError);
  delete owner;
  // "a destroyed" comes before "owner forgets a", so the owner is told after the probe's own
  // destructor has run; "b destroyed" follows "owner destroyed", and no "owner forgets b" appears,
  // since by then the owner's probe part is already gone.
  EXPECT_EQ(log, (Log{"a destroyed", "owner forgets a", "owner destroyed", "b destroyed"}));
}

TEST(Component, FreeNotificationTellsWhicheverSurvives) {
  for (const bool userFirst : {true, false}) {
    Log log;
    auto* user = new TProbe(nullptr, "user", log);
    auto* used = new TProbe(nullptr, "used", log);
    used->FreeNotification(user);
    // Linking twice still gives a single "forgets" entry below.
    used->FreeNotification(user); // linked once
    if (userFirst) {
      delete user;
      delete used;
      EXPECT_EQ(log, (Log{"user destroyed", "used forgets user", "used destroyed"}));
    } else {
      delete used;
      delete user;
      EXPECT_EQ(log, (Log{"used destroyed", "user forgets used", "user destroyed"}));
    }
  }
  Log log;
  TProbe user(nullptr, "user", log);
  {
    TProbe used(nullptr, "used", log);
    used.FreeNotification(&user);
    // Unlinked before "used" leaves its scope, so "user" is told nothing.
    used.RemoveFreeNotification(&user);
  }
  EXPECT_EQ(log, (Log{"used destroyed"}));
}

TEST(Component, LoadingStateAndCompletionHook) {
  Log log;
  TProbe owner(nullptr, "owner", log);
  auto* child = new TProbe(&owner, "child", log);
  owner.BeginLoading();
  EXPECT_TRUE(owner.IsLoading());
  EXPECT_TRUE(child->IsLoading());
  owner.EndLoading();
  EXPECT_FALSE(child->IsLoading());
  // EndLoading calls Loaded on the owner first, then on what it owns.
  EXPECT_EQ(log, (Log{"owner loaded", "child loaded"}));
}

} // namespace
} // namespace quillet
