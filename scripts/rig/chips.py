#!/usr/bin/env python3
"""USB serial chips played in user space, for the driver rig's guest.

Each chip is a USB device of its own on a dummy_hcd controller (dummy_udc.N gadget side,
dummy_hcd.N host side), made with configfs and FunctionFS, so that the kernel's own
driver binds it: a CH340 (ch341), a CP2102 (cp210x), a PL2303TA (pl2303), an FT232R
(ftdi_sio) and a CDC-ACM device (cdc_acm; one interface with its three endpoints, the
form cdc_acm takes for a device without functional descriptors: FunctionFS passes none).
All are full-speed devices, as the chips are.

A chip answers its driver's control requests as the chip does, keeps the registers they
write, and logs every request, one a line, to DIR/NAME/requests:

  RT RQ VALUE INDEX LENGTH [DATA]     hex; DATA what the host wrote or what the chip answered

Per chip, in DIR/NAME/, two Unix stream sockets:

  data      the far end of the chip's serial line: what the program sends comes out of it,
            what is written to it goes to the program. One client at a time; a new client
            starts clean (what the chip still held for the host is dropped).
  control   one command a line, each answered by one line, "ok ..." or "error TEXT":
    settings            the line as the chip holds it: "ok baud=B data=D parity=P stop=S"
                        (P one of N O E M S; S one of 1 1.5 2; B the rate the chip runs,
                        from its divisor where it has one)
    lines               "ok dtr=0|1 rts=0|1" as the driver last set them
    tty                 "ok /dev/ttyUSBn" (or ttyACMn): the node the chip has now
    pause | resume      stop / go on taking what the host sends (a device that stops
                        reading: the host's queues fill)
    rate N              take at most N bytes a second (0: as fast as the bus goes)
    unplug | plug       pull the chip from its port / put it back (the host sees a
                        disconnect, then a new device)
    drop                forget what the chip still holds for the host
    received            "ok N": bytes taken from the host since the chip started
    linestatus BITS HEX (FT232R) the next bytes HEX (hex digits, at least one byte) go to
                        the host in one packet whose line-status byte carries BITS: a
                        comma list of break, parity, framing, overrun
    deaf | hear         (the FunctionFS chips) stop answering the driver's control
                        requests, each then waits for its driver's timeout (5 s) / answer
                        them again: once a request went unanswered, the chip is pulled
                        and put back first, for the gadget's control pipe keeps a request
                        left without its status (the driver starts afresh, the tty may
                        come back under another number while the old one is held)
    quit                the player ends

Usage: chips.py DIR NAME... (names: ch341 cp210x pl2303 ftdi_sio cdc_acm, in the order of
the controllers dummy_hcd was loaded with). Prints "chips: ready" once every chip is up.
"""

import ctypes
import os
import select
import signal
import socket
import struct
import sys
import threading
import time

GADGETS = "/sys/kernel/config/usb_gadget"
EVENT_SIZE = 12
BIND, UNBIND, ENABLE, DISABLE, SETUP, SUSPEND, RESUME = range(7)
IN_TRANSFER = 4096      # what one write to the chip's IN endpoint carries at most
OUT_TRANSFER = 256      # what one read takes: what a pulled chip may have taken and lost

libc = ctypes.CDLL(None, use_errno=True)


def interface(cls, subclass, protocol, endpoints):
    return struct.pack("<BBBBBBBBB", 9, 4, 0, 0, endpoints, cls, subclass, protocol, 0)


def endpoint(address, attributes, size, interval=0):
    return struct.pack("<BBBBHB", 7, 5, address, attributes, size, interval)


