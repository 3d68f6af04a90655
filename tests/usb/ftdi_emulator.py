"""Emulated FTDI FT232R chips served over USB/IP.

A UsbipServer listens on the loopback interface and answers the USB/IP
protocol as usbipd does, so that `usbip attach` hands each exported chip to
the kernel's vhci-hcd and the kernel's ftdi_sio binds it like a chip plugged
into a USB port.  Each FtdiChip answers enumeration (device, configuration
and string descriptors), FTDI's vendor requests (reset, modem control, flow
control, baud rate divisor, data characteristics, modem status, latency
timer, EEPROM reads) and bulk transfers: bulk OUT bytes go to the device
behind the chip, bulk IN packets carry two status bytes in front of the data
and come at least once per latency period while the host reads.

Every byte that reaches the device behind the chip is recorded with the line
settings in force, and every change of DTR and RTS with the exchange it
belongs to (an exchange starts with the reset that ftdi_sio sends when the
tty is opened).

Behind a chip sits one of: TextLamp (answers "VER", optionally late or
never; "Cxxxxxx" sets its colour), BinaryLamp (FF, code+64 at 9600 baud) or
nothing (an unrelated FTDI device, which only records).
"""

import socket
import struct
import threading
import time

USBIP_VERSION = 0x0111
OP_REQ_DEVLIST = 0x8005
OP_REP_DEVLIST = 0x0005
OP_REQ_IMPORT = 0x8003
OP_REP_IMPORT = 0x0003
CMD_SUBMIT, CMD_UNLINK, RET_SUBMIT, RET_UNLINK = 1, 2, 3, 4
USB_SPEED_FULL = 2
EPIPE, ECONNRESET, ESHUTDOWN = 32, 104, 108

FTDI_VENDOR_ID = 0x0403
FT232R_PRODUCT_ID = 0x6001
FT232R_BCD_DEVICE = 0x0600
MAX_PACKET_BYTES = 64
BULK_IN_EP, BULK_OUT_EP = 1, 2

# ftdi_sio's vendor requests (bRequest), as FTDI's application notes and the
# kernel driver name them.
SIO_RESET, SIO_MODEM_CTRL, SIO_SET_FLOW_CTRL, SIO_SET_BAUD_RATE = 0x00, 0x01, 0x02, 0x03
SIO_SET_DATA, SIO_GET_MODEM_STATUS, SIO_SET_EVENT_CHAR, SIO_SET_ERROR_CHAR = 0x04, 0x05, 0x06, 0x07
SIO_SET_LATENCY, SIO_GET_LATENCY, SIO_SET_BITMODE, SIO_READ_PINS = 0x09, 0x0A, 0x0B, 0x0C
SIO_READ_EEPROM, SIO_WRITE_EEPROM, SIO_ERASE_EEPROM = 0x90, 0x91, 0x92

# Modem status (first status byte): bit 0 always set on this chip, CTS, DSR.
MODEM_STATUS = 0x01 | 0x10 | 0x20
# Line status (second status byte): transmitter holding register and
# transmitter empty.
LINE_STATUS = 0x20 | 0x40

PARITY_NAMES = {0: "N", 1: "O", 2: "E", 3: "M", 4: "S"}
STOP_NAMES = {0: "1", 1: "1.5", 2: "2"}
FLOW_NAMES = {0x00: "off", 0x01: "rts-cts", 0x02: "dtr-dsr", 0x04: "xon-xoff"}


def decode_divisor(divisor):
    """Baud rate from an FT232R (BM-type) divisor: 14 bits of integer part and
    three bits of eighths, on a 3 MHz base; 0 and 1 stand for 3 and 2 MBd."""
    if divisor == 0:
        return 3000000.0
    if divisor == 1:
        return 2000000.0
    whole = divisor & 0x3FFF
    eighths = {0: 0, 1: 4, 2: 2, 3: 1, 4: 3, 5: 5, 6: 6, 7: 7}[(divisor >> 14) & 0x7]
    return 3000000.0 * 8 / (whole * 8 + eighths)


