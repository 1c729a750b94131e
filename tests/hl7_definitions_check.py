#!/usr/bin/env python3
"""Checks resources/hl7-definitions.tsv against the HL7 v2 standard.

The file is generated from a downloaded package, so it cannot be remade
here; instead its lines are read as a reader would read them (every line of
a known kind, each version's entry given once) and a few facts are checked
that the standard states (chapter and section beside each), among them the
corrections tools/hl7-errata.txt makes.

usage: hl7_definitions_check.py resources/hl7-definitions.tsv
"""
import re
import sys
import unittest

COLUMNS = {'M': 2, 'F': 7, 'C': 6, 'T': 2, 'TV': 3, 'E': 3}
# The key of each kind that a version may hold once.
KEYS = {'M': 1, 'F': 2, 'C': 2, 'T': 1, 'TV': 2, 'E': 2}
ELEMENT = re.compile(r'^(\[?\{?)([A-Z0-9]{3}|[A-Z0-9_]+(?=\()|\*|<[A-Z0-9]{3}(?:\|[A-Z0-9]{3})+>)(\(?)(\}?\]?)$')


def read(path):
    """The V line's versions and, for each version, its lines as lists."""
    versions, entries = None, {}
    with open(path, encoding='utf-8') as file:
        for number, line in enumerate(file, 1):
            if line.startswith('#'):
                continue
            fields = line.rstrip('\n').split('\t')
            if fields[0] == 'V':
                versions = fields[1:]
                entries = {version: [] for version in versions}
                continue
            if versions is None or COLUMNS.get(fields[0]) != len(fields) - 2:
                raise ValueError(f'{path}:{number}: not a line of a known kind')
            mask = int(fields[-1], 16)
            if mask == 0 or mask >> len(versions):
                raise ValueError(f'{path}:{number}: a mask outside the V line')
            for bit, version in enumerate(versions):
                if mask & (1 << bit):
                    entries[version].append(fields[:-1])
    return versions, entries