class Chip:
    """What every chip shares: the gadget, its endpoints, the line's two sockets."""

    name = ""
    vendor, product, release = 0, 0, 0
    strings = ("", "", "")
    packet = 64
    has_interrupt = True
    iface = (0xFF, 0, 0)

    def __init__(self, root, number):
        self.dir = os.path.join(root, self.name)
        self.number = number
        self.udc = f"dummy_udc.{number}"
        self.lock = threading.Lock()
        self.wake = threading.Condition(self.lock)
        self.enabled = False
        self.paused = False
        self.rate = 0
        self.received = 0
        self.to_host = bytearray()
        self.client = None
        self.writer = None          # the writing thread (pthread) while a write is in the kernel
        self.generation = 0         # counts drops: a write begun before one is not retried
        self.dtr = self.rts = 0
        self.deaf = False
        self.unanswered = 0         # control requests left unanswered while deaf
        self.log = open(os.path.join(self.dir, "requests"), "a", buffering=1) if os.path.isdir(self.dir) else None

    # ---- set-up --------------------------------------------------------------------
    def descriptors(self):
        eps = [endpoint(0x81, 2, self.packet), endpoint(0x02, 2, self.packet)]
        if self.has_interrupt:
            eps.append(endpoint(0x83, 3, 16 if self.name != "ch341" else 8, 1))
        body = interface(*self.iface, len(eps)) + b"".join(eps)
        count = 1 + len(eps)
        flags = 1 | 64      # full-speed descriptors; every control request reaches the chip
        head = struct.pack("<III", 3, 12 + 4 + len(body), flags) + struct.pack("<I", count)
        return head + body

    def make_gadget(self, function_name, max_power=None):
        """The chip's folder, its request log and its gadget in configfs, with one
        function linked into its configuration: the gadget's and the function's paths."""
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)
        self.log = open(os.path.join(self.dir, "requests"), "w", buffering=1)
        os.chmod(os.path.join(self.dir, "requests"), 0o644)
        g = os.path.join(GADGETS, self.name)
        os.makedirs(g, exist_ok=True)
        for key, value in (("idVendor", self.vendor), ("idProduct", self.product), ("bcdDevice", self.release)):
            write_file(os.path.join(g, key), f"0x{value:04x}")
        os.makedirs(os.path.join(g, "strings/0x409"), exist_ok=True)
        for key, value in zip(("manufacturer", "product", "serialnumber"), self.strings):
            write_file(os.path.join(g, "strings/0x409", key), value)
        os.makedirs(os.path.join(g, "configs/c.1"), exist_ok=True)
        if max_power is not None:
            write_file(os.path.join(g, "configs/c.1/MaxPower"), max_power)
        function = os.path.join(g, "functions", function_name)
        os.makedirs(function, exist_ok=True)
        link = os.path.join(g, "configs/c.1", function_name)
        if not os.path.islink(link):
            os.symlink(function, link)
        return g, function

    def setup_gadget(self):
        g, _ = self.make_gadget(f"ffs.{self.name}", max_power="100")
        self.ffs = os.path.join(self.dir, "ffs")
        os.makedirs(self.ffs, exist_ok=True)
        run(["mount", "-t", "functionfs", self.name, self.ffs])
        self.ep0 = os.open(os.path.join(self.ffs, "ep0"), os.O_RDWR)
        os.write(self.ep0, self.descriptors())
        os.write(self.ep0, struct.pack("<IIII", 2, 16, 0, 0))
        self.ep_in = os.open(os.path.join(self.ffs, "ep1"), os.O_RDWR)
        self.ep_out = os.open(os.path.join(self.ffs, "ep2"), os.O_RDWR)
        self.gadget = g
        for target in (self.on_ep0, self.reading, self.writing, self.serving_data, self.serving_control):
            threading.Thread(target=target, daemon=True).start()
        write_file(os.path.join(g, "UDC"), self.udc)

    # ---- endpoint 0 ----------------------------------------------------------------
    def on_ep0(self):
        while True:
            try:
                event = os.read(self.ep0, EVENT_SIZE)
            except OSError:
                # A request left unanswered was cancelled by the next one: this read
                # clears it, and the next gives the new request.
                continue
            rt, rq, value, index, length = struct.unpack("<BBHHH", event[:8])
            kind = event[8]
            if kind == ENABLE:
                with self.lock:
                    self.enabled = True
                    self.wake.notify_all()
            elif kind in (DISABLE, UNBIND, SUSPEND):
                with self.lock:
                    self.enabled = False
                    self.wake.notify_all()
            elif kind == SETUP:
                with self.lock:
                    deaf = self.deaf
                    self.unanswered += deaf
                if not deaf:
                    self.setup(rt, rq, value, index, length)
                    continue
                # Nothing more is read from ep0 until the chip hears again: a read would
                # take the request's status stage, or answer it with a stall.
                self.note(rt, rq, value, index, length, "unanswered")
                with self.lock:
                    while self.deaf:
                        self.wake.wait()

    def setup(self, rt, rq, value, index, length):
        try:
            if rt & 0x80:
                answer = self.control_in(rt, rq, value, index, length)
                if answer is None:
                    self.note(rt, rq, value, index, length, "stall")
                    stall(lambda: os.read(self.ep0, 0))
                    return
                answer = bytes(answer)[:length]
                self.note(rt, rq, value, index, length, answer.hex())
                os.write(self.ep0, answer)
            else:
                data = os.read(self.ep0, length)
                self.note(rt, rq, value, index, length, data.hex())
                with self.lock:
                    self.control_out(rt, rq, value, index, data)
        except OSError as error:
            self.note(rt, rq, value, index, length, f"error {error.errno}")

    def note(self, rt, rq, value, index, length, data):
        self.log.write(f"{rt:02x} {rq:02x} {value:04x} {index:04x} {length} {data}".rstrip() + "\n")

    def control_in(self, rt, rq, value, index, length):
        return bytes(length)

    def control_out(self, rt, rq, value, index, data):
        pass

    # ---- the serial line -----------------------------------------------------------
    def wait_enabled(self):
        with self.lock:
            while not self.enabled:
                self.wake.wait()

    def reading(self):
        """Takes what the host sends, unless paused, at the rate asked."""
        while True:
            with self.lock:
                while self.paused or not self.enabled:
                    self.wake.wait()
            try:
                data = os.read(self.ep_out, OUT_TRANSFER)
            except OSError:
                time.sleep(0.01)
                continue
            started = time.monotonic()
            with self.lock:
                self.received += len(data)
                client = self.client
                rate = self.rate
            if client is not None and data:
                try:
                    client.sendall(data)
                except OSError:
                    pass
            if rate:
                time.sleep(max(0.0, len(data) / rate - (time.monotonic() - started)))

    def frames(self, data):
        """What goes to the IN endpoint for `data`, in transfers."""
        return [data[i:i + IN_TRANSFER] for i in range(0, len(data), IN_TRANSFER)]

    def writing(self):
        """Puts what the line's far end wrote on the IN endpoint."""
        while True:
            with self.lock:
                while not self.to_host or not self.enabled:
                    self.wake.wait()
                chunk = bytes(self.to_host[:self.take_size()])
                del self.to_host[:len(chunk)]
                generation = self.generation
                self.writer = threading.get_ident()
            # A chunk goes whole to one endpoint (one tty) or not at all: what was on its
            # way when the host went is lost with it, as in a chip's FIFO.
            endpoint = self.ep_in
            lost = False
            for transfer in self.frames(chunk):
                while not lost:
                    done = libc.write(endpoint, transfer, len(transfer))
                    if done >= 0:
                        break
                    with self.lock:
                        lost = self.generation != generation or ctypes.get_errno() != 4
                if lost:
                    break
            with self.lock:
                self.writer = None

    def take_size(self):
        return IN_TRANSFER

    def drop(self):
        with self.lock:
            self.to_host.clear()
            self.generation += 1
            writer = self.writer
        if writer is not None:
            signal.pthread_kill(writer, signal.SIGUSR1)

    def serving_data(self):
        server = listen(os.path.join(self.dir, "data"))
        while True:
            client, _ = server.accept()
            with self.lock:
                old, self.client = self.client, client
            self.drop()
            if old is not None:
                old.close()
            threading.Thread(target=self.from_client, args=(client,), daemon=True).start()

    def from_client(self, client):
        while True:
            try:
                data = client.recv(65536)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    if self.client is client:
                        self.client = None
                    break
                if self.client is client:
                    self.to_host += data
                    self.wake.notify_all()
        client.close()

    # ---- the control line ----------------------------------------------------------
    def serving_control(self):
        server = listen(os.path.join(self.dir, "control"))
        while True:
            client, _ = server.accept()
            threading.Thread(target=self.commands, args=(client,), daemon=True).start()

    def commands(self, client):
        buffer = b""
        while True:
            data = client.recv(4096)
            if not data:
                break
            buffer += data
            *lines, buffer = buffer.split(b"\n")
            for line in lines:
                words = line.decode("ascii", "replace").split()
                if words:
                    try:
                        answer = self.command(words)
                    except Exception as error:      # a bad command is told, the chip plays on
                        answer = f"error {error}"
                    client.sendall(answer.encode() + b"\n")
        client.close()

    def command(self, words):
        verb, rest = words[0], words[1:]
        if verb == "settings":
            with self.lock:
                baud, data, parity, stop = self.settings()
            return f"ok baud={baud} data={data} parity={parity} stop={stop}"
        if verb == "lines":
            return f"ok dtr={self.dtr} rts={self.rts}"
        if verb == "tty":
            node = self.tty()
            return f"ok /dev/{node}" if node else "error the chip has no tty now"
        if verb in ("pause", "resume"):
            with self.lock:
                self.paused = verb == "pause"
                self.wake.notify_all()
            return "ok"
        if verb == "rate" and len(rest) == 1:
            with self.lock:
                self.rate = int(rest[0])
            return "ok"
        if verb in ("unplug", "plug"):
            # The gadget let go of its controller, or bound to it again: the host sees the
            # device leave, or a new one arrive.
            bound = open(os.path.join(self.gadget, "UDC")).read().strip()
            if verb == "unplug" and bound:
                write_file(os.path.join(self.gadget, "UDC"), "\n")
            elif verb == "plug" and not bound:
                write_file(os.path.join(self.gadget, "UDC"), self.udc)
            return "ok"
        if verb == "drop":
            self.drop()
            return "ok"
        if verb in ("deaf", "hear"):
            return self.hearing(verb == "hear")
        if verb == "received":
            return f"ok {self.received}"
        if verb == "linestatus":
            return self.line_status(rest)
        if verb == "quit":
            os._exit(0)
        return "error unknown command " + " ".join(words)

    def line_status(self, rest):
        return "error this chip sends no line status"

    def hearing(self, on):
        with self.lock:
            if not on:
                self.deaf = True
                return "ok"
            unanswered, self.unanswered = self.unanswered, 0
        # Put back while still deaf: what ep0 reads next is what came after.
        if unanswered:
            bound = open(os.path.join(self.gadget, "UDC")).read().strip()
            if bound:
                write_file(os.path.join(self.gadget, "UDC"), "\n")
                # Put back only once the host has seen it leave: a chip back at once is
                # taken for the same device, at an address it no longer has.
                for _ in range(200):
                    if self.tty() is None:
                        break
                    time.sleep(0.05)
                write_file(os.path.join(self.gadget, "UDC"), self.udc)
        with self.lock:
            self.deaf = False
            self.wake.notify_all()
        return "ok"

    def tty(self):
        for node in sorted(os.listdir("/sys/class/tty")):
            if not node.startswith(("ttyUSB", "ttyACM")):
                continue
            path = os.path.realpath(os.path.join("/sys/class/tty", node))
            if f"/dummy_hcd.{self.number}/" in path:
                return node
        return None