class LineSettings:
    """What the chip's UART does now, as ftdi_sio set it."""

    def __init__(self):
        self.baud = 9600.0
        self.data_bits = 8
        self.parity = 0
        self.stop_bits = 0
        self.flow = 0

    def matches(self, baud, data_bits=8, parity=0):
        return abs(self.baud - baud) <= baud * 0.03 and self.data_bits == data_bits and self.parity == parity

    def describe(self):
        return "%d %d%s%s flow %s" % (round(self.baud), self.data_bits, PARITY_NAMES.get(self.parity, "?"),
                                       STOP_NAMES.get(self.stop_bits, "?"), FLOW_NAMES.get(self.flow, "?"))

    def nominal(self):
        """The common rate within 3 % of the decoded one (115200 decodes as
        115385), or the decoded rate."""
        for rate in (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600):
            if abs(self.baud - rate) <= rate * 0.03:
                return rate
        return round(self.baud)

    def short(self):
        return "%d %d%s%s" % (self.nominal(), self.data_bits, PARITY_NAMES.get(self.parity, "?"),
                              STOP_NAMES.get(self.stop_bits, "?"))


class Device:
    """What sits behind a chip's UART: gets the bytes the chip sends, may answer."""

    kind = "other"

    def __init__(self):
        self.chip = None

    def receive(self, data, line):
        pass


class TextLamp(Device):
    """A lamp of the text protocol: 115200 baud, 8 data bits, no parity.
    `reply_delay_s` holds its version reply back; None makes it never answer."""

    kind = "text"

    def __init__(self, version="V2.07", reply_delay_s=0.0):
        super().__init__()
        self.version = version
        self.reply_delay_s = reply_delay_s
        self.pending = b""
        self.colours = []      # (time, "RRGGBB") in the order shown
        self.version_asks = 0
        self.garbled = 0       # bytes that arrived at the wrong line settings

    def receive(self, data, line):
        if not line.matches(115200):
            self.garbled += len(data)
            self.pending = b""
            return
        self.pending += data
        while b"\r\n" in self.pending:
            command, self.pending = self.pending.split(b"\r\n", 1)
            if command == b"VER":
                self.version_asks += 1
                if self.reply_delay_s is not None:
                    self.chip.answer((self.version + "\r\n").encode(), self.reply_delay_s)
            elif len(command) == 7 and command[:1] == b"C":
                self.colours.append((time.monotonic(), command[1:].decode("ascii", "replace")))
            else:
                self.garbled += len(command) + 2


class BinaryLamp(Device):
    """A lamp of the binary protocol: FF then code + 64, at 9600 baud 8 data bits."""

    kind = "binary"

    def __init__(self):
        super().__init__()
        self.colours = []      # (time, code)
        self.after_ff = False
        self.garbled = 0

    def receive(self, data, line):
        if not line.matches(9600):
            self.garbled += len(data)
            self.after_ff = False
            return
        for byte in data:
            if self.after_ff:
                self.colours.append((time.monotonic(), byte - 64))
                self.after_ff = False
            elif byte == 0xFF:
                self.after_ff = True
            else:
                self.garbled += 1


class Exchange:
    """One open of the tty: from ftdi_sio's reset to the next one."""

    def __init__(self, number):
        self.number = number
        self.writes = []        # (line settings as text, bytes)
        self.lines_at_write = []  # DTR and RTS as each write reached the device
        self.modem = []         # "DTR+ RTS+" ... in order
        self.settings = []      # every line setting applied, as text

    def data(self):
        return b"".join(chunk for _, chunk in self.writes)


