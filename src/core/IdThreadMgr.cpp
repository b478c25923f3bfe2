/*
 * Builds a suspended thread from the ThreadType factory with the set priority, raising an error
 * when no factory is set.
 */
#include "core/IdThreadMgr.h"

namespace quillet {

TIdThread* TIdThreadMgr::NewThread() {
  if (FThreadType == nullptr) {
    throw EIdThreadClassNotSpecified(RSThreadClassNotSpecified);
  }
  TIdThread* thread = FThreadType(true);
  ApplyThreadPriority(thread, FNewThreadPriority);
  return thread;
}

} // namespace quillet
