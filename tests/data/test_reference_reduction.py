"""The reduction of address ranges in tools/reference_data: what it writes
must read back, first match first, as the sources place the addresses."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "reference_data"))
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


if __name__ == "__main__":
    unittest.main()