class FtdiChip:
    """An FT232R with its EEPROM texts: `description` is the USB product
    string, `serial` the serial number (None: the chip has none)."""

    def __init__(self, description, serial, device=None):
        self.description = description
        self.serial = serial
        self.device = device or Device()
        self.device.chip = self
        self.line = LineSettings()
        self.dtr = False
        self.rts = False
        self.latency_ms = 16
        self.exchanges = []
        self.requests = []      # (bRequest, wValue, wIndex) of every vendor request
        self.to_host = bytearray()
        self.lock = threading.Condition()
        self.on_write = None    # called with the exchange after bytes reached the device
        self.busid = None

    # -- what the tests look at

    def current_exchange(self):
        if not self.exchanges:
            self.exchanges.append(Exchange(0))
        return self.exchanges[-1]

    def modem_lines(self):
        return ("DTR+" if self.dtr else "DTR-") + " " + ("RTS+" if self.rts else "RTS-")

    def answer(self, data, delay_s=0.0):
        """Queues bytes from the device towards the host, after delay_s."""
        def deliver():
            with self.lock:
                self.to_host += data
                self.lock.notify_all()
        if delay_s:
            timer = threading.Timer(delay_s, deliver)
            timer.daemon = True
            timer.start()
        else:
            deliver()

    # -- descriptors

    def device_descriptor(self):
        return struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0, 0, 0, 8, FTDI_VENDOR_ID, FT232R_PRODUCT_ID,
                           FT232R_BCD_DEVICE, 1, 2, 3 if self.serial is not None else 0, 1)

    def configuration_descriptor(self):
        interface = struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2)
        bulk_in = struct.pack("<BBBBHB", 7, 5, 0x80 | BULK_IN_EP, 2, MAX_PACKET_BYTES, 0)
        bulk_out = struct.pack("<BBBBHB", 7, 5, BULK_OUT_EP, 2, MAX_PACKET_BYTES, 0)
        body = interface + bulk_in + bulk_out
        return struct.pack("<BBHBBBBB", 9, 2, 9 + len(body), 1, 1, 0, 0xA0, 45) + body

    def string_descriptor(self, index):
        if index == 0:
            return struct.pack("<BBH", 4, 3, 0x0409)
        text = {1: "FTDI", 2: self.description, 3: self.serial}.get(index)
        if text is None:
            return None
        encoded = text.encode("utf-16-le")
        return struct.pack("<BB", 2 + len(encoded), 3) + encoded

    # -- control transfers: (status, data)

    def control(self, setup, data):
        request_type, request, value, index, length = struct.unpack("<BBHHH", setup)
        if request_type & 0x60 == 0x40:
            return self.vendor_request(request_type, request, value, index, length, data)
        if request_type == 0x80 and request == 6:
            kind, number = value >> 8, value & 0xFF
            reply = {1: self.device_descriptor, 2: self.configuration_descriptor}.get(kind)
            reply = reply() if reply else (self.string_descriptor(number) if kind == 3 else None)
            return (0, reply[:length]) if reply is not None else (-EPIPE, b"")
        if request_type in (0x80, 0x81, 0x82) and request == 0:
            return 0, b"\x00\x00"[:length]
        if request in (1, 9, 11) and request_type & 0x80 == 0:
            return 0, b""  # CLEAR_FEATURE, SET_CONFIGURATION, SET_INTERFACE
        if request_type == 0x80 and request == 8:
            return 0, b"\x01"[:length]
        return -EPIPE, b""

    def vendor_request(self, request_type, request, value, index, length, data):
        with self.lock:
            self.requests.append((request, value, index))
            exchange = self.current_exchange()
            if request == SIO_RESET:
                if value == 0:
                    # ftdi_sio resets the chip each time the tty is opened.
                    # FTDI documents the reset as clearing DTR and RTS, besides
                    # flow control and both buffers.
                    exchange = Exchange(len(self.exchanges))
                    self.exchanges.append(exchange)
                    self.to_host.clear()
                    self.line.flow = 0
                    if self.dtr or self.rts:
                        self.dtr = self.rts = False
                        exchange.modem.append(self.modem_lines())
            elif request == SIO_MODEM_CTRL:
                before = self.modem_lines()
                if value & 0x0100:
                    self.dtr = bool(value & 0x01)
                if value & 0x0200:
                    self.rts = bool(value & 0x02)
                if self.modem_lines() != before:
                    exchange.modem.append(self.modem_lines())
            elif request == SIO_SET_FLOW_CTRL:
                self.line.flow = (index >> 8) & 0xFF
                exchange.settings.append("flow " + FLOW_NAMES.get(self.line.flow, hex(self.line.flow)))
            elif request == SIO_SET_BAUD_RATE:
                self.line.baud = decode_divisor(value | ((index & 0x01) << 16))
                exchange.settings.append("baud %d" % round(self.line.baud))
            elif request == SIO_SET_DATA:
                self.line.data_bits = value & 0xFF
                self.line.parity = (value >> 8) & 0x07
                self.line.stop_bits = (value >> 11) & 0x03
                exchange.settings.append("data " + self.line.short())
            elif request == SIO_GET_MODEM_STATUS:
                return 0, bytes([MODEM_STATUS, LINE_STATUS])[:length]
            elif request == SIO_SET_LATENCY:
                self.latency_ms = max(1, value & 0xFF)
            elif request == SIO_GET_LATENCY:
                return 0, bytes([self.latency_ms])[:length]
            elif request == SIO_READ_PINS:
                return 0, b"\xff"[:length]
            elif request == SIO_READ_EEPROM:
                # An EEPROM left at its defaults: nothing configured on the
                # CBUS pins, so the driver offers no GPIOs.
                return 0, b"\x00\x00"[:length]
            elif request not in (SIO_SET_EVENT_CHAR, SIO_SET_ERROR_CHAR, SIO_SET_BITMODE, SIO_WRITE_EEPROM,
                                 SIO_ERASE_EEPROM):
                return -EPIPE, b""
        return 0, b""

    # -- bulk transfers

    def bulk_out(self, data):
        with self.lock:
            exchange = self.current_exchange()
            exchange.writes.append((self.line.short(), bytes(data)))
            exchange.lines_at_write.append(self.modem_lines())
            line = self.line
        self.device.receive(bytes(data), line)
        if self.on_write:
            self.on_write(self, exchange)

    def bulk_in(self, length):
        """The next IN packet: two status bytes and what the device sent."""
        with self.lock:
            room = max(0, min(length, MAX_PACKET_BYTES) - 2)
            data = bytes(self.to_host[:room])
            del self.to_host[:room]
        return bytes([MODEM_STATUS, LINE_STATUS]) + data