# ---- the chips ---------------------------------------------------------------------

PARITY = "NOEMS"


class Ch340(Chip):
    name = "ch341"
    vendor, product, release = 0x1A86, 0x7523, 0x0254
    strings = ("QinHeng", "USB Serial", "")
    packet = 32

    def __init__(self, root, number):
        super().__init__(root, number)
        self.registers = {0x25: 0x00, 0x18: 0xC3, 0x06: 0xFF, 0x07: 0xEE, 0x12: 0xB2, 0x13: 0x87}

    def control_in(self, rt, rq, value, index, length):
        if rq == 0x5F:      # version
            return bytes([0x31, 0x00])
        if rq == 0x95:      # read two registers
            return bytes([self.registers.get(value & 0xFF, 0), self.registers.get(value >> 8, 0)])
        return bytes(length)

    def control_out(self, rt, rq, value, index, data):
        if rq == 0x9A:      # write two registers
            self.registers[value & 0xFF] = index & 0xFF
            self.registers[value >> 8] = index >> 8
        elif rq == 0xA1:    # serial init: the divisor and line control come in value, index
            if value:
                self.registers[0x12], self.registers[0x13] = value & 0xFF, value >> 8
                self.registers[0x18], self.registers[0x25] = index & 0xFF, index >> 8
        elif rq == 0xA4:    # modem control, active low
            self.dtr, self.rts = int(not value & 0x20), int(not value & 0x40)

    def settings(self):
        prescaler, divisor = self.registers[0x12], self.registers[0x13]
        ps, fact = prescaler & 3, (prescaler >> 2) & 1
        div = 256 - divisor
        baud = round(48000000 / ((1 << (12 - 3 * ps - fact)) * div)) if div else 0
        lcr = self.registers[0x18]
        data = 5 + (lcr & 3)
        if not lcr & 0x08:
            parity = "N"
        elif lcr & 0x20:
            parity = "S" if lcr & 0x10 else "M"
        else:
            parity = "E" if lcr & 0x10 else "O"
        return baud, data, parity, "2" if lcr & 0x04 else "1"


