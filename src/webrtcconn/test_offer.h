// A client's offer for one data channel, as the coordination server passes it on, for tests of
// the stack in this process.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "webrtcconn/ice_settings.h"

namespace velmora::webrtcconn::testdata {

// Nothing listens there, so gathering never hears from a STUN or TURN server.
inline const ICEServerSettings kUnreachableServers{
    .public_stun_server = "127.0.0.1:9",
    .relay_server_address = "127.0.0.1:9",
    .turn_username = "user",
    .turn_password = "0123456789abcdefghijkl",
};

// What a browser offers for one data channel, trimmed to the lines the stack needs, with line
// ends escaped for a JSON text.
inline constexpr std::string_view kOfferSDP =
    "v=0\\r\\no=- 1 1 IN IP4 0.0.0.0\\r\\ns=-\\r\\nt=0 0\\r\\na=group:BUNDLE 0\\r\\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\\r\\nc=IN IP4 0.0.0.0\\r\\na=mid:0\\r\\n"
    "a=ice-ufrag:abcd\\r\\na=ice-pwd:abcdefghijklmnopqrstuvwx\\r\\n"
    "a=fingerprint:sha-256 13:75:DE:48:21:53:81:26:AB:7F:2C:E1:D2:63:94:DA:60:FC:E3:BF:5A:DA:"
    "DE:3B:10:40:C7:90:24:97:D9:22\\r\\na=setup:actpass\\r\\na=sctp-port:5000\\r\\n";

// The offer text; keys other than `type` and `sdp` are ignored by the host.
inline std::string OfferText(std::string_view type = "offer", std::string_view sdp = kOfferSDP) {
  return fmt::format(R"({{"sdp":"{}","type":"{}","extra":1}})", sdp, type);
}

}  // namespace velmora::webrtcconn::testdata