def usb_device_record(chip, busnum, devnum):
    path = ("/sys/devices/platform/quorvel-emulator/usb%d/%s" % (busnum, chip.busid)).encode()
    return struct.pack(">256s32sIIIHHHBBBBBB", path, chip.busid.encode(), busnum, devnum, USB_SPEED_FULL,
                       FTDI_VENDOR_ID, FT232R_PRODUCT_ID, FT232R_BCD_DEVICE, 0, 0, 0, 1, 1, 1)


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


class Connection:
    """One imported chip: the URBs that vhci-hcd sends for it."""

    def __init__(self, chip, sock):
        self.chip = chip
        self.sock = sock
        self.send_lock = threading.Lock()
        self.pending_in = []   # (seqnum, length) of bulk IN URBs not yet answered
        self.closed = False
        self.unplugged = False

    @staticmethod
    def ret_submit(seqnum, status, length):
        return struct.pack(">IIIIIiIIII8x", RET_SUBMIT, seqnum, 0, 0, 0, status, length, 0, 0, 0)

    def reply(self, seqnum, status, data=b""):
        with self.send_lock:
            self.sock.sendall(self.ret_submit(seqnum, status, len(data)) + data)

    def reply_in(self, urb, status):
        """Answers a pending bulk IN transfer unless it was unlinked meanwhile."""
        seqnum, length, _ = urb
        with self.send_lock:
            with self.chip.lock:
                if urb not in self.pending_in:
                    return
                self.pending_in.remove(urb)
            data = self.chip.bulk_in(length) if status == 0 else b""
            self.sock.sendall(self.ret_submit(seqnum, status, len(data)) + data)

    def serve(self):
        pump = threading.Thread(target=self.pump_bulk_in, daemon=True)
        pump.start()
        try:
            while True:
                header = receive_exactly(self.sock, 48)
                command, seqnum, devid, direction, ep = struct.unpack(">IIIII", header[:20])
                if command == CMD_SUBMIT:
                    flags, length, _start, _packets, _interval = struct.unpack(">IiIiI", header[20:40])
                    setup = header[40:48]
                    data = receive_exactly(self.sock, length) if direction == 0 and length > 0 else b""
                    self.submit(seqnum, direction, ep, length, setup, data)
                elif command == CMD_UNLINK:
                    (victim,) = struct.unpack(">I", header[20:24])
                    self.unlink(seqnum, victim)
                else:
                    raise ConnectionError("unknown command %d" % command)
        except (ConnectionError, OSError):
            pass
        finally:
            self.closed = True
            with self.chip.lock:
                self.chip.lock.notify_all()
            try:
                self.sock.close()
            except OSError:
                pass

    def submit(self, seqnum, direction, ep, length, setup, data):
        if self.unplugged:
            self.reply(seqnum, -ESHUTDOWN)
        elif ep == 0:
            status, reply = self.chip.control(setup, data)
            if direction == 0:
                reply = b""
                if status == 0:
                    # An OUT control transfer completes with its whole data stage.
                    self.reply_out(seqnum, len(data))
                    return
            self.reply(seqnum, status, reply)
        elif ep == BULK_OUT_EP and direction == 0:
            self.chip.bulk_out(data)
            self.reply_out(seqnum, len(data))
        elif ep == BULK_IN_EP and direction == 1:
            with self.chip.lock:
                self.pending_in.append((seqnum, length, time.monotonic()))
                self.chip.lock.notify_all()
        else:
            self.reply(seqnum, -EPIPE)

    def reply_out(self, seqnum, count):
        """Completes an OUT transfer: its length, no data."""
        with self.send_lock:
            self.sock.sendall(self.ret_submit(seqnum, 0, count))

    def unlink(self, seqnum, victim):
        # Under the send lock, so that an answer to the victim is either on its
        # way already or never sent: vhci-hcd drops the whole connection when
        # an answer comes for a transfer it has given back.
        with self.send_lock:
            with self.chip.lock:
                before = len(self.pending_in)
                self.pending_in = [urb for urb in self.pending_in if urb[0] != victim]
                found = len(self.pending_in) != before
            header = struct.pack(">IIIIIi24x", RET_UNLINK, seqnum, 0, 0, 0, -ECONNRESET if found else 0)
            self.sock.sendall(header)

    def pump_bulk_in(self):
        """Answers bulk IN URBs: at once when the device has sent something,
        otherwise with a status-only packet once per latency period, as the
        chip does."""
        chip = self.chip
        while not self.closed and not self.unplugged:
            with chip.lock:
                if not self.pending_in:
                    chip.lock.wait(0.5)
                    continue
                urb = self.pending_in[0]
                due = urb[2] + chip.latency_ms / 1000.0
                now = time.monotonic()
                if not chip.to_host and now < due:
                    chip.lock.wait(due - now)
                    continue
            try:
                self.reply_in(urb, 0)
            except OSError:
                return


