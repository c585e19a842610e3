#!/usr/bin/env python3
"""Build the engine's 4410-class character set from the public lists in sources/.

Usage:
    python3 make_charset.py [--sources DIR] [--out ../charset.tsv] [--dat IdCardCode.dat]
                            [--report coverage.txt]

The public lists are not part of the repository (some are under non-commercial
or copyleft terms): extract_sources.py writes them into sources/ from the
original packages. card_terms.txt and ethnic_groups.txt, compiled for this
project, lie beside this script.

Output (charset.tsv): 4410 lines `index<TAB>char<TAB>gbk-hex<TAB>group`, no header.
gbk-hex is the class's code in the GBK code page, its bytes in file order
("CDF5" for 王: first byte CD at the lower address); the eleven number
classes have one-byte codes ("30" for 0, "58" for X), whose second byte is 0.

Rule (each step skips characters already taken, characters that are not
Chinese ideographs and characters GBK cannot encode; ties are broken by
Unicode code point so the result is deterministic). Surname persons are the
NCIIC 2008 counts; a compound surname adds its count to each of its characters.
 1. indices 0..712, group `surname`: every single-character surname of the
    classical list (sources/surnames_classical_pinyinpro.txt) that is in the
    通用规范汉字表 (this leaves out 鬱, the traditional form of 郁), then the
    surname characters of the most persons that are not mainly given names,
    until 713 are chosen; the 713 ordered by persons. A character is mainly a
    given name when the persons carrying it in their given name outnumber
    those carrying it in their surname more than GIVEN_NAME_RATIO (500) to one:
    the surname counts of 倩 婷 楠 鑫 (1:1003, 1:3462, 1:1322, 1:5003) are
    misfiled given names, those of 兰 华 明 德 (1:21, 1:50, 1:87, 1:347) families.
 2. group `gb2312-1`: every GB2312 level-1 character (rows 16..55), in GB2312
    code order.
 3. group `card-term`: characters of sources/card_terms.txt (words of the
    sex, validity, authority and address fields), in file order.
 4. group `ethnic`: characters of the 56 ethnic group names, in GB/T 3304 order.
 5. group `surname-rare`: the remaining characters of the classical list (the
    compound surnames), of the eight great surnames of antiquity, and of the
    surname list with at least RARE_SURNAME_PERSONS (20) persons that are not
    mainly given names, by persons.
 6. groups `address`, `given-name`, `surname-rare`: all remaining characters of
    division names, given names and surnames, by the expected number of
    occurrences on one card, score = s + g + sum over levels of a_L, where
      s   = persons with the character in their surname / all persons,
      g   = persons with the character in their given name / all persons,
      a_L = occurrences in level-L division names / number of level-L names,
            for L = province, prefecture, county, township, village;
    the group names the largest of the three terms s, g, sum a_L.
 7. group `general`: Jun Da's modern Chinese character frequency order, until
    4399 Chinese characters are chosen.
 8. indices 4399..4409, group `number`: 0 1 2 3 4 5 6 7 8 9 X.

Python 3 standard library only.
"""
import argparse
import os
import struct
import sys
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
CHINESE_CLASSES = 4399
SURNAME_CLASSES = 713
NUMBER_CHARS = '0123456789X'
TOTAL_CLASSES = CHINESE_CLASSES + len(NUMBER_CHARS)
# Given-name bearers per surname bearer above which a character counts as a
# given-name character whatever the surname list says.
GIVEN_NAME_RATIO = 500
# Fewer bearers than this in the surname list is too little to tell a family
# from a misfiled name.
RARE_SURNAME_PERSONS = 20
# The eight great surnames of antiquity (上古八大姓), rare today but printed.
ANCIENT_SURNAMES = '姬姜姒嬴妘妫姞姚'
DIVISION_LEVELS = ('province', 'prefecture', 'county', 'township', 'village')


# ---------------------------------------------------------------- reading

def read_rows(path):
    """Tab-separated rows of a source list, without comment and blank lines."""
    rows = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            rows.append(line.split('\t'))
    return rows