class Cp2102(Chip):
    name = "cp210x"
    vendor, product, release = 0x10C4, 0xEA60, 0x0100
    strings = ("Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001")
    has_interrupt = False

    def __init__(self, root, number):
        super().__init__(root, number)
        self.baud = 9600
        self.line = 0x0800
        self.flow = bytes(16)
        self.chars = bytes(6)

    def control_in(self, rt, rq, value, index, length):
        if rq == 0xFF and value == 0x370B:     # part number
            return bytes([0x02])
        if rq == 0x1D:
            return struct.pack("<I", self.baud)
        if rq == 0x04:
            return struct.pack("<H", self.line)
        if rq == 0x14:
            return self.flow
        if rq == 0x08:      # modem status: DTR, RTS as set, CTS and DSR on
            return bytes([self.dtr | self.rts << 1 | 0x30])
        return bytes(length)

    def control_out(self, rt, rq, value, index, data):
        if rq == 0x1E and len(data) == 4:
            self.baud = struct.unpack("<I", data)[0]
        elif rq == 0x03:
            self.line = value
        elif rq == 0x13 and len(data) == 16:
            self.flow = bytes(data)
        elif rq == 0x07:    # modem handshake: bits 0, 1 the state, 8, 9 which are set
            if value & 0x100:
                self.dtr = value & 1
            if value & 0x200:
                self.rts = (value >> 1) & 1

    def settings(self):
        stop = {0: "1", 1: "1.5", 2: "2"}.get(self.line & 0xF, "?")
        parity = PARITY[(self.line >> 4) & 0xF] if (self.line >> 4) & 0xF < 5 else "?"
        return self.baud, self.line >> 8, parity, stop


