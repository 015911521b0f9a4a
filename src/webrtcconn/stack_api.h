// The C interface of the Go WebRTC stack (stack/stack.go). Only this module includes it.
//
// Peer connections and data channels are numbers that are never reused: 0 means none, and a
// number that was released only ever gives "unknown". Texts returned through `char**` are
// allocated with malloc and belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// A peer connection with the host's ICE servers and ICE timeouts; 0 and *err_out on failure.
std::uint64_t WebRTCNewPeer(char* public_stun, char* relay_server, char* turn_user,
                            char* turn_password, std::int64_t disconnected_ms,
                            std::int64_t failed_ms, std::int64_t keepalive_ms, char** err_out);
// Decodes the offer's JSON, sets it as the remote description, creates the answer and sets it
// as the local description (which starts the gathering). 0, or -1 and *err_out.
int WebRTCAnswerOffer(std::uint64_t peer, char* offer_json, char** err_out);
// 1: gathering complete; 0: the limit passed first; -1: the peer connection was closed.
int WebRTCWaitGathering(std::uint64_t peer, std::int64_t limit_ms);
// The local description as compact JSON, "type" first. 0, or -1 and *err_out.
int WebRTCLocalDescription(std::uint64_t peer, char** out, char** err_out);
// The first data channel the client opened, or 0 when the limit passed or the peer connection
// was closed first.
std::uint64_t WebRTCWaitChannel(std::uint64_t peer, std::int64_t limit_ms);
void WebRTCPeerClose(std::uint64_t peer);
void WebRTCPeerRelease(std::uint64_t peer);
// 1 once no peer connection is open, 0 when the limit passed first.
int WebRTCWaitNoOpenPeers(std::int64_t limit_ms);

// Bytes of the current message, at most `size`: >0 bytes read, 0 the channel ended, -1 an error.
std::int64_t WebRTCChannelRead(std::uint64_t channel, void* buf, std::size_t size, char** err_out);
// Sends one binary message. 0, or -1 and *err_out.
int WebRTCChannelSend(std::uint64_t channel, void* data, std::size_t size, char** err_out);
// Bytes accepted but not yet sent; -1 once the channel is no longer open. Any thread.
std::int64_t WebRTCChannelBufferedAmount(std::uint64_t channel);
void WebRTCChannelClose(std::uint64_t channel);
void WebRTCChannelRelease(std::uint64_t channel);
}