def load_sources(d, own=HERE):
    """Everything the rule needs, as plain Python values: the public lists from
    `d`, the two lists compiled for this project from `own`."""
    p = lambda name: os.path.join(d, name)
    src = {}
    src['surnames'] = [(r[0], int(r[2])) for r in read_rows(p('surnames_nciic2008.tsv'))]
    src['given_chars'] = {r[0]: int(r[1]) + int(r[2])
                          for r in read_rows(p('givenname_chars_nciic2008.tsv'))}
    div_counts = {}
    for r in read_rows(p('division_chars_2023.tsv')):
        div_counts[r[0]] = [int(x) for x in r[1:1 + len(DIVISION_LEVELS)]]
    src['division_chars'] = div_counts
    src['division_name_counts'] = {r[0]: int(r[1])
                                   for r in read_rows(p('division_levels_2023.tsv'))}
    src['card_terms'] = [r[0] for r in read_rows(os.path.join(own, 'card_terms.txt'))]
    src['ethnic'] = [r[1] for r in read_rows(os.path.join(own, 'ethnic_groups.txt'))]
    src['junda'] = [r[1] for r in read_rows(p('char_freq_junda.tsv'))]
    src['classical_surnames'] = [r[0] for r in read_rows(p('surnames_classical_pinyinpro.txt'))]
    src['standard_chars'] = {r[1] for r in read_rows(p('tongyong_guifan_2013.tsv'))}
    return src


# ---------------------------------------------------------------- encoding

def gbk_code(ch):
    """The GBK bytes of one character, or None when GBK has no double-byte code."""
    try:
        b = ch.encode('gbk')
    except UnicodeEncodeError:
        return None
    return b if len(b) == 2 else None


def is_han(ch):
    """A Chinese character: a CJK ideograph (any block) or the ideographic zero."""
    o = ord(ch)
    return (ch == '\u3007' or 0x3400 <= o <= 0x4DBF or 0x4E00 <= o <= 0x9FFF
            or 0xF900 <= o <= 0xFAFF or 0x20000 <= o <= 0x3FFFF)


def gb2312_level1():
    """The 3755 level-1 characters of GB2312 (rows 16..55), in code order."""
    out = []
    for row in range(16, 56):
        for cell in range(1, 95):
            try:
                out.append(bytes([0xA0 + row, 0xA0 + cell]).decode('gb2312'))
            except UnicodeDecodeError:
                pass  # row 55 ends at cell 89
    return out


# ---------------------------------------------------------------- scoring

def surname_weights(surnames):
    """Persons per character over all surnames; a compound adds to each character."""
    w = Counter()
    for name, persons in surnames:
        for ch in name:
            w[ch] += persons
    return w


def rank(weights):
    """Characters by descending weight, ties by code point."""
    return sorted(weights, key=lambda c: (-weights[c], c))


def card_scores(src):
    """Expected occurrences on one card: (surname term, given-name term, address term)."""
    sw = surname_weights(src['surnames'])
    persons = sum(n for _, n in src['surnames'])
    level_names = [src['division_name_counts'].get(l, 0) for l in DIVISION_LEVELS]
    terms = {}
    chars = set(sw) | set(src['given_chars']) | set(src['division_chars'])
    for ch in chars:
        s = sw.get(ch, 0) / persons
        g = src['given_chars'].get(ch, 0) / persons
        counts = src['division_chars'].get(ch, [0] * 5)
        a = sum(c / n for c, n in zip(counts, level_names) if n)
        terms[ch] = (s, g, a)
    return terms


# ---------------------------------------------------------------- the rule

def mainly_given_name(ch, surname_w, given):
    """True when given-name bearers outnumber surname bearers by more than
    GIVEN_NAME_RATIO to one: at that ratio the surname count is what misfiled
    given names produce (婷 3,462 to one, 鑫 5,003, 倩 1,003), not a family."""
    return given.get(ch, 0) > GIVEN_NAME_RATIO * surname_w.get(ch, 0)


def surname_section(src, surname_classes=SURNAME_CLASSES):
    """The family-name classes: every single-character surname of the classical
    list, filled up with the surname characters of the most persons that are
    not mainly given names; all of them ordered by persons, ties by code point."""
    sw = surname_weights(src['surnames'])
    usable = lambda ch: is_han(ch) and gbk_code(ch) is not None
    picked = []
    for name in src['classical_surnames']:
        if len(name) == 1 and name in src['standard_chars'] and usable(name) \
                and name not in picked:
            picked.append(name)
    if len(picked) > surname_classes:
        raise ValueError('%d classical surnames do not fit %d classes'
                         % (len(picked), surname_classes))
    chosen = set(picked)
    for ch in rank(sw):
        if len(picked) == surname_classes:
            break
        if ch in chosen or not usable(ch) or mainly_given_name(ch, sw, src['given_chars']):
            continue
        picked.append(ch)
        chosen.add(ch)
    if len(picked) != surname_classes:
        raise ValueError('only %d surname characters' % len(picked))
    return sorted(picked, key=lambda c: (-sw.get(c, 0), c))


