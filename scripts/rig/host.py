#!/usr/bin/env python3
"""The host side of the driver rig.

Boots the guest (QEMU, the host's own kernel, the rig's initramfs, the host's root over
9p read-only) with two serial devices for the suite: a second UART (8250, the guest's
/dev/ttyS1) and an FTDI USB adapter (ftdi_sio, /dev/ttyUSB0). Their host ends are
joined here as a null-modem cable: what one device sends, the other receives. A third
UART (/dev/ttyS2) is the suite's control line to this helper, one command a line:

  pause uart        stop reading the UART's host end: what the guest sends on it stays
                    in the UART's and its driver's queues, as with a device that stops
                    reading (not for the USB adapter: QEMU's USB serial device holds the
                    whole machine until its host end takes what the guest sent)
  resume uart       read it again (the queued bytes then go on to the other device)
  drop usb          forget what the cable holds on its way to the USB adapter (what
                    a device sent to a pulled adapter, which the new one must not get)
  unplug            pull the USB adapter (QMP device_del), answered once it is gone
  plug              put it back (QMP device_add)
  break uart        a break on the line into the UART (QMP chardev-send-break: the
                    UART reads it as a break, a 0 with its break bit)

each answered by "ok" or "error TEXT". The USB chips played in the guest
(scripts/rig/chips.py) have control lines of their own there. With RIG_GUEST_SCRIPT set
to a file, the guest runs that shell script as root instead of the suite (a look around
the booted rig: the chips, the drivers, the program as a user would start it). The
guest's console (ttyS0) is logged to
build/rig/console.log; the suite's lines are printed as they come. Exits with the
suite's status, or 2 when the guest does not boot, hangs or ends without a result.
"""

import argparse
import fcntl
import json
import os
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

QTEST_LINE = ("PASS", "FAIL!", "SKIP", "XFAIL", "XPASS", "BPASS", "BFAIL", "BXPASS", "BXFAIL",
              "QWARN", "QINFO", "QDEBUG", "QFATAL", "QCRITICAL", "Totals:", "   Loc:", "rig:",
              "*****", "Config:")
RELAY_HOLD = 1 << 16     # bytes a direction holds before it stops reading its source


def log(text):
    print(f"test-drivers: {text}", flush=True)


class Relay:
    """One direction of the null-modem cable."""

    def __init__(self, source, target):
        self.source, self.target = source, target
        self.pending = bytearray()
        self.paused = False


