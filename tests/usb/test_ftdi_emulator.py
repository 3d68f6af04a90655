"""The chip emulator on its own, over USB/IP on the loopback interface, the
way vhci-hcd talks to it: without a kernel, so that a fault of the emulator
is not mistaken for one of the driver or the program (scripts/test-usb)."""

import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftdi_emulator as emu  # noqa: E402


def kernel_divisor(baud):
    """ftdi_sio's divisor for an FT232R (ftdi_232bm_baud_base_to_divisor, 48 MHz)."""
    divisor3 = (48000000 + baud) // (2 * baud)
    divisor = divisor3 >> 3
    divisor |= [0, 3, 2, 4, 1, 5, 6, 7][divisor3 & 7] << 14
    return {1: 0, 0x4001: 1}.get(divisor, divisor)


class Host:
    """vhci-hcd's side of one imported chip."""

    def __init__(self, server, busid):
        self.sock = socket.create_connection(("127.0.0.1", server.port), timeout=5)
        self.sock.sendall(struct.pack(">HHI32s", emu.USBIP_VERSION, emu.OP_REQ_IMPORT, 0, busid.encode()))
        _, _, self.status = struct.unpack(">HHI", emu.receive_exactly(self.sock, 8))
        if self.status == 0:
            emu.receive_exactly(self.sock, 312)
        self.seqnum = 0
        self.last_in = False

    def submit(self, ep, direction, length=0, setup=b"\0" * 8, data=b""):
        self.seqnum += 1
        self.sock.sendall(struct.pack(">IIIIIIiIiI", emu.CMD_SUBMIT, self.seqnum, 0, direction, ep, 0, length, 0, 0, 0)
                          + setup + data)
        return self.seqnum

    def unlink(self, victim):
        self.seqnum += 1
        self.sock.sendall(struct.pack(">IIIIII24x", emu.CMD_UNLINK, self.seqnum, 0, 0, 0, victim))
        return self.seqnum

    def answer(self):
        """(command, seqnum, status, data) of the next answer."""
        header = emu.receive_exactly(self.sock, 48)
        command, seqnum, _, _, _, status, length = struct.unpack(">IIIIIiI", header[:28])
        data = emu.receive_exactly(self.sock, length) if command == emu.RET_SUBMIT and length and self.last_in else b""
        return command, seqnum, status, data

    def control(self, request_type, request, value=0, index=0, length=0):
        self.last_in = bool(request_type & 0x80)
        self.submit(0, 1 if self.last_in else 0, length, struct.pack("<BBHHH", request_type, request, value, index, length))
        return self.answer()


class EmulatorTest(unittest.TestCase):
    def setUp(self):
        self.server = emu.UsbipServer(port=0)
        self.lamp = emu.TextLamp()
        self.chip = emu.FtdiChip("Pavo-Trine", "PT000001", self.lamp)
        self.server.export(self.chip, "1-1")
        self.host = Host(self.server, "1-1")

    def tearDown(self):
        self.host.sock.close()
        self.server.listener.close()

    def test_divisors_decode_to_the_rates_ftdi_sio_asked_for(self):
        for baud in (300, 1200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 2000000, 3000000):
            with self.subTest(baud=baud):
                decoded = emu.decode_divisor(kernel_divisor(baud))
                self.assertLess(abs(decoded - baud) / baud, 0.03)

    def test_a_chip_in_use_is_not_imported_twice_and_an_unknown_one_never(self):
        self.assertEqual(self.host.status, 0)
        for busid in ("1-1", "9-9"):
            other = Host(self.server, busid)
            self.assertNotEqual(other.status, 0)
            other.sock.close()

    def test_descriptors_name_an_ft232r_with_its_texts(self):
        _, _, status, device = self.host.control(0x80, 6, 0x0100, 0, 18)
        self.assertEqual(status, 0)
        self.assertEqual(struct.unpack("<HHH", device[8:14]), (0x0403, 0x6001, 0x0600))
        _, _, _, product = self.host.control(0x80, 6, 0x0302, 0x0409, 255)
        self.assertEqual(product[2:].decode("utf-16-le"), "Pavo-Trine")
        _, _, status, _ = self.host.control(0x80, 6, 0x0600, 0, 10)  # device qualifier: full speed only
        self.assertEqual(status, -emu.EPIPE)

    def test_line_settings_and_modem_lines_go_with_the_bytes(self):
        self.host.control(0x40, emu.SIO_RESET, 0)
        self.host.control(0x40, emu.SIO_MODEM_CTRL, 0x0303)
        self.host.control(0x40, emu.SIO_SET_BAUD_RATE, kernel_divisor(115200) & 0xFFFF, kernel_divisor(115200) >> 16)
        self.host.control(0x40, emu.SIO_SET_DATA, 8 | (0 << 8) | (2 << 11))
        self.host.control(0x40, emu.SIO_MODEM_CTRL, 0x0300)
        self.host.last_in = False
        self.host.submit(emu.BULK_OUT_EP, 0, 5, data=b"VER\r\n")
        self.assertEqual(self.host.answer()[2], 0)
        exchange = self.chip.exchanges[-1]
        self.assertEqual(exchange.writes, [("115200 8N2", b"VER\r\n")])
        self.assertEqual(exchange.modem, ["DTR+ RTS+", "DTR- RTS-"])
        self.assertEqual(exchange.lines_at_write, ["DTR- RTS-"])
        self.assertEqual(self.lamp.version_asks, 1)

        self.host.last_in = True
        self.host.submit(emu.BULK_IN_EP, 1, 64)
        _, _, status, packet = self.host.answer()
        self.assertEqual((status, packet[:2], packet[2:]), (0, bytes([emu.MODEM_STATUS, emu.LINE_STATUS]), b"V2.07\r\n"))

    def test_a_reset_clears_the_modem_lines(self):
        self.host.control(0x40, emu.SIO_MODEM_CTRL, 0x0303)
        self.host.control(0x40, emu.SIO_RESET, 0)
        self.assertEqual(self.chip.modem_lines(), "DTR- RTS-")

    def test_an_unlinked_read_is_never_answered(self):
        self.host.last_in = True
        victim = self.host.submit(emu.BULK_IN_EP, 1, 64)
        # Status-only packets come every latency period; unlink at once.
        unlink = self.host.unlink(victim)
        answers = [self.host.answer()]
        if answers[0][0] == emu.RET_SUBMIT:  # answered before the unlink arrived
            answers.append(self.host.answer())
            self.assertEqual(answers[1][:3], (emu.RET_UNLINK, unlink, 0))
        else:
            self.assertEqual(answers[0][:3], (emu.RET_UNLINK, unlink, -emu.ECONNRESET))
        # Whatever comes next answers the next request, never the victim.
        self.assertEqual(self.host.control(0x80, 0, 0, 0, 2)[1:], (self.host.seqnum, 0, b"\0\0"))

    def test_a_pulled_chip_fails_what_is_under_way_and_then_disconnects(self):
        self.chip.latency_ms = 5000
        self.host.last_in = True
        pending = self.host.submit(emu.BULK_IN_EP, 1, 64)
        while not self.server.in_use["1-1"].pending_in:
            time.sleep(0.001)
        self.server.unplug("1-1")
        command, seqnum, status, _ = self.host.answer()
        self.assertEqual((command, seqnum, status), (emu.RET_SUBMIT, pending, -emu.ESHUTDOWN))
        with self.assertRaises(ConnectionError):
            self.host.answer()


if __name__ == "__main__":
    unittest.main()