class Definitions(unittest.TestCase):
    path = None

    @classmethod
    def setUpClass(cls):
        cls.versions, cls.entries = read(cls.path)

    def lines(self, version, *key):
        return [e for e in self.entries[version] if e[:len(key)] == list(key)]

    def one(self, version, *key):
        found = self.lines(version, *key)
        self.assertEqual(len(found), 1, f'{version} {key}: {found}')
        return found[0]

    def test_every_version_holds_each_entry_once(self):
        self.assertEqual(self.versions,
                         ['2.1', '2.2', '2.3', '2.3.1', '2.4', '2.5', '2.5.1', '2.6', '2.7', '2.7.1'])
        for version, entries in self.entries.items():
            seen = set()
            for e in entries:
                key = tuple(e[:KEYS[e[0]] + 1])
                self.assertFalse(key in seen, f'{version}: {key} twice')
                seen.add(key)

    def test_structures_are_balanced(self):
        for version, entries in self.entries.items():
            for e in (e for e in entries if e[0] == 'M'):
                depth = 0
                for word in e[2].split(' '):
                    if re.fullmatch(r'\)\}?\]?', word):
                        depth -= 1
                    else:
                        match = ELEMENT.match(word)
                        self.assertTrue(match, f'{version} {e[1]}: {word}')
                        depth += bool(match.group(3))
                    self.assertGreaterEqual(depth, 0, f'{version} {e[1]}')
                self.assertEqual(depth, 0, f'{version} {e[1]}')

    def test_structures(self):
        # v2.5.1 ch. 3, 3.3.1: ADT^A01^ADT_A01 opens MSH [{SFT}] EVN PID [PD1].
        # 3.3.4: ADT^A04 has the same structure (the dictionary's ADT_A04
        # lacks SFT; the errata add it). v2.3.1 had no SFT (added in 2.5).
        # v2.5.1 ch. 7, 7.3.1: ORU^R01 opens MSH [{SFT}] {PATIENT_RESULT.
        for name in ('ADT_A01', 'ADT_A04'):
            words = self.one('2.5.1', 'M', name)[2].split(' ')
            self.assertEqual(words[:5], ['MSH', '[{SFT}]', 'EVN', 'PID', '[PD1]'], name)
        self.assertEqual(self.one('2.3.1', 'M', 'ADT_A01')[2].split(' ')[:3], ['MSH', 'EVN', 'PID'])
        self.assertEqual(self.one('2.5.1', 'M', 'ORU_R01')[2].split(' ')[:3],
                         ['MSH', '[{SFT}]', '{PATIENT_RESULT('])
        # Every message opens with MSH (the 2.6 dictionary's MDM_T09, ORR_O02
        # and MFR_M04 did not; the errata give them their header, v2.6 ch. 4,
        # 8 and 9), and 2.6 has no OMG_019 (a copy of OMG_O19, ch. 4, 4.4.6).
        for version in self.versions:
            for e in self.lines(version, 'M'):
                self.assertEqual(e[2].split(' ')[0], 'MSH', f'{version} {e[1]}')
        self.assertEqual(self.one('2.6', 'M', 'MFR_M04')[2].split(' ')[:6],
                         ['MSH', '[{SFT}]', '[UAC]', 'MSA', '[{ERR}]', '[QAK]'])
        self.assertEqual(self.lines('2.6', 'M', 'OMG_019'), [])

    def test_event_map_is_table_0354(self):
        # v2.5.1 ch. 2C, table 0354: ADT_A01 serves A01, A04, A08, A13;
        # ADT_A05 serves A05, A14, A28, A31; ORU_R01 serves R01.
        for event, structure in (('A01', 'ADT_A01'), ('A04', 'ADT_A01'), ('A08', 'ADT_A01'),
                                 ('A13', 'ADT_A01'), ('A28', 'ADT_A05')):
            self.assertEqual(self.one('2.5.1', 'E', 'ADT', event)[3], structure, event)
        self.assertEqual(self.one('2.5.1', 'E', 'ORU', 'R01')[3], 'ORU_R01')
        self.assertEqual(self.lines('2.2', 'E'), [], 'structures begin in 2.3.1')

    def test_fields(self):
        # An F line: F SEGMENT N DATATYPE OPT REPEAT LEN TABLE.
        # Ch. 2, the MSH attribute table of every version: MSH-1 is required,
        # does not repeat and is one character long, MSH-9 (message type) is
        # required.
        for version in self.versions:
            self.assertEqual(self.one(version, 'F', 'MSH', '1')[4:7], ['R', '1', '1'], version)
            self.assertEqual(self.one(version, 'F', 'MSH', '9')[4], 'R', version)
        # v2.5.1 ch. 3, 3.4.2: PID-1 an optional SI, PID-3 a required CX that
        # repeats, PID-7 a TS, PID-8 an IS of table 0001, PID-24 an ID of
        # table 0136.
        self.assertEqual(self.one('2.5.1', 'F', 'PID', '1')[3:5], ['SI', 'O'])
        self.assertEqual(self.one('2.5.1', 'F', 'PID', '3')[3:7], ['CX', 'R', '*', '250'])
        self.assertEqual(self.one('2.5.1', 'F', 'PID', '7')[3], 'TS')
        self.assertEqual(self.one('2.5.1', 'F', 'PID', '8')[3:6], ['IS', 'O', '1'])
        self.assertEqual(self.one('2.5.1', 'F', 'PID', '8')[7], '0001')
        self.assertEqual(self.one('2.5.1', 'F', 'PID', '24')[3], 'ID')
        self.assertEqual(self.one('2.5.1', 'F', 'PID', '24')[7], '0136')
        # v2.7 ch. 2, 2.14.9: MSH-8 is 40 long, MSH-14 180 (the errata add
        # them); PID-3, a CX, has no length of its own in 2.7.
        self.assertEqual(self.one('2.7', 'F', 'MSH', '8')[6], '40')
        self.assertEqual(self.one('2.7.1', 'F', 'MSH', '14')[6], '180')
        self.assertEqual(self.one('2.7', 'F', 'PID', '3')[6], '-')
        # v2.4 ch. 2, 2.16.9: MSH-9 is 15 long, its three components; 2.3.1,
        # which added the third, kept 7 (the errata give it 15).
        self.assertEqual(self.one('2.3.1', 'F', 'MSH', '9')[6], '15')
        # v2.5.1 and v2.7 ch. 7, 7.4.2: OBX-2 does not repeat; OBX-5's type
        # is Varies, given by OBX-2 (the errata correct both).
        self.assertEqual(self.one('2.5.1', 'F', 'OBX', '2')[5], '1')
        for version in ('2.5.1', '2.7', '2.7.1'):
            self.assertEqual(self.one(version, 'F', 'OBX', '5')[3], 'VARIES', version)
        # v2.6 ch. 7, 7.4.2: OBX-2 is 3 long, room for table 0125's XAD or
        # CWE, which 2.3 to 2.5.1 held in a field 2 long (the errata give 3).
        for version in ('2.3', '2.4', '2.5', '2.5.1', '2.6', '2.7'):
            self.assertEqual(self.one(version, 'F', 'OBX', '2')[6], '3', version)
        # Not required in 2.3 to 2.5.1 (v2.3.1 ch. 7, 7.3.2: OBX-4 is C; v2.3
        # ch. 4: OBR-27 and ORC-7 are O), though the dictionary has each
        # required in one version.
        for version in ('2.3', '2.3.1', '2.4', '2.5', '2.5.1'):
            self.assertNotEqual(self.one(version, 'F', 'OBX', '4')[4], 'R', version)
            self.assertNotEqual(self.one(version, 'F', 'OBR', '27')[4], 'R', version)
            self.assertNotEqual(self.one(version, 'F', 'ORC', '7')[4], 'R', version)

    def test_components_and_tables(self):
        # v2.5.1 ch. 2A, 2.A.33: HD.3 universal ID type is a conditional ID
        # of table 0301; 2.A.46: MSG.1 message code is from table 0076.
        self.assertEqual(self.one('2.5.1', 'C', 'HD', '3')[3:], ['ID', 'C', '6', '0301'])
        self.assertEqual(self.one('2.5.1', 'C', 'MSG', '1')[6], '0076')
        # Ch. 2C: table 0103 processing ID is D, P and T; 0136 is Y and N.
        for table, values in (('0103', ['D', 'P', 'T']), ('0136', ['N', 'Y'])):
            self.assertEqual(sorted(e[2] for e in self.lines('2.5.1', 'TV', table)), values, table)
        self.assertEqual(self.one('2.5.1', 'T', '0103')[2], 'Processing ID')
        # Table 0104 holds each version from 2.1 on, in the versions since
        # (the errata add 2.7 and 2.7.1); table 0125 holds CE until 2.6
        # (v2.5.1 ch. 2C) and not in 2.7, which withdrew it.
        for version in self.versions:
            self.assertEqual(len(self.lines(version, 'TV', '0104', version)), 1, version)
        self.assertEqual(len(self.lines('2.5.1', 'TV', '0125', 'CE')), 1)
        self.assertEqual(self.lines('2.7', 'TV', '0125', 'CE'), [])
        # v2.6 ch. 2C, table 0125: CNE is a value type from 2.6 on.
        for version in ('2.6', '2.7', '2.7.1'):
            self.assertEqual(len(self.lines(version, 'TV', '0125', 'CNE')), 1, version)
        self.assertEqual(self.lines('2.5.1', 'TV', '0125', 'CNE'), [])


if __name__ == '__main__':
    Definitions.path = sys.argv.pop(1)
    unittest.main(verbosity=1)