class Pl2303(Chip):
    name = "pl2303"
    vendor, product, release = 0x067B, 0x2303, 0x0300
    strings = ("Prolific Technology Inc.", "USB-Serial Controller", "")
    packet = 64

    def __init__(self, root, number):
        super().__init__(root, number)
        self.coding = struct.pack("<IBBB", 9600, 0, 0, 8)

    def control_in(self, rt, rq, value, index, length):
        if rt == 0xA1 and rq == 0x21:
            return self.coding
        if rt == 0xC0 and rq == 0x01:
            return bytes([0x02 if value == 0x8080 else 0x00]) + bytes(max(0, length - 1))
        return bytes(length)

    def control_out(self, rt, rq, value, index, data):
        if rt == 0x21 and rq == 0x20 and len(data) == 7:
            self.coding = bytes(data)
        elif rt == 0x21 and rq == 0x22:
            self.dtr, self.rts = value & 1, (value >> 1) & 1

    def settings(self):
        return line_coding(self.coding)


class Ft232r(Chip):
    name = "ftdi_sio"
    vendor, product, release = 0x0403, 0x6001, 0x0600
    strings = ("FTDI", "FT232R USB UART", "A10K1ABC")
    has_interrupt = False
    ERRORS = {"overrun": 0x02, "parity": 0x04, "framing": 0x08, "break": 0x10}

    def __init__(self, root, number):
        super().__init__(root, number)
        self.divisor = 0x4138       # 9600
        self.data = 0x0008
        self.latency = 16

    def control_in(self, rt, rq, value, index, length):
        if rq == 0x05:      # modem and line status; the transmitter empty unless paused
            return bytes([0x31, 0x00 if self.paused else 0x60])
        if rq == 0x0A:
            return bytes([self.latency])
        return bytes(length)

    def control_out(self, rt, rq, value, index, data):
        if rq == 0x03:
            self.divisor = value | (index & 0x01) << 16
        elif rq == 0x04:
            self.data = value
        elif rq == 0x09:
            self.latency = value & 0xFF
        elif rq == 0x01:    # modem control: bits 0, 1 the state, 8, 9 which are set
            if value & 0x100:
                self.dtr = value & 1
            if value & 0x200:
                self.rts = (value >> 1) & 1

    def settings(self):
        whole = self.divisor & 0x3FFF
        eighths = [0, 4, 2, 1, 3, 5, 6, 7][(self.divisor >> 14) & 7]
        if whole == 0 and eighths == 0:
            baud = 3000000
        elif whole == 1 and eighths == 0:
            baud = 2000000
        else:
            baud = round(3000000 * 8 / (whole * 8 + eighths))
        bits = self.data & 0xFF
        parity = PARITY[(self.data >> 8) & 7] if (self.data >> 8) & 7 < 5 else "?"
        stop = {0: "1", 1: "1.5", 2: "2"}.get((self.data >> 11) & 3, "?")
        return baud, bits, parity, stop

    # Every packet to the host starts with the modem status and the line status.
    def packets(self, data, status=0x60):
        room = self.packet - 2
        return b"".join(bytes([0x31, status]) + data[i:i + room] for i in range(0, len(data), room))

    def take_size(self):
        return IN_TRANSFER // self.packet * (self.packet - 2)

    def frames(self, data):
        if isinstance(data, tuple):
            return [self.packets(data[1], data[0])]
        return [self.packets(data)]

    def line_status(self, rest):
        if len(rest) != 2:
            return "error linestatus BITS HEX"
        bits = 0x60
        for word in rest[0].split(","):
            if word not in self.ERRORS:
                return f"error no line status {word}"
            bits |= self.ERRORS[word]
        payload = bytes.fromhex(rest[1])
        if not payload or len(payload) > self.packet - 2:
            return f"error 1 to {self.packet - 2} bytes in one packet"
        self.wait_enabled()
        for transfer in self.frames((bits, payload)):
            os.write(self.ep_in, transfer)
        return "ok"


