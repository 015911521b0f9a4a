// What a TLSIdentity holds; shared by the identity and the server side of the TLS layer.
#pragma once

#include <cstddef>
#include <vector>

#include "transport/openssl_util.h"
#include "transport/tls.h"

namespace velmora::transport {

struct TLSIdentity::State {
  X509Ptr certificate;
  EvpPkeyPtr key;
  std::vector<std::byte> certificate_der;
  // Built once per identity: every accepted connection shares these server settings.
  SSLCtxPtr server_context;
};

}  // namespace velmora::transport
