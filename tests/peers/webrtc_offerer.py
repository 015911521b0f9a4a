#!/usr/bin/env python3
"""An independent WebRTC peer that offers a data channel to the host, for end-to-end tests.

It prints its offer (JSON with "type" and "sdp") as one line, reads the host's answer from one
line of standard input, prints "open" once the data channel is open, and then carries the bytes
of one TCP connection accepted on 127.0.0.1:PORT through the channel, so that an ordinary client
of the host runs its whole session over WebRTC. It ends when the host closes the channel.
"""
import argparse
import asyncio
import json
import logging
import os
import sys

import aioice
import aiortc.rtcicetransport as rtcicetransport
from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription

MESSAGE_SIZE = 32 * 1024
# Sending waits while this much is queued in the channel, as the host does.
MAX_BUFFERED = 2 * 1024 * 1024


def force_relay_candidates():
    """Offers only candidates on the TURN server, so every byte goes through it."""
    original = rtcicetransport.connection_kwargs

    def relay_only(servers):
        kwargs = original(servers)
        kwargs["transport_policy"] = aioice.TransportPolicy.RELAY
        return kwargs

    rtcicetransport.connection_kwargs = relay_only


async def read_line():
    return await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)


def say(line):
    print(line, flush=True)


async def tcp_to_channel(reader, channel):
    while True:
        data = await reader.read(MESSAGE_SIZE)
        if not data:
            return  # the client stopped sending; its replies may still come
        while channel.bufferedAmount > MAX_BUFFERED:
            await asyncio.sleep(0.005)
        channel.send(data)


async def main():
    # The stack's own trace, for a failing test: PEER_DEBUG=1 in its environment.
    if os.environ.get("PEER_DEBUG"):
        logging.basicConfig(level=logging.DEBUG)
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge-port", type=int, required=True)
    parser.add_argument("--turn", help="host:port of a TURN server")
    parser.add_argument("--turn-transport", default="udp", choices=["udp", "tcp"])
    parser.add_argument("--turn-user", default="")
    parser.add_argument("--turn-password", default="")
    args = parser.parse_args()

    servers = []
    if args.turn:
        force_relay_candidates()
        servers.append(
            RTCIceServer(
                urls=[f"turn:{args.turn}?transport={args.turn_transport}"],
                username=args.turn_user,
                credential=args.turn_password,
            )
        )
    pc = RTCPeerConnection(RTCConfiguration(iceServers=servers))
    channel = pc.createDataChannel("sync")
    opened = asyncio.Event()
    closed = asyncio.Event()
    incoming = asyncio.Queue()
    channel.on("open", opened.set)
    channel.on("close", closed.set)
    channel.on("message", incoming.put_nowait)

    @pc.on("connectionstatechange")
    def on_state():
        if pc.connectionState in ("failed", "closed"):
            closed.set()

    accepted = asyncio.Queue()
    server = await asyncio.start_server(
        lambda r, w: accepted.put_nowait((r, w)), "127.0.0.1", args.bridge_port
    )

    await pc.setLocalDescription(await pc.createOffer())
    say(json.dumps({"type": pc.localDescription.type, "sdp": pc.localDescription.sdp}))
    answer = json.loads(await read_line())
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type=answer["type"]))
    await opened.wait()
    say("open")

    reader, writer = await accepted.get()
    server.close()
    sending = asyncio.ensure_future(tcp_to_channel(reader, channel))
    ended = asyncio.ensure_future(closed.wait())
    while True:
        message = asyncio.ensure_future(incoming.get())
        done, _ = await asyncio.wait({message, ended}, return_when=asyncio.FIRST_COMPLETED)
        if message not in done:
            message.cancel()
            while not incoming.empty():  # what arrived just before the close
                data = incoming.get_nowait()
                writer.write(data if isinstance(data, bytes) else data.encode())
            break
        data = message.result()
        writer.write(data if isinstance(data, bytes) else data.encode())
        await writer.drain()
    sending.cancel()
    writer.close()
    await pc.close()
    say("closed")


if __name__ == "__main__":
    asyncio.run(main())