class CdcAcm(Chip):
    """The kernel's own ACM function (usb_f_acm) plays the device: its /dev/ttyGS0 is the
    line's far end, and the host's requests are read off the bus (usbmon), for FunctionFS
    cannot give cdc_acm the functional descriptors it asks for."""

    name = "cdc_acm"
    vendor, product, release = 0x0483, 0x5740, 0x0200
    strings = ("STMicroelectronics", "STM32 Virtual ComPort", "3276385F3033")

    def __init__(self, root, number):
        super().__init__(root, number)
        self.coding = struct.pack("<IBBB", 9600, 0, 0, 8)
        self.stale = False

    def setup_gadget(self):
        g, function = self.make_gadget("acm.gs0")
        number = int(open(os.path.join(function, "port_num")).read())
        self.gadget = g
        write_file(os.path.join(g, "UDC"), self.udc)
        self.line_path = f"/dev/ttyGS{number}"
        self.line_fd = self.open_line()
        self.ep_in = self.ep_out = self.line_fd
        self.enabled = True
        for target in (self.reading, self.writing, self.serving_data, self.serving_control, self.watching):
            threading.Thread(target=target, daemon=True).start()

    def drop(self):
        super().drop()
        with self.lock:
            self.stale = True
        # What the function still holds for the host goes too; a flush of a tty that a
        # disconnect hung up may wait, so it waits on a thread of its own.
        threading.Thread(target=flush, args=(self.line_fd,), daemon=True).start()

    def open_line(self):
        import termios
        import tty as ttys
        fd = os.open(self.line_path, os.O_RDWR | os.O_NOCTTY)
        ttys.setraw(fd)
        attributes = termios.tcgetattr(fd)
        attributes[2] |= termios.CLOCAL
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        return fd

    def reading(self):
        """Takes what the host sends from ttyGS, unless paused; a disconnect hangs the
        tty up, and it is opened again."""
        while True:
            with self.lock:
                while self.paused:
                    self.wake.wait()
            with self.lock:
                stale, self.stale = self.stale, False
            try:
                # What came before the line's far end did is not for it.
                while stale and select.select([self.line_fd], [], [], 0)[0]:
                    if not os.read(self.line_fd, 65536):
                        break
                if not select.select([self.line_fd], [], [], 0.05)[0]:
                    continue
                data = os.read(self.line_fd, OUT_TRANSFER)
            except OSError:
                data = b""
            if not data:
                time.sleep(0.05)
                try:
                    fd = self.open_line()
                except OSError:
                    continue
                old, self.line_fd = self.line_fd, fd
                self.ep_in = self.ep_out = fd
                os.close(old)
                # What the function still held from before the disconnect went with it.
                threading.Thread(target=flush, args=(fd,), daemon=True).start()
                continue
            started = time.monotonic()
            with self.lock:
                self.received += len(data)
                client = self.client
                rate = self.rate
            if client is not None:
                try:
                    client.sendall(data)
                except OSError:
                    pass
            if rate:
                time.sleep(max(0.0, len(data) / rate - (time.monotonic() - started)))

    def watching(self):
        """The host's control requests to the device, off the bus."""
        bus = None
        for _ in range(100):
            here = f"/sys/bus/platform/devices/dummy_hcd.{self.number}"
            buses = [entry for entry in os.listdir(here) if entry.startswith("usb") and entry[3:].isdigit()] if os.path.isdir(here) else []
            if buses:
                bus = int(buses[0][3:])
                break
            time.sleep(0.1)
        with open(f"/sys/kernel/debug/usb/usbmon/{bus}u") as monitor:
            for line in monitor:
                words = line.split()
                # tag time S Co:bus:dev:0 s RT RQ VALUE INDEX LENGTH LEN = DATA...
                if len(words) < 10 or words[2] != "S" or not words[3].startswith("Co:") or words[4] != "s":
                    continue
                rt, rq, value, index, length = (int(w, 16) for w in words[5:10])
                data = bytes.fromhex("".join(words[12:])) if "=" in words else b""
                self.note(rt, rq, value, index, length, data.hex())
                with self.lock:
                    if rt == 0x21 and rq == 0x20 and len(data) == 7:
                        self.coding = data
                    elif rt == 0x21 and rq == 0x22:
                        self.dtr, self.rts = value & 1, (value >> 1) & 1

    def settings(self):
        return line_coding(self.coding)

    def hearing(self, on):
        return "error the ACM function answers its requests in the kernel"