class Rig:
    def __init__(self, args, accel):
        self.args = args
        self.accel = accel
        self.dir = tempfile.mkdtemp(prefix="quendal-rig-")
        self.sel = selectors.DefaultSelector()
        self.console_buffer = b""
        self.control_buffer = b""
        self.qmp_buffer = b""
        self.qmp_waiting = None     # (kind, answers due) of the control command QMP answers
        self.unplugged = False
        self.unplug_due = None      # when the adapter goes at the latest, once asked to
        self.booted = False
        self.started_init = False
        self.exit_status = None
        self.printing = False
        self.log = open(args.log, "ab")

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self):
        a = self.args
        chardevs = []
        for name in ("console", "uart", "control", "usb"):
            chardevs += ["-chardev", f"socket,id={name},path={self.path(name)},server=on,wait=off"]
        accel = ["-accel", "kvm", "-cpu", "host"] if self.accel == "kvm" else ["-accel", "tcg", "-cpu", "max"]
        command = [
            "qemu-system-x86_64", *accel, "-m", "1024", "-smp", "2", "-nodefaults", "-no-reboot",
            "-display", "none", "-vga", "none", "-monitor", "none",
            "-kernel", a.kernel, "-initrd", a.initrd,
            "-append", f"console=ttyS0 loglevel=2 panic=-1 rig.build={a.build}",
            *chardevs,
            "-serial", "chardev:console", "-serial", "chardev:uart", "-serial", "chardev:control",
            "-device", "qemu-xhci,id=xhci", "-device", "usb-serial,chardev=usb,id=ftdi",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-qmp", f"unix:{self.path('qmp')},server=on,wait=off",
        ]
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.sockets = {}
        deadline = time.monotonic() + 20
        for name in ("console", "uart", "control", "usb", "qmp"):
            while True:
                try:
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.connect(self.path(name))
                    break
                except OSError:
                    s.close()
                    if self.qemu.poll() is not None or time.monotonic() > deadline:
                        raise RuntimeError(f"QEMU did not start (see {self.args.log})")
                    time.sleep(0.05)
            s.setblocking(False)
            self.sockets[name] = s
        self.relays = {"uart": Relay(self.sockets["uart"], self.sockets["usb"]),
                       "usb": Relay(self.sockets["usb"], self.sockets["uart"])}
        self.sel.register(self.sockets["console"], selectors.EVENT_READ, self.on_console)
        self.sel.register(self.sockets["control"], selectors.EVENT_READ, self.on_control)
        self.sel.register(self.sockets["qmp"], selectors.EVENT_READ, self.on_qmp)
        self.qmp_send({"execute": "qmp_capabilities"})
        self.update_relays()

    # The cable: each device's host end registered for reading unless its direction is
    # paused or holds too much, for writing while it has something for the other end.
    def update_relays(self):
        for s in (self.sockets["uart"], self.sockets["usb"]):
            events = 0
            mine = self.relays["uart" if s is self.sockets["uart"] else "usb"]
            other = self.relays["usb" if s is self.sockets["uart"] else "uart"]
            # QEMU's USB serial device writes what the guest sends to its host end with
            # the whole machine waiting until it is taken: that end is always read.
            if s is self.sockets["usb"] or (not mine.paused and len(mine.pending) < RELAY_HOLD):
                events |= selectors.EVENT_READ
            if other.pending:
                events |= selectors.EVENT_WRITE
            try:
                key = self.sel.get_key(s)
                if events:
                    self.sel.modify(s, events, self.on_device)
                else:
                    self.sel.unregister(s)
            except KeyError:
                if events:
                    self.sel.register(s, events, self.on_device)

    def on_device(self, s, mask):
        name = "uart" if s is self.sockets["uart"] else "usb"
        mine = self.relays[name]
        other = self.relays["usb" if name == "uart" else "uart"]
        if mask & selectors.EVENT_READ and (not mine.paused or name == "usb"):
            try:
                data = s.recv(RELAY_HOLD)
            except BlockingIOError:
                data = None
            except ConnectionResetError:
                data = b""
            if data == b"" and name == "usb":
                # QEMU drops the adapter's host end when the adapter is pulled with bytes
                # on their way: what was going to it is gone with it.
                self.reconnect_usb()
                return
            if data == b"":
                raise RuntimeError(f"QEMU closed the {name} device's host end")
            if data and not (name == "uart" and self.unplugged):
                mine.pending += data
        if mask & selectors.EVENT_WRITE and other.pending:
            try:
                sent = s.send(other.pending)
                del other.pending[:sent]
            except BlockingIOError:
                pass
            except (BrokenPipeError, ConnectionResetError):
                if name != "usb":
                    raise RuntimeError(f"QEMU closed the {name} device's host end")
                self.reconnect_usb()
                return
        self.update_relays()

    def reconnect_usb(self):
        old = self.sockets["usb"]
        try:
            self.sel.unregister(old)
        except KeyError:
            pass
        # What the adapter sent before it went is still delivered.
        try:
            while True:
                data = old.recv(RELAY_HOLD)
                if not data:
                    break
                self.relays["usb"].pending += data
        except OSError:
            pass
        old.close()
        self.relays["uart"].pending.clear()
        self.log.write(b"host: the USB adapter's host end was dropped; connecting again\n")
        deadline = time.monotonic() + 10
        while True:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.path("usb"))
                break
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise RuntimeError("the USB adapter's host end cannot be connected again")
                time.sleep(0.05)
        s.setblocking(False)
        self.sockets["usb"] = s
        self.relays["usb"].source = s
        self.relays["uart"].target = s
        self.update_relays()

    def on_console(self, s, mask):
        data = s.recv(65536)
        if not data:
            raise RuntimeError("the guest's console closed")
        self.log.write(data)
        self.log.flush()
        self.console_buffer += data
        *lines, self.console_buffer = self.console_buffer.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace").rstrip("\r")
            if line.startswith("rig: init"):
                self.started_init = True
            elif line.startswith("rig: booted"):
                self.booted = True
                self.printing = True
                log(f"guest booted ({self.accel}) in {time.monotonic() - self.t0:.1f} s")
            elif line.startswith("rig: exit "):
                self.exit_status = int(line.split()[2])
                self.printing = False
            elif line.startswith("rig: "):
                log(line[5:])
            elif self.printing and line.startswith(QTEST_LINE):
                print(line, flush=True)

    def on_control(self, s, mask):
        data = s.recv(4096)
        if not data:
            raise RuntimeError("the control line closed")
        self.control_buffer += data
        *lines, self.control_buffer = self.control_buffer.split(b"\n")
        for raw in lines:
            command = raw.decode("ascii", "replace").strip().split()
            if command:
                self.control(command)

    def answer(self, text):
        self.sockets["control"].setblocking(True)
        self.sockets["control"].sendall(text.encode() + b"\n")
        self.sockets["control"].setblocking(False)

    def control(self, command):
        verb, rest = command[0], command[1:]
        if verb == "pause" and rest == ["usb"]:
            self.answer("error QEMU's USB serial device stops the whole machine when its host end is not read")
        elif verb in ("pause", "resume") and len(rest) == 1 and rest[0] in self.relays:
            self.relays[rest[0]].paused = verb == "pause"
            self.update_relays()
            self.answer("ok")
        elif verb == "drop" and rest == ["usb"]:
            self.relays["uart"].pending.clear()
            try:
                while self.sockets["uart"].recv(RELAY_HOLD):
                    pass
            except BlockingIOError:
                pass
            self.answer("ok")
        elif verb == "unplug" and not self.qmp_waiting:
            # QEMU 7.2 crashes (a null bus in usb_wakeup) when bytes from the adapter's
            # host end reach it as it is deleted: the cable stops carrying toward it, and
            # the adapter goes once QEMU has taken what was already on its way (or 2 s on).
            self.unplugged = True
            self.relays["uart"].pending.clear()
            self.qmp_waiting = ("unplug", set(["return", "DEVICE_DELETED"]))
            self.unplug_due = time.monotonic() + 2
            self.update_relays()
        elif verb == "break" and rest == ["uart"] and not self.qmp_waiting:
            self.qmp_waiting = ("break", set(["return"]))
            self.qmp_send({"execute": "chardev-send-break", "arguments": {"id": "uart"}})
        elif verb == "plug" and not self.qmp_waiting:
            self.qmp_waiting = ("plug", set(["return"]))
            self.qmp_send({"execute": "device_add",
                           "arguments": {"driver": "usb-serial", "chardev": "usb", "id": "ftdi"}})
        else:
            self.answer("error unknown command " + " ".join(command))

    def qmp_send(self, message):
        self.sockets["qmp"].setblocking(True)
        self.sockets["qmp"].sendall(json.dumps(message).encode() + b"\r\n")
        self.sockets["qmp"].setblocking(False)

    def on_qmp(self, s, mask):
        data = s.recv(65536)
        if not data:
            raise RuntimeError("QMP closed")
        self.qmp_buffer += data
        *lines, self.qmp_buffer = self.qmp_buffer.split(b"\n")
        for raw in lines:
            if not raw.strip():
                continue
            message = json.loads(raw)
            self.log.write(b"qmp: " + raw + b"\n")
            if not self.qmp_waiting or "QMP" in message:
                continue
            kind, due = self.qmp_waiting
            if "error" in message:
                self.qmp_waiting = None
                self.answer("error " + message["error"].get("desc", "QMP error"))
                continue
            if "return" in message:
                due.discard("return")
            if message.get("event") == "DEVICE_DELETED" and message.get("data", {}).get("device") == "ftdi":
                due.discard("DEVICE_DELETED")
            if not due:
                self.qmp_waiting = None
                # A pulled adapter's host end still holds what was on its way to it, which
                # the adapter put back must not get: that connection is dropped for a new
                # one, and the cable carries nothing toward the adapter until it is back.
                if kind in ("unplug", "plug"):
                    self.unplugged = kind == "unplug"
                if kind == "unplug":
                    self.reconnect_usb()
                self.answer("ok")

    def run(self):
        """Gives the suite's status, or None when the guest never reached its init."""
        self.t0 = time.monotonic()
        self.start()
        a = self.args
        init_deadline = self.t0 + (a.kvm_probe if self.accel == "kvm" else a.boot_timeout)
        boot_deadline = self.t0 + a.boot_timeout
        run_deadline = self.t0 + a.run_timeout
        while True:
            now = time.monotonic()
            if not self.started_init and now > init_deadline:
                if self.accel == "kvm":
                    log(f"KVM did not reach the guest's init in {a.kvm_probe} s: using TCG")
                    return None
                log(f"the guest did not boot in {a.boot_timeout} s (see {a.log})")
                return 2
            if not self.booted and now > boot_deadline:
                log(f"the guest did not boot in {a.boot_timeout} s (see {a.log})")
                return 2
            if now > run_deadline:
                log(f"the suite did not finish in {a.run_timeout} s: QEMU ended (see {a.log})")
                return 2
            if self.unplug_due is not None:
                unread = struct.unpack("i", fcntl.ioctl(self.sockets["usb"], termios.TIOCOUTQ, b"\0" * 4))[0]
                if unread == 0 or time.monotonic() > self.unplug_due:
                    self.unplug_due = None
                    self.qmp_send({"execute": "device_del", "arguments": {"id": "ftdi"}})
            try:
                for key, mask in self.sel.select(timeout=0.02 if self.unplug_due is not None else 0.5):
                    key.data(key.fileobj, mask)
            except RuntimeError:
                # QEMU closes the devices' ends as it powers off once the suite is done.
                if self.exit_status is None:
                    raise
                self.qemu.wait(timeout=30)
            if self.qemu.poll() is not None:
                # Whatever the console still holds is read before judging.
                try:
                    while True:
                        self.on_console(self.sockets["console"], selectors.EVENT_READ)
                except (BlockingIOError, RuntimeError):
                    pass
                if self.exit_status is None:
                    log(f"the guest ended without the suite's result, QEMU's status {self.qemu.returncode} "
                        f"(see {a.log})")
                    return 2
                return self.exit_status

    def stop(self):
        if getattr(self, "qemu", None) and self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def kvm_usable():
    try:
        fd = os.open("/dev/kvm", os.O_RDWR)
        os.close(fd)
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("test_args", nargs="*", help="the suite's arguments (a case, a row)")
    parser.add_argument("--accel", default=os.environ.get("RIG_ACCEL", "auto"), choices=("auto", "kvm", "tcg"))
    parser.add_argument("--kvm-probe", type=float, default=20)
    parser.add_argument("--boot-timeout", type=float, default=120)
    parser.add_argument("--run-timeout", type=float, default=1200)
    args = parser.parse_args()
    open(args.log, "wb").close()
    # The guest reads the suite's arguments from the build, one a line, and runs the
    # script RIG_GUEST_SCRIPT names instead of the suite when there is one.
    with open(os.path.join(args.build, "rig", "args"), "w") as listed:
        listed.writelines(argument + "\n" for argument in args.test_args)
    script = os.environ.get("RIG_GUEST_SCRIPT")
    with open(os.path.join(args.build, "rig", "script"), "w") as guest:
        if script:
            with open(script) as text:
                guest.write(text.read())
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))

    tries = ["kvm", "tcg"] if args.accel == "auto" and kvm_usable() else [args.accel if args.accel != "auto" else "tcg"]
    for accel in tries:
        rig = Rig(args, accel)
        try:
            status = rig.run()
        except RuntimeError as error:
            qemu = getattr(rig, "qemu", None)
            ended = qemu.poll() if qemu else None
            log(f"{error}" + (f"; QEMU ended with status {ended}" if ended is not None else "") + f" (see {args.log})")
            status = 2
        finally:
            rig.stop()
        if status is not None:
            return status
    return 2


if __name__ == "__main__":
    sys.exit(main())
