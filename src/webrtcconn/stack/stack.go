// The WebRTC stack of the host, built as a C archive. The C++ side sees only the functions
// exported here (declared again in ../stack_api.h) and refers to peer connections and data
// channels by numbers that are never reused, so a stale number meets "unknown" instead of
// freed memory.
package main

/*
#include <stdint.h>
#include <stdlib.h>
*/
import "C"

import (
	"encoding/json"
	"errors"
	"io"
	"net"
	"sync"
	"time"
	"unsafe"

	"github.com/pion/datachannel"
	"github.com/pion/ice/v2"
	"github.com/pion/transport/v2"
	"github.com/pion/transport/v2/stdnet"
	"github.com/pion/webrtc/v3"
)

// A detached channel hands out whole messages only, and a message longer than the buffer is
// cut. Peers send at most 64 KiB per message (the SCTP maximum the stack announces), so every
// message fits and the C++ reads are served from here.
const readBufferSize = 64 * 1024

type peer struct {
	pc        *webrtc.PeerConnection
	closed    chan struct{}
	closeOnce sync.Once

	mu        sync.Mutex
	gathered  <-chan struct{}
	handedOff bool
	opened    chan *channel
}

type channel struct {
	dc        *webrtc.DataChannel
	rwc       datachannel.ReadWriteCloser
	closed    chan struct{}
	closeOnce sync.Once

	readMu  sync.Mutex
	buf     []byte
	pending []byte
}

var registry struct {
	sync.Mutex
	next     uint64
	peers    map[uint64]*peer
	channels map[uint64]*channel
}

// Peer connections made and not yet closed, so that a caller can learn when every one has
// ended (each offer's connection ends on a time limit unless a channel takes it over).
var openPeers struct {
	sync.Mutex
	count   int
	changed chan struct{} // closed and replaced at every change
}

func init() {
	registry.peers = map[uint64]*peer{}
	registry.channels = map[uint64]*channel{}
	openPeers.changed = make(chan struct{})
}

func countOpenPeers(delta int) {
	openPeers.Lock()
	defer openPeers.Unlock()
	openPeers.count += delta
	close(openPeers.changed)
	openPeers.changed = make(chan struct{})
}

func register(add func(id uint64)) uint64 {
	registry.Lock()
	defer registry.Unlock()
	registry.next++
	add(registry.next)
	return registry.next
}

func findPeer(id C.uint64_t) *peer {
	registry.Lock()
	defer registry.Unlock()
	return registry.peers[uint64(id)]
}

func findChannel(id C.uint64_t) *channel {
	registry.Lock()
	defer registry.Unlock()
	return registry.channels[uint64(id)]
}

func setError(out **C.char, err error) {
	if out != nil {
		*out = C.CString(err.Error())
	}
}

var errUnknown = errors.New("unknown peer connection or data channel")

// Waits on the peer connection end at once. The stack's own close waits for a gathering still
// in progress, seconds while a STUN server stays silent, so it runs on its own goroutine and
// no caller (a shutdown among them) is held up by it.
func (p *peer) close() {
	p.closeOnce.Do(func() {
		close(p.closed)
		countOpenPeers(-1)
		go func() { _ = p.pc.Close() }()
	})
}

func (c *channel) close() {
	c.closeOnce.Do(func() {
		close(c.closed)
		_ = c.rwc.Close()
		_ = c.dc.Close()
	})
}

// Only the first channel to open is handed over; any later one is closed at once so that it
// neither holds up the stack nor outlives the session's channel.
func (p *peer) onChannelOpen(dc *webrtc.DataChannel) {
	rwc, err := dc.Detach()
	if err != nil {
		_ = dc.Close()
		return
	}
	ch := &channel{dc: dc, rwc: rwc, closed: make(chan struct{}), buf: make([]byte, readBufferSize)}
	p.mu.Lock()
	first := !p.handedOff
	p.handedOff = true
	p.mu.Unlock()
	if !first {
		ch.close()
		return
	}
	p.opened <- ch
}

// A data channel's sender may have its whole 1 MiB window in flight at once. The system's
// default UDP receive buffer holds about 200 KB of full packets, so bursts overflowed it
// (hundreds of drops per 256 MiB on loopback); every lost packet halved the sender's
// congestion window and gave the stack a reordering queue to work through. The system caps
// the size asked for (net.core.rmem_max).
const socketBufferSize = 4 * 1024 * 1024

// The system's network with larger buffers on every UDP socket the stack opens: host and
// server-reflexive candidates (ListenUDP) and the socket towards a TURN server (ListenPacket).
type largeBufferNet struct{ *stdnet.Net }

type socketBuffers interface {
	SetReadBuffer(bytes int) error
	SetWriteBuffer(bytes int) error
}