class UsbipServer:
    """usbipd's part of USB/IP for emulated chips, on 127.0.0.1."""

    def __init__(self, port=3240):
        self.chips = {}
        self.in_use = {}
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def export(self, chip, busid):
        """Offers chip under busid ("1-1"); its device number is the busid's last part."""
        chip.busid = busid
        with self.lock:
            self.chips[busid] = chip

    def numbers(self, busid):
        bus, device = busid.split("-")
        return int(bus), int(device) + 1

    def devid(self, busid):
        bus, device = self.numbers(busid)
        return (bus << 16) | device

    def accept_loop(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(sock,), daemon=True).start()

    def handle(self, sock):
        try:
            version, code, _status = struct.unpack(">HHI", receive_exactly(sock, 8))
            if code == OP_REQ_DEVLIST:
                with self.lock:
                    chips = list(self.chips.values())
                body = struct.pack(">HHII", USBIP_VERSION, OP_REP_DEVLIST, 0, len(chips))
                for chip in chips:
                    body += usb_device_record(chip, *self.numbers(chip.busid)) + struct.pack(">BBBx", 0xFF, 0xFF, 0xFF)
                sock.sendall(body)
                sock.close()
                return
            if code != OP_REQ_IMPORT:
                sock.close()
                return
            busid = receive_exactly(sock, 32).split(b"\0", 1)[0].decode()
            with self.lock:
                chip = self.chips.get(busid)
                if chip is None or self.in_use.get(busid):
                    sock.sendall(struct.pack(">HHI", USBIP_VERSION, OP_REP_IMPORT, 1))
                    sock.close()
                    return
                connection = Connection(chip, sock)
                self.in_use[busid] = connection
            sock.sendall(struct.pack(">HHI", USBIP_VERSION, OP_REP_IMPORT, 0) +
                         usb_device_record(chip, *self.numbers(busid)))
            connection.serve()
            with self.lock:
                if self.in_use.get(busid) is connection:
                    del self.in_use[busid]
        except (ConnectionError, OSError):
            pass

    def connected(self, busid):
        with self.lock:
            return busid in self.in_use

    def unplug(self, busid):
        """Pulls the chip out.  A host controller fails every transfer to a
        device that has gone at once; vhci-hcd, whose connection simply ends,
        would leave the transfers under way to their time-outs (ftdi_sio's are
        5 s each) and hold up the disconnect for as long.  So the chip first
        fails everything under way and everything that still comes for a
        moment, then ends the connection."""
        with self.lock:
            connection = self.in_use.get(busid)
        if not connection:
            return
        connection.unplugged = True
        with connection.chip.lock:
            pending = list(connection.pending_in)
        try:
            for urb in pending:
                connection.reply_in(urb, -ESHUTDOWN)
            time.sleep(0.1)
            connection.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