def rare_surname_chars(src):
    """Surname characters beyond the family-name classes, by persons, ties by
    code point: those of the classical list (the compound surnames), the great
    surnames of antiquity, and every listed surname character of at least
    RARE_SURNAME_PERSONS persons that is not mainly a given name."""
    sw = surname_weights(src['surnames'])
    chars = {c for name in src['classical_surnames'] for c in name
             if c in src['standard_chars']}
    chars |= set(ANCIENT_SURNAMES)
    chars |= {c for c in sw if sw[c] >= RARE_SURNAME_PERSONS
              and not mainly_given_name(c, sw, src['given_chars'])}
    return sorted(chars, key=lambda c: (-sw.get(c, 0), c))


def build(src, chinese_classes=CHINESE_CLASSES, surname_classes=SURNAME_CLASSES):
    """The (char, gbk-bytes, group) entries in class order: 4410 with the defaults.

    The two sizes are parameters only so that tests can run the rule on small lists.
    """
    chosen = []
    taken = set()

    def take(ch, group, limit=chinese_classes):
        if len(chosen) >= limit or ch in taken or not is_han(ch):
            return False
        code = gbk_code(ch)
        if code is None:
            return False
        chosen.append((ch, code, group))
        taken.add(ch)
        return True

    for ch in surname_section(src, surname_classes):
        take(ch, 'surname', surname_classes)

    for ch in gb2312_level1():
        take(ch, 'gb2312-1')
    for term in src['card_terms']:
        for ch in term:
            take(ch, 'card-term')
    for name in src['ethnic']:
        for ch in name:
            take(ch, 'ethnic')
    for ch in rare_surname_chars(src):
        take(ch, 'surname-rare')

    terms = card_scores(src)
    groups = ('surname-rare', 'given-name', 'address')
    for ch in sorted(terms, key=lambda c: (-sum(terms[c]), c)):
        t = terms[ch]
        take(ch, groups[max(range(3), key=lambda i: t[i])])

    for ch in src['junda']:
        take(ch, 'general')
    if len(chosen) != chinese_classes:
        raise ValueError('only %d Chinese characters available' % len(chosen))

    for ch in NUMBER_CHARS:
        chosen.append((ch, ch.encode('ascii'), 'number'))
    return chosen


# ---------------------------------------------------------------- output

def write_tsv(entries, path):
    with open(path, 'w', encoding='utf-8', newline='\n') as f:
        for i, (ch, code, group) in enumerate(entries):
            f.write('%d\t%s\t%s\t%s\n' % (i, ch, code.hex().upper(), group))


def write_dat(entries, path):
    """The code table file: count 4410, three unused words, then the entries."""
    with open(path, 'wb') as f:
        f.write(struct.pack('<4i', len(entries), 0, 0, 0))
        for _, code, _ in entries:
            f.write(code)