// Best effort: a socket keeps the system's size when the larger one is refused.
func enlargeBuffers(conn any) {
	if sized, ok := conn.(socketBuffers); ok {
		_ = sized.SetReadBuffer(socketBufferSize)
		_ = sized.SetWriteBuffer(socketBufferSize)
	}
}

func (n largeBufferNet) ListenUDP(network string, address *net.UDPAddr) (transport.UDPConn, error) {
	conn, err := n.Net.ListenUDP(network, address)
	if err == nil {
		enlargeBuffers(conn)
	}
	return conn, err
}

func (n largeBufferNet) ListenPacket(network string, address string) (net.PacketConn, error) {
	conn, err := n.Net.ListenPacket(network, address)
	if err == nil {
		enlargeBuffers(conn)
	}
	return conn, err
}

func newAPI(iceDisconnected, iceFailed, iceKeepalive time.Duration) (*webrtc.API, error) {
	system, err := stdnet.NewNet()
	if err != nil {
		return nil, err
	}
	var settings webrtc.SettingEngine
	settings.SetNet(largeBufferNet{system})
	settings.DetachDataChannels()
	settings.SetICETimeouts(iceDisconnected, iceFailed, iceKeepalive)
	settings.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	return webrtc.NewAPI(webrtc.WithSettingEngine(settings)), nil
}

//export WebRTCNewPeer
func WebRTCNewPeer(publicSTUN, relayServer, turnUser, turnPassword *C.char,
	disconnectedMs, failedMs, keepaliveMs C.int64_t, errOut **C.char) C.uint64_t {
	relay := C.GoString(relayServer)
	user, password := C.GoString(turnUser), C.GoString(turnPassword)
	config := webrtc.Configuration{ICEServers: []webrtc.ICEServer{
		{URLs: []string{"stun:" + C.GoString(publicSTUN)}},
		{URLs: []string{"stun:" + relay}},
	}}
	// The stack refuses a TURN server without credentials, and with none configured there is
	// nothing to log in with; the host then still answers with host and STUN candidates.
	if user != "" && password != "" {
		config.ICEServers = append(config.ICEServers, webrtc.ICEServer{
			URLs:           []string{"turn:" + relay + "?transport=udp", "turn:" + relay + "?transport=tcp"},
			Username:       user,
			Credential:     password,
			CredentialType: webrtc.ICECredentialTypePassword,
		})
	}
	ms := func(v C.int64_t) time.Duration { return time.Duration(v) * time.Millisecond }
	api, err := newAPI(ms(disconnectedMs), ms(failedMs), ms(keepaliveMs))
	var pc *webrtc.PeerConnection
	if err == nil {
		pc, err = api.NewPeerConnection(config)
	}
	if err != nil {
		setError(errOut, err)
		return 0
	}
	p := &peer{pc: pc, closed: make(chan struct{}), opened: make(chan *channel, 1)}
	countOpenPeers(1)
	pc.OnConnectionStateChange(func(state webrtc.PeerConnectionState) {
		if state == webrtc.PeerConnectionStateFailed || state == webrtc.PeerConnectionStateClosed {
			p.close()
		}
	})
	pc.OnDataChannel(func(dc *webrtc.DataChannel) {
		dc.OnOpen(func() { p.onChannelOpen(dc) })
	})
	return C.uint64_t(register(func(id uint64) { registry.peers[id] = p }))
}

//export WebRTCAnswerOffer
func WebRTCAnswerOffer(id C.uint64_t, offerJSON *C.char, errOut **C.char) C.int {
	p := findPeer(id)
	if p == nil {
		setError(errOut, errUnknown)
		return -1
	}
	var offer webrtc.SessionDescription
	err := json.Unmarshal([]byte(C.GoString(offerJSON)), &offer)
	if err == nil {
		err = p.pc.SetRemoteDescription(offer)
	}
	var answer webrtc.SessionDescription
	if err == nil {
		answer, err = p.pc.CreateAnswer(nil)
	}
	if err == nil {
		// Asked for before the local description starts the gathering, so its end is not missed.
		gathered := webrtc.GatheringCompletePromise(p.pc)
		p.mu.Lock()
		p.gathered = gathered
		p.mu.Unlock()
		err = p.pc.SetLocalDescription(answer)
	}
	if err != nil {
		setError(errOut, err)
		return -1
	}
	return 0
}

