#!/usr/bin/env python3
"""Tests of the character-set rule and of the committed data/charset.tsv.

Run from this folder: python3 -m unittest -v test_make_charset   (standard library only)
The tests that rebuild the set from the public lists are skipped when sources/ is absent.
"""
import os
import struct
import tempfile
import unittest

import make_charset as mc

HERE = os.path.dirname(os.path.abspath(__file__))
CHARSET = os.path.join(os.path.dirname(HERE), 'charset.tsv')
SOURCES = os.path.join(HERE, 'sources')
GB1 = mc.gb2312_level1()
GB1_SET = set(GB1)


def fixture(**over):
    """A tiny source set; keys as load_sources returns them."""
    src = {
        'surnames': [('王', 100), ('欧阳', 60), ('欧', 50), ('李', 40)],
        'given_chars': {},
        'division_chars': {},
        'division_name_counts': {l: 1 for l in mc.DIVISION_LEVELS},
        'card_terms': [],
        'ethnic': [],
        'junda': [],
        'classical_surnames': [],
        'standard_chars': set(),
    }
    src.update(over)
    return src


def read_code_table(path):
    """Reads a code table file by the lead-byte rule: >= 0x81 starts a two-byte entry."""
    with open(path, 'rb') as f:
        data = f.read()
    count = struct.unpack_from('<i', data, 0)[0]
    pos, codes = 16, []
    for _ in range(count):
        b0 = data[pos]
        pos += 1
        b1 = 0
        if b0 >= 0x81:
            b1 = data[pos]
            pos += 1
        codes.append(b0 | (b1 << 8))
    return count, codes


class SurnameSection(unittest.TestCase):
    def section(self, n, **over):
        return ''.join(mc.surname_section(fixture(**over), n))

    def test_population_order(self):
        # (surnames, expected family-name classes)
        cases = [
            # a compound surname adds its count to each character: 欧 = 60 + 50
            ([('王', 100), ('欧阳', 60), ('欧', 50), ('李', 40)], '欧王阳李'),
            # equal weights fall back to code point order (李 U+674E < 王 U+738B)
            ([('王', 10), ('李', 10), ('张', 5)], '李王张'),
            # a character GBK cannot encode is skipped, not counted as a class
            ([('𠀀', 999), ('王', 3), ('李', 2), ('张', 1)], '王李张'),
            # a non-ideograph in the list is never a class
            ([('A', 999), ('王', 3), ('李', 2), ('张', 1)], '王李张'),
        ]
        for surnames, want in cases:
            with self.subTest(surnames=surnames):
                self.assertEqual(self.section(len(want), surnames=surnames), want)

    def test_mainly_given_names_are_left_out(self):
        r = mc.GIVEN_NAME_RATIO
        surnames = [('王', 1000), ('婷', 900), ('兰', 800), ('李', 700)]
        # 婷: one person over the ratio; 兰: exactly at it, still a family name
        given = {'婷': 900 * r + 1, '兰': 800 * r}
        self.assertEqual(self.section(3, surnames=surnames, given_chars=given), '王兰李')

    def test_classical_surnames_are_always_in_and_ordered_by_persons(self):
        # 宓 has no persons and 福 is mainly a given name, yet both are classical
        # surnames; 鬱 is classical but outside the standard set (traditional 郁).
        over = dict(surnames=[('王', 1000), ('李', 900), ('张', 800), ('福', 10)],
                    given_chars={'福': 10 * mc.GIVEN_NAME_RATIO + 1},
                    classical_surnames=['司马', '宓', '福', '鬱', '王'],
                    standard_chars=set('宓福王司马'))
        self.assertEqual(self.section(4, **over), '王李福宓')

    def test_errors(self):
        with self.assertRaises(ValueError):  # too few characters
            mc.surname_section(fixture(surnames=[('王', 1)]), 2)
        with self.assertRaises(ValueError):  # more classical singles than classes
            mc.surname_section(fixture(classical_surnames=['王', '李', '张'],
                                       standard_chars=set('王李张')), 2)


