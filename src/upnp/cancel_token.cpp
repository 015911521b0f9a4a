/*
 * Names why a token fired; a stop request wins over a passed deadline.
 */
#include "upnp/cancel_token.h"

namespace velmora::upnp {

// Meant for a token that has fired: without a stop request it reports a timeout and does not
// consult the clock.
Error CancelToken::Reason() const {
  if (stop.stop_requested()) return Error("operation cancelled", ErrorKind::cancelled);
  return Error("deadline exceeded", ErrorKind::timeout);
}

}  // namespace velmora::upnp
