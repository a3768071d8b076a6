"""The reduction of address ranges in tools/reference_data: what it writes
must read back, first match first, as the sources place the addresses; and
the check that each source covers the registries' whole space."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "reference_data"))
import coverage  # noqa: E402
import ranges  # noqa: E402

A = ranges.address


class Reduction(unittest.TestCase):
    def test_lossless_when_it_fits(self):
        # Labels that come back (nested, interleaved), gaps, a reserved block.
        cases = {
            "island": [(0x01000000, 0x010000FF, "RU"), (0x01000100, 0x010001FF, "7"), (0x01000200, 0x010002FF, "RU")],
            "interleaved": [(0x01000000 + 16 * i, 0x0100000F + 16 * i, "ABCBAC"[i % 6]) for i in range(60)],
            "gap between equals": [(0x01000000, 0x010000FF, "DE"), (0x01000200, 0x010002FF, "DE")],
            "across a reserved block": [(A("9.255.255.0"), A("9.255.255.255"), "US"), (A("11.0.0.0"), A("11.0.0.255"), "US")],
        }
        rng = random.Random(5)
        position = A("1.0.0.0")
        noisy = []
        for _ in range(3000):
            size = rng.choice((16, 256, 4096))
            noisy.append((position, position + size - 1, rng.choice("ABCDE")))
            position += size + rng.choice((0, 0, 0, 64))
        cases["random"] = ranges.join_equal(noisy)
        for name, reference in cases.items():
            with self.subTest(name):
                out = ranges.reduce(reference, 1 << 30)
                placed = ranges.first_match(out)
                self.assertEqual(ranges.misplaced(reference, placed), 0)
                if name == "random":
                    self.assertLess(len(out), len(reference))
                for first, last, _ in out:
                    for b_first, b_last in ranges.reserved_blocks():
                        self.assertTrue(last < b_first or first > b_last, "a range reaches across a reserved block")

    def test_capacity_drops_the_smallest(self):
        reference = [(0x01000000, 0x0100FFFF, "CN"), (0x01010000, 0x01010003, "JP"), (0x01010004, 0x0101FFFF, "AU")]
        out = ranges.reduce(reference, 2)
        self.assertEqual(len(out), 2)
        self.assertEqual(ranges.misplaced(reference, ranges.first_match(out)), 4)

    def test_sources_overlap_the_narrower_holds(self):
        o = A("1.0.0.0")
        rows = [(o + 100, o + 199, "DE"), (o + 150, o + 150, "BE"), (o + 120, o + 129, "TR"), (o + 190, o + 250, "NL")]
        expected = [(100, 119, "DE"), (120, 129, "TR"), (130, 149, "DE"), (150, 150, "BE"), (151, 189, "DE"),
                    (190, 250, "NL")]
        self.assertEqual(ranges.disjoint(rows), [(o + f, o + l, c) for f, l, c in expected])

    def test_special_purpose_blocks_are_never_placed(self):
        rows = [(A("192.167.255.0"), A("192.169.0.255"), "AU")]
        self.assertEqual(ranges.disjoint(rows), [(A("192.167.255.0"), A("192.167.255.255"), "AU"),
                                                 (A("192.169.0.0"), A("192.169.0.255"), "AU")])

    def test_ipv6_special_purpose_blocks(self):
        # A source row over the documentation prefix and 6to4 (2001:db8::/32,
        # 2002::/16) keeps only its public parts; no range spans a block.
        rows = [(A("2001:db7::"), A("2001:db9::") - 1, "JP"), (A("2001:ff00::"), A("2003::") - 1, "DE")]
        segments = ranges.disjoint(rows, 6)
        self.assertEqual(segments, [(A("2001:db7::"), A("2001:db8::") - 1, "JP"),
                                    (A("2001:ff00::"), A("2002::") - 1, "DE")])
        out = ranges.reduce(segments + [(A("2003::"), A("2003::ffff"), "DE")], 1 << 30, 6)
        self.assertEqual(len(out), 3)
        self.assertEqual(ranges.lookup(ranges.first_match(out), A("2002::1")), None)

    def test_city_overlay_only_inside_its_country(self):
        base = [(0, 99, "RU"), (100, 199, "KZ")]
        cities = [(50, 149, "0")]
        self.assertEqual(ranges.overlay(base, cities, {"0": "RU"}), [(0, 49, "RU"), (50, 99, "0"), (100, 199, "KZ")])


class Coverage(unittest.TestCase):
    AFRINIC = (A("2c00::"), A("2c0f:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), "AFRINIC (2c00::/12)")
    RIPE = (A("2a00::"), A("2a0f:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), "RIPE NCC (2a00::/12)")

    def test_gaps(self):
        # The country source cut short inside AFRINIC's block, as a release
        # once was: it stops at 2c0f:e9a0:1002:ffff::.
        cut = A("2c0f:e9a0:1002:ffff::")
        country = [(A("2a00::"), A("2a0f::"), "DE"), (A("2c00::"), cut, "ZA")]
        beyond = [(cut + (k + 1) * (1 << 64), cut + (k + 1) * (1 << 64) + 99, "NG") for k in range(654)]
        city = [(A("2a00::"), A("2a0f::"), "DE"), (A("2c00::"), cut, "ZA")] + beyond
        cases = {
            "cut short at the end of a block": (country, city, [("AFRINIC (2c00::/12)", beyond[0][0], beyond[-1][1])]),
            "both reach as far": (city, city, []),
            "the other places more only inside the reach": (
                [(A("2a00::"), A("2a00::ff"), "DE"), (A("2a00::1:0"), A("2a0f::"), "DE"), (A("2c00::"), beyond[-1][1], "ZA")],
                city, []),
            "nothing in a block the other places": (
                country[:1], city, [("AFRINIC (2c00::/12)", A("2c00::"), beyond[-1][1])]),
            "starts late in a block": (
                [(A("2a00::1:0"), A("2a0f::"), "DE"), (A("2c00::"), beyond[-1][1], "ZA")],
                city, [("RIPE NCC (2a00::/12)", A("2a00::"), A("2a00::ffff"))]),
            "the other places nothing beyond": (country, country, []),
        }
        for name, (source, other, gaps) in cases.items():
            with self.subTest(name):
                self.assertEqual(coverage.short_ends(source, other, [self.RIPE, self.AFRINIC]), gaps)

    def test_gap_filled_from_the_other_and_told(self):
        cut = A("2c0f:e9a0:1002:ffff::")
        country = [(A("2c00::"), cut, "ZA")]
        beyond = [(cut + 1 + 256 * k, cut + 1 + 256 * k + 15, "NG") for k in range(654)]
        gaps = coverage.short_ends(country, country + beyond, coverage.blocks(6))
        self.assertEqual(coverage.fill(gaps, country + beyond), beyond)
        told = coverage.told("IPv6 country source", gaps, country + beyond, 6)
        self.assertEqual(told, ["IPv6 country source: nothing of AFRINIC (2c00::/12) from 2c0f:e9a0:1002:ffff::1 "
                                "to 2c0f:e9a0:1002:ffff::2:8d10, where the other source places 654 ranges"])
        filled = ranges.disjoint(country + coverage.fill(gaps, country + beyond), 6)
        self.assertEqual(ranges.lookup(filled, beyond[-1][0]), "NG")

    def test_registry_blocks(self):
        # Within global unicast, disjoint, in address order; IPv4 is one block.
        found = coverage.blocks(6)
        self.assertEqual(found, sorted(found))
        for (_, last, _), (first, _, _) in zip(found, found[1:]):
            self.assertLess(last, first)
        self.assertTrue(all(A("2000::") <= f and l < A("4000::") for f, l, _ in found))
        self.assertEqual(coverage.blocks(4), [(A("1.0.0.0"), A("223.255.255.255"), "the IPv4 unicast space")])


if __name__ == "__main__":
    unittest.main()