class LaterGroups(unittest.TestCase):
    def test_gb2312_level1_is_the_standard_set(self):
        self.assertEqual(len(GB1), 3755)
        self.assertEqual((GB1[0], GB1[-1]), ('啊', '座'))  # B0A1 and D7F9

    def test_tail_order_and_groups(self):
        # 焘 (given names), 圩 (villages), 泸 (counties), 亓 (rare surname),
        # 芈 (rare surname, 20 persons), 嬴 (ancient surname, no persons),
        # 〇 (card term) and 佤 (ethnic name) are all outside GB2312 level 1.
        over = dict(
            surnames=[('王', 1000), ('李', 900), ('芈', 20), ('亓', 19)],
            given_chars={'焘': 300, '王': 5},
            division_chars={'圩': [0, 0, 0, 0, 40], '泸': [0, 0, 1, 0, 0]},
            division_name_counts={'province': 1, 'prefecture': 1, 'county': 10,
                                  'township': 1, 'village': 100},
            card_terms=['〇号'], ethnic=['佤族'], junda=['的', '冇', '焘'])
        src = fixture(**over)
        for ch in '焘圩泸亓芈嬴〇佤冇':
            self.assertNotIn(ch, GB1_SET)
        n = len(GB1)  # 王 and 李 are level-1 characters
        ancient = sorted(c for c in mc.ANCIENT_SURNAMES if c not in GB1_SET)
        entries = mc.build(src, chinese_classes=n + 8 + len(ancient), surname_classes=2)
        tail = [(ch, g) for ch, _, g in entries[n:] if g != 'number']
        # persons = 1939; scores: 圩 0.4, 泸 0.1, 焘 300/1939 = 0.155, 亓 19/1939;
        # 芈 leads the rare surnames (most persons), the ancient ones follow in
        # code point order; 亓 (19 persons) is too rare for that step.
        self.assertEqual(tail, [('〇', 'card-term'), ('佤', 'ethnic'), ('芈', 'surname-rare')]
                         + [(c, 'surname-rare') for c in ancient]
                         + [('圩', 'address'), ('焘', 'given-name'), ('泸', 'address'),
                            ('亓', 'surname-rare'), ('冇', 'general')])

    def test_set_is_cut_at_the_class_count(self):
        src = fixture(surnames=[('王', 2), ('李', 1)], card_terms=['〇'], ethnic=['佤'])
        entries = mc.build(src, chinese_classes=len(GB1) + 1, surname_classes=2)
        chars = [ch for ch, _, g in entries if g != 'number']
        self.assertIn('〇', chars)
        self.assertNotIn('佤', chars)

    def test_not_enough_characters_is_an_error(self):
        with self.assertRaises(ValueError):
            mc.build(fixture(surnames=[('王', 2), ('李', 1)]),
                     chinese_classes=len(GB1) + 1 + len(mc.ANCIENT_SURNAMES), surname_classes=2)


class CodeTableFile(unittest.TestCase):
    def test_round_trip_by_lead_byte_rule(self):
        entries = [('王', '王'.encode('gbk'), 'surname'), ('啊', b'\xb0\xa1', 'gb2312-1'),
                   ('0', b'0', 'number'), ('X', b'X', 'number'), ('丂', b'\x81\x40', 'general')]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'IdCardCode.dat')
            mc.write_dat(entries, path)
            count, codes = read_code_table(path)
        self.assertEqual(count, len(entries))
        self.assertEqual(codes, [0xF5CD, 0xA1B0, 0x0030, 0x0058, 0x4081])


class CommittedCharset(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(CHARSET, encoding='utf-8') as f:
            cls.rows = [line.rstrip('\n').split('\t') for line in f]

    def test_layout(self):
        rows = self.rows
        self.assertEqual([int(r[0]) for r in rows], list(range(4410)))
        self.assertEqual(len({r[1] for r in rows}), 4410)
        self.assertEqual(''.join(r[1] for r in rows[4399:]), '0123456789X')
        self.assertEqual([r[2] for r in rows[4399:]], ['%02X' % ord(c) for c in '0123456789X'])
        self.assertEqual({r[3] for r in rows[:713]}, {'surname'})
        self.assertNotIn('surname', {r[3] for r in rows[713:]})
        for r in rows[:4399]:
            code = bytes.fromhex(r[2])
            self.assertEqual(len(code), 2, r)
            self.assertGreaterEqual(code[0], 0x81, r)
            self.assertEqual(code.decode('gbk'), r[1], r)

    def test_names_the_review_asked_about(self):
        index = {r[1]: int(r[0]) for r in self.rows}
        for ch in '恽宓羿':
            self.assertLess(index[ch], 713, ch)
        for ch in '芈嬴姒':
            self.assertIn(ch, index)
        for ch in '倩婷楠鑫':
            self.assertGreaterEqual(index.get(ch, 713), 713, ch)


@unittest.skipUnless(os.path.isdir(SOURCES), 'public lists not in sources/')
class RebuiltFromSources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(CHARSET, encoding='utf-8') as f:
            cls.rows = [line.rstrip('\n').split('\t') for line in f]
        cls.src = mc.load_sources(SOURCES)

    def test_contents(self):
        chars = {r[1] for r in self.rows[:4399]}
        self.assertEqual(GB1_SET - chars, set())
        for name in self.src['ethnic']:
            self.assertEqual(set(name) - chars, set(), name)
        for term in self.src['card_terms']:
            self.assertEqual(set(term) - chars, set(), term)
        surnames = {r[1] for r in self.rows[:713]}
        for name in self.src['classical_surnames']:
            if len(name) == 1 and name in self.src['standard_chars']:
                self.assertIn(name, surnames)

    def test_file_is_what_the_script_builds(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, 'charset.tsv')
            mc.main(['--out', out])
            with open(out, encoding='utf-8') as f:
                rebuilt = [line.rstrip('\n').split('\t') for line in f]
        # Point at the first difference; a full list diff of 4410 rows is too slow to print.
        first = next((i for i, (x, y) in enumerate(zip(rebuilt, self.rows)) if x != y), None)
        self.assertIsNone(first, 'first difference at index %s: %s != %s' % (
            first, first is not None and rebuilt[first], first is not None and self.rows[first]))
        self.assertEqual(len(rebuilt), len(self.rows))


if __name__ == '__main__':
    unittest.main()
