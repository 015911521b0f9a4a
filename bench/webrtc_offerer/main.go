// A fast offering WebRTC peer for the benchmark, built from the same packages as the host's
// stack. It behaves like tests/peers/webrtc_offerer.py: the offer as one JSON line on standard
// output, the answer read as one line from standard input, "open" once the data channel is
// open, and then the bytes of one TCP connection accepted on 127.0.0.1:PORT carried through the
// channel in both directions until the host closes it.
package main

import (
	"bufio"
	"encoding/json"
	"flag"
	"fmt"
	"net"
	"os"
	"time"

	"github.com/pion/datachannel"
	"github.com/pion/ice/v2"
	"github.com/pion/webrtc/v3"
)

const (
	messageSize = 32 * 1024
	maxBuffered = 2 * 1024 * 1024
)

func fail(err error) {
	fmt.Fprintln(os.Stderr, "webrtc-offerer:", err)
	os.Exit(1)
}

func tcpToChannel(conn net.Conn, dc *webrtc.DataChannel, rwc datachannel.ReadWriteCloser) {
	room := make(chan struct{}, 1)
	dc.SetBufferedAmountLowThreshold(maxBuffered / 2)
	dc.OnBufferedAmountLow(func() {
		select {
		case room <- struct{}{}:
		default:
		}
	})
	buf := make([]byte, messageSize)
	for {
		n, err := conn.Read(buf)
		if n > 0 {
			for dc.BufferedAmount() > maxBuffered {
				select {
				case <-room:
				case <-time.After(5 * time.Millisecond):
				}
			}
			if _, werr := rwc.WriteDataChannel(buf[:n], false); werr != nil {
				return
			}
		}
		if err != nil {
			return // the client stopped sending; its replies may still come
		}
	}
}

func main() {
	bridgePort := flag.Int("bridge-port", 0, "TCP port on 127.0.0.1 that a client connects to")
	turn := flag.String("turn", "", "host:port of a TURN server; relay candidates only")
	turnTransport := flag.String("turn-transport", "udp", "udp or tcp")
	turnUser := flag.String("turn-user", "", "")
	turnPassword := flag.String("turn-password", "", "")
	flag.Parse()

	var settings webrtc.SettingEngine
	settings.DetachDataChannels()
	settings.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	config := webrtc.Configuration{}
	if *turn != "" {
		config.ICEServers = []webrtc.ICEServer{{
			URLs:       []string{fmt.Sprintf("turn:%s?transport=%s", *turn, *turnTransport)},
			Username:   *turnUser,
			Credential: *turnPassword,
		}}
		config.ICETransportPolicy = webrtc.ICETransportPolicyRelay
	}
	pc, err := webrtc.NewAPI(webrtc.WithSettingEngine(settings)).NewPeerConnection(config)
	if err != nil {
		fail(err)
	}
	dc, err := pc.CreateDataChannel("sync", nil)
	if err != nil {
		fail(err)
	}
	opened := make(chan datachannel.ReadWriteCloser, 1)
	dc.OnOpen(func() {
		rwc, derr := dc.Detach()
		if derr != nil {
			fail(derr)
		}
		opened <- rwc
	})
	listener, err := net.Listen("tcp", fmt.Sprintf("127.0.0.1:%d", *bridgePort))
	if err != nil {
		fail(err)
	}

	offer, err := pc.CreateOffer(nil)
	if err != nil {
		fail(err)
	}
	gathered := webrtc.GatheringCompletePromise(pc)
	if err = pc.SetLocalDescription(offer); err != nil {
		fail(err)
	}
	<-gathered
	text, _ := json.Marshal(pc.LocalDescription())
	fmt.Println(string(text))

	line, err := bufio.NewReader(os.Stdin).ReadString('\n')
	if err != nil {
		fail(err)
	}
	var answer webrtc.SessionDescription
	if err = json.Unmarshal([]byte(line), &answer); err != nil {
		fail(err)
	}
	if err = pc.SetRemoteDescription(answer); err != nil {
		fail(err)
	}
	rwc := <-opened
	fmt.Println("open")

	conn, err := listener.Accept()
	if err != nil {
		fail(err)
	}
	listener.Close()
	go tcpToChannel(conn, dc, rwc)
	buf := make([]byte, 64*1024)
	for {
		n, _, rerr := rwc.ReadDataChannel(buf)
		if rerr != nil {
			break
		}
		if _, werr := conn.Write(buf[:n]); werr != nil {
			break
		}
	}
	conn.Close()
	_ = pc.Close()
}