def coverage(src, entries):
    """Lines of a coverage report: shares of character occurrences the set covers."""
    chars = {ch for ch, _, g in entries if g != 'number'}
    surname_set = {ch for ch, _, g in entries if g == 'surname'}
    out = []

    def share(counter, covered):
        counter = Counter({c: n for c, n in counter.items() if is_han(c)})
        total = sum(counter.values())
        hit = sum(n for c, n in counter.items() if c in covered)
        return hit / total if total else 0.0, total, sum(1 for c in counter if c not in covered)

    def line(label, counter, covered):
        sh, total, missing = share(counter, covered)
        out.append('%-58s %8.4f%%  of %d occurrences; %d distinct characters missing'
                   % (label, 100 * sh, total, missing))

    # Division names: every level, occurrences counted per character.
    for i, level in enumerate(DIVISION_LEVELS):
        line('division names, %s' % level,
             Counter({c: v[i] for c, v in src['division_chars'].items() if v[i]}), chars)
    line('division names, all levels',
         Counter({c: sum(v) for c, v in src['division_chars'].items()}), chars)
    names = src['division_names_all']
    covered_name = lambda n: all(c in chars for c in n if is_han(c))
    full = sum(1 for n in names if covered_name(n))
    out.append('%-58s %8.4f%%  of %d names' % ('division names (levels 1-4) fully covered',
                                                 100 * full / len(names), len(names)))
    vs = src['village_sample']
    full = sum(1 for n in vs if covered_name(n))
    out.append('%-58s %8.4f%%  of %d names' % ('village names (sample) fully covered',
                                                 100 * full / len(vs), len(vs)))
    hist = Counter(c for n in src.get('gb2260_names', []) for c in n)
    if hist:
        line('GB/T 2260 names incl. abolished codes', hist, chars)

    # Surnames: persons whose surname is fully covered.
    # The second set leaves out the surnames whose characters are mainly given
    # names (misfiled names, which the family-name classes leave out on purpose).
    sw = surname_weights(src['surnames'])
    family = [(s, n) for s, n in src['surnames']
              if not any(mainly_given_name(c, sw, src['given_chars']) for c in s)]
    for label, names, covered in (
            ('surname classes 0..712', src['surnames'], surname_set),
            ('surname classes 0..712, families only', family, surname_set),
            ('whole Chinese range', src['surnames'], chars)):
        persons = sum(n for _, n in names)
        hit = sum(n for s, n in names if all(c in covered for c in s))
        miss = sum(1 for s, _ in names if not all(c in covered for c in s))
        out.append('%-58s %10.6f%%  of %d persons; %d of %d surnames missing'
                   % ('persons whose surname is in the %s' % label, 100 * hit / persons,
                      persons, miss, len(names)))
    classical = src.get('classical_surnames', [])
    if classical:
        miss = [s for s in classical if not all(c in surname_set for c in s)]
        out.append('%-58s %8.4f%%  of %d; missing: %s'
                   % ('classical-order surnames in classes 0..712',
                      100 * (len(classical) - len(miss)) / len(classical), len(classical),
                      ''.join(miss[:60])))

    # Given names.
    line('given-name characters, NCIIC 2008 (person-weighted)', Counter(src['given_chars']), chars)
    top = src.get('given_top1000', [])
    if top:
        tot = sum(n for _, n in top)
        hit = sum(n for nm, n in top if all(c in chars for c in nm))
        out.append('%-58s %8.4f%%  of %d persons' % ('top-1000 given names fully covered (weighted)',
                                                      100 * hit / tot, tot))
    for label, key in (('given names, faker zh_CN sample', 'faker_given'),
                       ('given names of 3-character person names, jieba', 'jieba_given')):
        sample = src.get(key, [])
        if sample:
            full = sum(1 for n in sample if all(c in chars for c in n))
            line(label + ' (characters)', Counter(c for n in sample for c in n), chars)
            out.append('%-58s %8.4f%%  of %d names' % (label + ' (whole names)',
                                                         100 * full / len(sample), len(sample)))
    line('general text, Jun Da corpus', Counter(src['junda_counts']), chars)
    groups = Counter(g for _, _, g in entries)
    out.append('groups: ' + ', '.join('%s %d' % kv for kv in groups.items()))
    return out


def load_report_sources(d, src):
    """Extra lists used only by the coverage report."""
    p = lambda name: os.path.join(d, name)
    src['division_names_all'] = [r[2] for r in read_rows(p('division_names_2023.tsv'))]
    src['village_sample'] = [r[0] for r in read_rows(p('village_names_sample_2023.txt'))]
    src['gb2260_names'] = [r[1] for r in read_rows(p('gb2260_historical.tsv'))]
    src['given_top1000'] = [(r[0], int(r[1]) + int(r[2]))
                            for r in read_rows(p('given_names_top1000_nciic2008.tsv'))]
    src['faker_given'] = [r[0] for r in read_rows(p('given_names_faker.txt'))]
    src['jieba_given'] = [r[0][1:] for r in read_rows(p('person_names_jieba.tsv'))]
    src['junda_counts'] = {r[1]: int(r[2]) for r in read_rows(p('char_freq_junda.tsv'))}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--sources', default=os.path.join(HERE, 'sources'),
                    help='folder of the public lists (extract_sources.py writes them)')
    ap.add_argument('--out', default=os.path.join(os.path.dirname(HERE), 'charset.tsv'))
    ap.add_argument('--dat', help='also write the code table file here')
    ap.add_argument('--report', help='write coverage figures here ("-" for stdout)')
    a = ap.parse_args(argv)
    src = load_sources(a.sources)
    entries = build(src)
    write_tsv(entries, a.out)
    if a.dat:
        write_dat(entries, a.dat)
    if a.report:
        load_report_sources(a.sources, src)
        text = '\n'.join(coverage(src, entries)) + '\n'
        if a.report == '-':
            sys.stdout.write(text)
        else:
            with open(a.report, 'w', encoding='utf-8', newline='\n') as f:
                f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
