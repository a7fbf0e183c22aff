"""kelmora.Meter against the project's simulated meters served by kelmora-sim on pseudo-terminals and TCP
and UDP ports. Expected values come from the simulators' documented state (sim/*/meter_state.cpp,
sim/dlms/spodes_meter.h), never from what the client read before."""
import datetime as dt
import errno
import threading
import time
import unittest

import support
from support import Simulator

import kelmora  # noqa: E402

UTC = dt.timezone.utc
T = dt.datetime


def three_phase_energy(value_type: int, tariff: int) -> float:
    """The simulated three-phase meter's energy register (array 0): active import 12345678 Wh shared
    40/30/20/10 % over tariffs 1-4, export 1/50, reactive import 3/10 and export 1/40 of each share;
    tariff 0 the sum of the four."""
    if tariff == 0:
        return sum(three_phase_energy(value_type, t) for t in range(1, 5))
    base = 12345678 * (0, 40, 30, 20, 10)[tariff] // 100
    return {1: base, 2: base // 50, 25: base * 3 // 10, 26: base // 40}[value_type]


class ThreePhase(unittest.TestCase):
    """Every Meter method on the three-phase simulator, over a pseudo-terminal and over TCP."""

    def check_meter(self, m: kelmora.Meter, frozen: bool):
        # Serial 12345678 made 2021-03-15, firmware 9.2.3, identification bytes 18 and 19 = 52, 70,
        # transformer ratios 1 and 1, a 230 V 5 A variant.
        identity = m.identity()
        self.assertEqual((identity.serial_number, identity.manufactured, identity.metrology_version,
                          identity.communication_version), ("12345678", dt.date(2021, 3, 15), "9.2.3", "52.70"))
        self.assertEqual(identity.parameters, {1: 1.0, 2: 1.0, 3: 230.0, 4: 5.0})
        self.assertEqual(m.serial_number(), "12345678")
        self.assertEqual(m.logical_device_name(), "KEL032112345678")  # made March 2021
        now = m.time()
        self.assertEqual(now.tzinfo, UTC)
        if frozen:
            self.assertEqual(now, T(2026, 1, 15, 10, 30, tzinfo=UTC))
        else:
            self.assertLess(abs((now - T(2026, 1, 15, 10, 30, tzinfo=UTC)).total_seconds()), 30)

        energy = m.energy()
        for value_type in (1, 2, 25, 26):
            for tariff in range(5):
                with self.subTest(value_type=value_type, tariff=tariff):
                    self.assertEqual(energy.get(value_type, tariff).value, three_phase_energy(value_type, tariff))
        self.assertEqual(energy.get(1, 2).name, "energy_a_import_t2")
        self.assertEqual(energy.get(1, 2).unit, "Wh")
        self.assertEqual({r.tariff for r in m.energy(tariffs=0)}, {0})
        self.assertEqual({r.tariff for r in m.energy(tariffs=[1, 3])}, {1, 3})

        instant = m.instant()
        # Voltages 230.15, 229.80, 231.02 V; currents 5.012, 4.998, 5.005 A; 50.01 Hz; P total 3450 W.
        for value_type, expected, unit in ((167, 230.15, "V"), (168, 229.80, "V"), (169, 231.02, "V"),
                                           (163, 5.012, "A"), (178, 50.01, "Hz"), (79, 3450.0, "W")):
            with self.subTest(value_type=value_type):
                reading = instant.get(value_type)
                self.assertAlmostEqual(reading.value, expected, places=3)
                self.assertEqual(reading.unit, unit)

        # The load profile holds every half hour of the 45 days before the clock.
        day = m.profile(T(2026, 1, 14, 0, 0), T(2026, 1, 14, 23, 30))
        self.assertFalse(day.truncated)
        self.assertEqual([r.time for r in day], [T(2026, 1, 14, tzinfo=UTC) + dt.timedelta(minutes=30 * i)
                                                  for i in range(48)])
        self.assertEqual(m.profile_period(), dt.timedelta(minutes=30))
        rows = day.to_records()
        self.assertEqual(len(rows), 48)
        self.assertEqual(set(rows[0]), {"time", "period_energy_a_import", "period_energy_a_export",
                                        "period_energy_r_import", "period_energy_r_export"})
        # Daily energies at 00:00 of the eight days before the clock: active import 12300000 Wh on the
        # 14th, 40000 Wh less each day before.
        days = m.profile(T(2026, 1, 10), T(2026, 1, 14), kind="day")
        self.assertEqual([(r.time.day, r.values.get(1).value) for r in days],
                         [(d, 12300000.0 - (14 - d) * 40000) for d in range(10, 15)])
        self.assertEqual(len(m.profile(T(2026, 1, 14), T(2026, 1, 14, 23), kind="additional")), 24)
        self.assertEqual(m.profile_period("additional"), dt.timedelta(hours=1))
        short = m.profile(T(2026, 1, 14, 0, 0), T(2026, 1, 14, 23, 30), capacity=10)
        self.assertTrue(short.truncated)
        self.assertEqual(len(short), 10)

        # Journals: outages 2025-12-20 03:15:07-03:47:51 and 2026-01-09 18:02:00-18:02:44, the cover
        # 2026-01-05 11:00:00-11:20:30, settings 2026-01-12 09:00, the profile start 2025-12-01.
        events = m.events()
        times = {e.time.replace(tzinfo=None) for e in events}
        for expected in (T(2025, 12, 1), T(2025, 12, 20, 3, 15, 7), T(2025, 12, 20, 3, 47, 51),
                         T(2026, 1, 5, 11), T(2026, 1, 5, 11, 20, 30), T(2026, 1, 9, 18, 2), T(2026, 1, 9, 18, 2, 44),
                         T(2026, 1, 12, 9)):
            self.assertIn(expected, times)
        self.assertEqual([e.time for e in events], sorted(e.time for e in events))
        window = m.events(T(2026, 1, 1), T(2026, 1, 10))
        self.assertTrue(window.events)
        self.assertTrue(all(T(2026, 1, 1, tzinfo=UTC) <= e.time <= T(2026, 1, 10, tzinfo=UTC) for e in window))
        journal1 = m.events(journal=1)
        self.assertEqual({e.journal for e in journal1}, {1})
        self.assertEqual(set(journal1.to_records()[0]), {"time", "journal", "event"})

        # Two tariffs: working days 1 from 07:00, 2 from 23:00; weekends 2; seven holidays.
        schedule = m.tariff_schedule()
        self.assertIn(kelmora.SwitchPoint(1, 7, 0, 1), schedule.switch_points)
        self.assertIn(kelmora.SwitchPoint(1, 23, 0, 2), schedule.switch_points)
        self.assertEqual({(d.month, d.day) for d in schedule.special_days},
                         {(1, 1), (1, 2), (1, 7), (3, 8), (5, 1), (5, 9), (12, 31)})
        self.assertTrue(m.load_state())

    def test_pty(self):
        with Simulator("three-phase", "--pty", "--frozen-clock") as sim, \
                kelmora.Meter.open(port=sim.where, address=5, password="222222", tz=UTC) as m:
            self.check_meter(m, frozen=True)

    def test_tcp(self):
        with Simulator("three-phase", "--tcp", "0") as sim, \
                kelmora.Meter.open(host="127.0.0.1", tcp_port=sim.port, address=5, password="222222", tz=UTC) as m:
            self.check_meter(m, frozen=False)



class ThreePhaseWrites(unittest.TestCase):
    """Writes read back, UDP, and the firmware update on the three-phase simulator."""

    def test_udp_reads(self):
        with Simulator("three-phase", "--udp", "0") as sim, \
                kelmora.Meter.open(host="127.0.0.1", udp=sim.port, address=5, password="222222", tz=UTC) as m:
            self.assertEqual(m.identity().serial_number, "12345678")
            self.assertEqual(m.energy(tariffs=1).get(1, 1).value, three_phase_energy(1, 1))

    def test_writes_read_back(self):
        with Simulator("three-phase", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, address=5, password="222222", tz=UTC) as m:
            m.set_time(T(2026, 3, 1, 12, 0, 0, tzinfo=UTC))
            self.assertLess(abs((m.time() - T(2026, 3, 1, 12, 0, tzinfo=UTC)).total_seconds()), 3)
            # An aware time in another zone is converted to the meter's zone (UTC here).
            m.set_time(T(2026, 3, 1, 15, 0, 0, tzinfo=dt.timezone(dt.timedelta(hours=3))))
            self.assertLess(abs((m.time() - T(2026, 3, 1, 12, 0, tzinfo=UTC)).total_seconds()), 3)

            schedule = kelmora.TariffSchedule(
                seasons=[kelmora.Season(1, 1, 1)], weeks=[kelmora.Week(1, (1, 1, 1, 1, 1, 1, 2))],
                switch_points=[kelmora.SwitchPoint(1, 0, 0, 2), kelmora.SwitchPoint(1, 8, 0, 1),
                               kelmora.SwitchPoint(1, 20, 30, 3), kelmora.SwitchPoint(2, 0, 0, 4)],
                special_days=[kelmora.SpecialDay(6, 12, 2)])
            # A stop requested as the first frame of the write goes out is held until the whole schedule
            # is written; the next operation then stops.
            kelmora.set_trace(lambda frame: m.stop())
            try:
                m.write_tariff_schedule(schedule)
            finally:
                kelmora.set_trace(None)
            self.assertTrue(m.stopped)
            with self.assertRaises(kelmora.Stopped):
                m.tariff_schedule()
            m.resume()
            back = m.tariff_schedule()
            for point in schedule.switch_points:
                self.assertIn(point, back.switch_points)
            self.assertEqual(back.special_days, [kelmora.SpecialDay(6, 12, 2)])

            m.set_load_state(False)
            self.assertFalse(m.load_state())
            m.set_load_state(True)
            self.assertTrue(m.load_state())
            m.set_power_limit(kelmora.PowerLimit(True, 15.25, 30))
            self.assertEqual(m.power_limit(), kelmora.PowerLimit(True, 15.25, 30))
            m.set_power_limit(kelmora.PowerLimit(False, 0.0, 0))
            self.assertFalse(m.power_limit().enabled)
            self.assertEqual(m.setting(), (1, 10.0))  # display period 10 s
            m.write_setting(1, 25)
            self.assertEqual(m.setting(), (1, 25.0))
            m.set_display_items([(1, 0), (1, 1), (167, 0)])
            self.assertEqual(m.display_items(), [kelmora.DisplayItem(1, "energy_a_import", 0),
                                                 kelmora.DisplayItem(1, "energy_a_import", 1),
                                                 kelmora.DisplayItem(167, "voltage_ph1", 0)])

    def test_firmware_update_reports_progress(self):
        image = b"@4000\n" + b"".join(b" ".join(b"%02X" % ((i * 16 + j) & 0xFF) for j in range(16)) + b"\n"
                                     for i in range(8)) + b"q\n"
        seen = []
        with Simulator("three-phase", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, address=5, password="222222", tz=UTC) as m:
            m.update_firmware(image, progress=lambda done, total: seen.append((done, total)))
            self.assertEqual(seen[-1], (8, 8))
            self.assertTrue(all(total == 8 for _done, total in seen))
            with self.assertRaises(kelmora.InvalidArgument):
                m.update_firmware(b"not an image")


class Failures(unittest.TestCase):
    """Errors raise the exception of their kind with the library's code, name, text and system error."""

    def test_wrong_password(self):
        with Simulator("three-phase", "--pty") as sim:
            with self.assertRaises(kelmora.AccessDenied) as caught:
                kelmora.Meter.open(port=sim.where, address=5, password="999999", level=2)
        e = caught.exception
        # The meter refuses the session request; the library's code stays, the exception says what it means.
        self.assertEqual((e.kind, e.name), (0x8A060000, "KEL_E_METER_REFUSED"))
        self.assertEqual(e.text, "access denied: wrong password for access level 2")
        self.assertEqual(e.step, "opening the session")

    def test_silent_line(self):
        with Simulator("three-phase", "--pty") as sim:
            started = time.monotonic()
            with self.assertRaises(kelmora.NoAnswer) as caught:
                kelmora.Meter.open(port=sim.where, address=7, password="222222", answer_timeout_ms=200)
        self.assertIn(caught.exception.kind, (0x8A010000, 0x8A020000))
        self.assertEqual(caught.exception.name, kelmora.library().result_name(caught.exception.code))
        self.assertLess(time.monotonic() - started, 20)

    def test_refused_write_at_level_1(self):
        with Simulator("three-phase", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, address=5, password="111111", level=1, tz=UTC) as m:
            self.assertEqual(m.identity().serial_number, "12345678")
            with self.assertRaises(kelmora.KelmoraError) as caught:
                m.set_time(T(2026, 2, 1, 12, 0))
            self.assertIsInstance(caught.exception, (kelmora.Refused, kelmora.AccessDenied))
            self.assertTrue(caught.exception.code & 0x80000000)

    def test_system_errors_carry_errno(self):
        with self.assertRaises(kelmora.KelmoraError) as caught:
            kelmora.Meter.open(port="/dev/kelmora-no-such-port", address=5)
        self.assertEqual(caught.exception.errno, errno.ENOENT)
        self.assertEqual(caught.exception.system_text, "No such file or directory")
        self.assertIn("opening /dev/kelmora-no-such-port", str(caught.exception))

        with Simulator("three-phase", "--tcp", "0") as sim:
            port = sim.port
        with self.assertRaises(kelmora.ConnectionFailure) as caught:
            kelmora.Meter.open(host="127.0.0.1", tcp_port=port, address=5)
        self.assertEqual(caught.exception.errno, errno.ECONNREFUSED)
        self.assertEqual(caught.exception.name, "KEL_E_CONNECTION")

    def test_bad_arguments_are_refused_before_opening(self):
        for kwargs in ({"address": 5}, {"port": "/dev/null", "host": "h", "tcp_port": 1}, {"host": "h"},
                       {"host": "h", "tcp_port": 1, "udp": 1}, {"port": "/dev/null", "udp": 1},
                       {"port": "/dev/null", "protocol": "four-phase"}, {"port": "/dev/null", "password": "12"},
                       {"port": "/dev/null", "address": 256}):
            with self.subTest(**kwargs), self.assertRaises(ValueError):
                kelmora.Meter.open(**kwargs)


class StopAndTrace(unittest.TestCase):
    def test_stop_from_another_thread_ends_a_long_read(self):
        # Paced lines make months of profile far longer than the stop; each family ends with the stop status.
        cases = (("three-phase", ("three-phase", "--pty", "--baud", "1200"),
                  dict(address=5, password="222222", baud=1200), 5),
                 ("single-phase", ("single-phase", "--pty", "--baud", "1200"),
                  dict(protocol="single-phase", address=0x123456, baud=1200), 5),
                 ("spodes", ("dlms", "--spodes", "--pty", "--baud", "2400"),
                  dict(protocol="spodes", address=17, password=Spodes.SECRET, baud=2400), 15))
        for family, args, options, most_seconds in cases:
            with self.subTest(family=family), Simulator(*args) as sim, \
                    kelmora.Meter.open(port=sim.where, tz=UTC, **options) as m:
                timer = threading.Timer(0.5, m.stop)
                timer.start()
                started = time.monotonic()
                with self.assertRaises(kelmora.Stopped) as caught:
                    m.profile(T(2025, 10, 1), T(2026, 1, 15))
                self.assertLess(time.monotonic() - started, most_seconds)
                self.assertEqual(caught.exception.name, "KEL_STOP_REQUESTED")
                with self.assertRaises(kelmora.Stopped):
                    m.time()
                m.resume()
                self.assertEqual(m.time().date(), dt.date(2026, 1, 15))

    def test_trace_shows_frames_with_the_password_blanked(self):
        frames = []
        kelmora.set_trace(frames.append)
        try:
            with Simulator("three-phase", "--pty") as sim, \
                    kelmora.Meter.open(port=sim.where, address=5, password="222222", tz=UTC) as m:
                m.time()
        finally:
            kelmora.set_trace(None)
        sent = [f for f in frames if f.direction == "sent"]
        received = [f for f in frames if f.direction == "received"]
        self.assertTrue(sent and received)
        self.assertEqual(sent[0].data[0], 5)  # the meter's address leads every request
        opens = [f for f in sent if f.data[1] == 0x01]
        self.assertTrue(opens)
        for frame in opens:
            self.assertEqual(frame.secrets, ((3, 6),))
            self.assertEqual(frame.data[3:9], bytes(6))
        self.assertTrue(all(f.channel == sim.where for f in frames))
        count = len(frames)
        with Simulator("three-phase", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, address=5, password="222222") as m:
            m.time()
        self.assertEqual(len(frames), count)  # off again


class SinglePhase(unittest.TestCase):
    """The single-phase simulator: address 0x00123456, serial 01193046, 230.4 V, 4.12 A, 49.98 Hz."""

    def check_meter(self, m):
        self.assertEqual(m.identity().serial_number.lstrip("0"), "1193046")
        self.assertLess(abs((m.time() - T(2026, 1, 15, 10, 30, tzinfo=UTC)).total_seconds()), 30)
        instant = m.instant()
        self.assertAlmostEqual(instant.get(167).value, 230.4, places=3)
        self.assertAlmostEqual(instant.get(163).value, 4.12, places=3)
        self.assertAlmostEqual(instant.get(178).value, 49.98, places=3)
        energy = m.energy()
        self.assertTrue(energy)
        self.assertTrue(all(r.unit in ("Wh", "varh", "VAh") for r in energy))
        # The total of each register is the sum of its tariffs.
        for r in energy:
            if r.tariff == 0:
                parts = [x.value for x in energy if x.type == r.type and x.tariff]
                if parts:
                    self.assertAlmostEqual(r.value, sum(parts), delta=1.0)
        profile = m.profile(T(2026, 1, 14, 0, 0), T(2026, 1, 14, 23, 30))
        self.assertEqual([r.time for r in profile][:2], [T(2026, 1, 14, tzinfo=UTC), T(2026, 1, 14, 0, 30, tzinfo=UTC)])
        self.assertEqual(len(profile), 48)
        self.assertIsInstance(m.events().events, list)
        self.assertIsInstance(m.tariff_schedule(), kelmora.TariffSchedule)
        with self.assertRaises(kelmora.NotSupported):
            m.update_firmware(b"")

    def test_pty(self):
        with Simulator("single-phase", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, protocol="single-phase", address=0x123456, tz=UTC) as m:
            self.check_meter(m)

    def test_tcp(self):
        with Simulator("single-phase", "--tcp", "0") as sim, \
                kelmora.Meter.open(host="127.0.0.1", tcp_port=sim.port, protocol="single-phase", address=0x123456,
                                   tz=UTC) as m:
            self.check_meter(m)


class Spodes(unittest.TestCase):
    """The SPODES simulator: serial "0012345678", metrology version "9.1.3", clock from 2026-01-15 12:00."""

    SECRET = "1234567812345678"

    def check_meter(self, m):
        identity = m.identity()
        self.assertEqual(identity.serial_number, "0012345678")
        self.assertEqual(identity.metrology_version, "9.1.3")
        self.assertTrue(identity.logical_device_name.startswith("KEL"))
        self.assertLess(abs((m.time() - T(2026, 1, 15, 12, 0, tzinfo=UTC)).total_seconds()), 60)
        energy = m.energy()
        total = energy.get(1, 0)
        parts = [r.value for r in energy if r.type == 1 and r.tariff]
        self.assertTrue(parts)
        self.assertAlmostEqual(total.value, sum(parts), delta=0.01 * total.value + 1)
        self.assertTrue(m.instant())
        day = m.profile(T(2026, 1, 14, 0, 0), T(2026, 1, 14, 23, 59), kind="day")
        self.assertEqual([r.time for r in day], [T(2026, 1, 14, tzinfo=UTC)])
        load = m.profile(T(2026, 1, 14, 0, 0), T(2026, 1, 14, 1, 0))
        self.assertTrue(load.rows)
        self.assertTrue(all(T(2026, 1, 14, tzinfo=UTC) <= r.time <= T(2026, 1, 14, 1, tzinfo=UTC) for r in load))
        self.assertIsInstance(m.events(T(2025, 12, 1), T(2026, 1, 15)).events, list)
        self.assertTrue(m.tariff_schedule().switch_points)

    def test_pty(self):
        with Simulator("dlms", "--spodes", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, protocol="spodes", address=17, password=self.SECRET, tz=UTC) as m:
            self.check_meter(m)

    def test_tcp(self):
        with Simulator("dlms", "--spodes", "--tcp", "0") as sim, \
                kelmora.Meter.open(host="127.0.0.1", tcp_port=sim.port, protocol="spodes", address=17,
                                   password=self.SECRET, tz=UTC) as m:
            self.check_meter(m)

    def test_udp_wrapper(self):
        # Over UDP the meter speaks the wrapper; the address is its wrapper port.
        with Simulator("dlms", "--spodes", "--udp", "0", "--wport", "17") as sim, \
                kelmora.Meter.open(host="127.0.0.1", udp=sim.port, protocol="spodes", address=17,
                                   password=self.SECRET, tz=UTC) as m:
            self.assertEqual(m.identity().serial_number, "0012345678")
            self.assertEqual(m.time().date(), dt.date(2026, 1, 15))

    def test_configuration_and_firmware(self):
        with Simulator("dlms", "--spodes", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, protocol="spodes", address=17, password=self.SECRET, tz=UTC) as m:
            # The active power limiter: 15 kW over 60 s, relay closed.
            self.assertEqual(m.power_limit(), kelmora.PowerLimit(True, 15000.0, 60))
            self.assertTrue(m.load_state())
            stages = []
            m.update_firmware(bytes(range(256)) * 20, progress=lambda stage, percent: stages.append((stage, percent)))
            # Every stage from "enabled" (1) to "activate" (8) reports its start and its end.
            self.assertLessEqual({1, 2, 3, 4, 6, 7, 8}, {s for s, p in stages if p == 100})
            self.assertEqual(stages[-1], (8, 100))

    def test_wrong_secret(self):
        with Simulator("dlms", "--spodes", "--pty") as sim, \
                kelmora.Meter.open(port=sim.where, protocol="spodes", address=17, password="0" * 16, tz=UTC) as m:
            with self.assertRaises(kelmora.KelmoraError) as caught:
                m.time()
            self.assertTrue(caught.exception.code & 0x80000000)


if __name__ == "__main__":
    unittest.main()