// 1: gathering complete; 0: the limit passed first; -1: the peer connection was closed.
//
//export WebRTCWaitGathering
func WebRTCWaitGathering(id C.uint64_t, limitMs C.int64_t) C.int {
	p := findPeer(id)
	if p == nil {
		return -1
	}
	p.mu.Lock()
	gathered := p.gathered
	p.mu.Unlock()
	timer := time.NewTimer(time.Duration(limitMs) * time.Millisecond)
	defer timer.Stop()
	select {
	case <-gathered:
		return 1
	case <-timer.C:
		return 0
	case <-p.closed:
		return -1
	}
}

//export WebRTCLocalDescription
func WebRTCLocalDescription(id C.uint64_t, out **C.char, errOut **C.char) C.int {
	p := findPeer(id)
	if p == nil {
		setError(errOut, errUnknown)
		return -1
	}
	description := p.pc.LocalDescription()
	if description == nil {
		setError(errOut, errors.New("no local description"))
		return -1
	}
	text, err := json.Marshal(description)
	if err != nil {
		setError(errOut, err)
		return -1
	}
	*out = C.CString(string(text))
	return 0
}

// The first data channel the client opened, or 0 when the limit passed or the peer connection
// was closed first.
//
//export WebRTCWaitChannel
func WebRTCWaitChannel(id C.uint64_t, limitMs C.int64_t) C.uint64_t {
	p := findPeer(id)
	if p == nil {
		return 0
	}
	timer := time.NewTimer(time.Duration(limitMs) * time.Millisecond)
	defer timer.Stop()
	select {
	case ch := <-p.opened:
		return C.uint64_t(register(func(id uint64) { registry.channels[id] = ch }))
	case <-timer.C:
		return 0
	case <-p.closed:
		return 0
	}
}

//export WebRTCPeerClose
func WebRTCPeerClose(id C.uint64_t) {
	if p := findPeer(id); p != nil {
		p.close()
	}
}

// 1 once no peer connection is open, 0 when the limit passed first.
//
//export WebRTCWaitNoOpenPeers
func WebRTCWaitNoOpenPeers(limitMs C.int64_t) C.int {
	timer := time.NewTimer(time.Duration(limitMs) * time.Millisecond)
	defer timer.Stop()
	for {
		openPeers.Lock()
		count, changed := openPeers.count, openPeers.changed
		openPeers.Unlock()
		if count == 0 {
			return 1
		}
		select {
		case <-changed:
		case <-timer.C:
			return 0
		}
	}
}

//export WebRTCPeerRelease
func WebRTCPeerRelease(id C.uint64_t) {
	registry.Lock()
	defer registry.Unlock()
	delete(registry.peers, uint64(id))
}

// Bytes of the current message, at most `size`: >0 bytes read, 0 the channel ended, -1 an error
// (the channel or its peer connection closed).
//
//export WebRTCChannelRead
func WebRTCChannelRead(id C.uint64_t, buf unsafe.Pointer, size C.size_t, errOut **C.char) C.int64_t {
	c := findChannel(id)
	if c == nil {
		setError(errOut, errUnknown)
		return -1
	}
	c.readMu.Lock()
	defer c.readMu.Unlock()
	for len(c.pending) == 0 {
		n, _, err := c.rwc.ReadDataChannel(c.buf)
		if errors.Is(err, io.EOF) {
			return 0
		}
		if err != nil {
			setError(errOut, err)
			return -1
		}
		c.pending = c.buf[:n]
	}
	n := copy(unsafe.Slice((*byte)(buf), int(size)), c.pending)
	c.pending = c.pending[n:]
	return C.int64_t(n)
}

//export WebRTCChannelSend
func WebRTCChannelSend(id C.uint64_t, data unsafe.Pointer, size C.size_t, errOut **C.char) C.int {
	c := findChannel(id)
	if c == nil {
		setError(errOut, errUnknown)
		return -1
	}
	if _, err := c.rwc.WriteDataChannel(C.GoBytes(data, C.int(size)), false); err != nil {
		setError(errOut, err)
		return -1
	}
	return 0
}

// Bytes accepted but not yet sent; -1 once the channel is closed, so that a writer waiting for
// room does not wait for a channel that will never drain.
//
//export WebRTCChannelBufferedAmount
func WebRTCChannelBufferedAmount(id C.uint64_t) C.int64_t {
	c := findChannel(id)
	if c == nil || c.dc.ReadyState() != webrtc.DataChannelStateOpen {
		return -1
	}
	select {
	case <-c.closed:
		return -1
	default:
	}
	return C.int64_t(c.dc.BufferedAmount())
}

//export WebRTCChannelClose
func WebRTCChannelClose(id C.uint64_t) {
	if c := findChannel(id); c != nil {
		c.close()
	}
}

//export WebRTCChannelRelease
func WebRTCChannelRelease(id C.uint64_t) {
	registry.Lock()
	defer registry.Unlock()
	delete(registry.channels, uint64(id))
}

func main() {}
