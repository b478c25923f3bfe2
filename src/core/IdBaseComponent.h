#pragma once

#include "platform/Component.h"

namespace quillet {

// The root of every network component: a plain component with owner, name, free
// notification and loading state.
class TIdBaseComponent : public TComponent {
public:
  using TComponent::TComponent;
};

} // namespace quillet