def line_coding(coding):
    """The CDC line coding (PL2303's too): rate, stop bits, parity, data bits."""
    baud, stop, parity, data = struct.unpack("<IBBB", coding)
    return baud, data, PARITY[parity] if parity < 5 else "?", {0: "1", 1: "1.5", 2: "2"}.get(stop, "?")


CHIPS = {chip.name: chip for chip in (Ch340, Cp2102, Pl2303, Ft232r, CdcAcm)}


# ---- helpers -----------------------------------------------------------------------

def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def run(command):
    import subprocess
    subprocess.run(command, check=True)


def flush(fd):
    import termios
    try:
        termios.tcflush(fd, termios.TCIOFLUSH)
    except OSError:
        pass


def stall(operation):
    try:
        operation()
    except OSError:
        pass


def listen(path):
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    os.chmod(path, 0o666)
    server.listen(4)
    return server


def main():
    root, names = sys.argv[1], sys.argv[2:]
    # A dropped write is broken off by this signal: its handler only has to exist.
    signal.signal(signal.SIGUSR1, lambda *_: None)
    if not os.path.isdir(GADGETS):
        run(["mount", "-t", "configfs", "none", "/sys/kernel/config"])
    if not os.path.isdir("/sys/kernel/debug/usb"):
        run(["mount", "-t", "debugfs", "none", "/sys/kernel/debug"])
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)
    chips = []
    for number, name in enumerate(names):
        chip = CHIPS[name](root, number)
        chip.setup_gadget()
        chips.append(chip)
    print("chips: ready", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
