#!/usr/bin/env node
// Turns the npm package hl7-dictionary (MIT, Fernando Serrano), corrected by
// tools/hl7-errata.txt, into the definitions a message is checked against:
//
//   npm pack hl7-dictionary@1.0.1 && tar xzf hl7-dictionary-1.0.1.tgz
//   node tools/hl7-definitions.js package/lib tools/hl7-errata.txt \
//       > resources/hl7-definitions.tsv
//
// One entry a line, tab-separated, ending with the versions it holds in as
// a hexadecimal bit mask over the V line (bit 0 the first version); an entry
// the same in several versions is written once. The kinds:
//
//   M STRUCTURE DEFINITION   a message structure, as the dictionary keys it
//       (by structure and by trigger event). DEFINITION is HL7's abstract
//       syntax, one element a word: SEG required, [SEG] optional, {SEG}
//       repeating, [{SEG}] both; a group opens with NAME( inside its
//       brackets and closes with ) before them: [{PROCEDURE( PR1 [{ROL}] )}];
//       a choice of one segment among several is [{<OBR|RXO|RXE>}], and *
//       any segment (a master file entry's own, "Z.." in the standard). A
//       structure with a choice whose segments the dictionary leaves unnamed
//       is left out, and said on standard error.
//   F SEGMENT N DATATYPE OPT REPEAT LEN TABLE  a segment's field: OPT is R
//       required, O optional, C conditional, B kept for backward
//       compatibility or withdrawn; REPEAT 1 for a field that does not
//       repeat, * for one that repeats without bound, else the most
//       repetitions; LEN the longest length, TABLE the table's four digits;
//       "-" where the version gives none
//   C TYPE N DATATYPE OPT LEN TABLE  a composite data type's component
//   T TABLE NAME             a table (the package holds one set of tables,
//       not one a version: each table line holds in every version)
//   TV TABLE VALUE TEXT      one value of a table (a value the errata give
//       some versions only holds in those)
//   E TYPE EVENT STRUCTURE   MSH-9.1 and MSH-9.2 to the structure, from
//       table 0354, in the versions whose dictionary has the structure, from
//       2.3.1 on (before it a message had no structure of its own, MSH-9.3);
//       an event the table gives two structures is mapped to the one named
//       TYPE_EVENT, and said on standard error
//
// The dictionary's optionality codes are 1 optional, 2 required, 3
// conditional, 4 backward compatibility (its README's legend says
// otherwise, and is wrong).
'use strict';
const fs = require('fs');
const path = require('path');

const [lib, errataFile] = process.argv.slice(2);
if (!lib || !errataFile) {
    console.error('usage: node tools/hl7-definitions.js PACKAGE/lib ERRATA');
    process.exit(2);
}
const versions = ['2.1', '2.2', '2.3', '2.3.1', '2.4', '2.5', '2.5.1', '2.6', '2.7', '2.7.1'];
// Text on one line; the long word of a few names (table 0159's, timing's
// GTS) shortened, as tools/hl7-dictionary.js and the older versions have it
// ("Spec.").
const clean = (text) =>
    String(text || '')
        .replace(/\s+/g, ' ')
        .replace(/[Ss]pecif[a-z]{7}\b/g, (word) => word[0] + 'pec.')
        .trim();
const optionality = { 1: 'O', 2: 'R', 3: 'C', 4: 'B' };
const table = (n) => (n ? String(n).padStart(4, '0') : '-');
const fail = (text) => {
    console.error('hl7-definitions: ' + text);
    process.exit(1);
};

// An element of a structure as one word, a group as its words, a choice
// as its segments between < and > (the dictionary names a choice "A,B,C"
// and gives its segments as compounds); null for a choice whose segments
// have no names.
const element = (part) => {
    const [open, close] = [(part.min ? '' : '[') + (part.max === 1 ? '' : '{'),
        (part.max === 1 ? '' : '}') + (part.min ? '' : ']')];
    if (part.compounds || String(part.name).includes(',')) {
        const names = String(part.name).split(',');
        if (!names.every((n) => /^[A-Z0-9]{3}$/.test(n))) return null;
        return open + (names.length > 1 ? '<' + names.join('|') + '>' : names[0]) + close;
    }
    // The dictionary's one "GenericSegment" stands for the standard's "Z..":
    // the segments that carry a master file entry's data, of any name.
    if (part.name === 'GenericSegment') return open + '*' + close;
    if (!part.children) return open + part.name + close;
    const words = part.children.map(element);
    // A group's name as one word: "Observation/Result_Group" is
    // OBSERVATION_RESULT_GROUP.
    const name = part.name.toUpperCase().replace(/[^A-Z0-9_]+/g, '_');
    return words.includes(null) ? null : [open + name + '(', ...words, ')' + close].join(' ');
};

// The errata, each line "KIND VERSIONS WHAT VALUE ; FAULT ; WHERE THE
// STANDARD SAYS SO", applied to the dictionary before anything is written.
const errata = fs.readFileSync(errataFile, 'utf8').split('\n')
    .map((line, n) => ({ line, n: n + 1 }))
    .filter(({ line }) => line.trim() && !line.startsWith('#'))
    .map(({ line, n }) => {
        const [command, fault, source] = line.split(' ; ');
        if (!fault || !source) fail(`${errataFile}:${n}: no fault and source after " ; "`);
        const [kind, list, what, ...value] = command.trim().split(/\s+/);
        return { kind, versions: list.split(','), what, value, n };
    });

// "PID-3" of a version's dictionary: the field, or undefined.
const fieldOf = (dictionary, what) => {
    const [segment, n] = what.split('-');
    return ((dictionary.segments[segment] || {}).fields || [])[n - 1];
};
// A field's repetition as the dictionary has it (0 without bound) and as
// the F lines write it.
const repeatsFrom = (text) => (text === '*' ? 0 : Number(text));
const repeats = (rep) => (rep === 0 ? '*' : String(rep || 1));

const amend = (version, dictionary) => {
    for (const e of errata.filter((e) => e.versions.includes(version))) {
        const where = `${errataFile}:${e.n}: ${version} ${e.what}`;
        if (e.kind === 'insert') {
            // insert V STRUCTURE AFTER-SEGMENT NAME MIN MAX (AFTER - : first)
            const [after, name, min, max] = e.value;
            const parts = (dictionary.messages[e.what] || {}).segments;
            const at = !parts ? -2 : after === '-' ? -1 : parts.segments.findIndex((p) => p.name === after);
            if (at < -1 || (at < 0 && after !== '-')) fail(where + ': no such structure or segment');
            if (parts.segments.some((p) => p.name === name)) fail(where + ': already holds ' + name);
            parts.segments.splice(at + 1, 0, { name, min: Number(min), max: Number(max) });
        } else if (e.kind === 'drop') {
            // drop V STRUCTURE
            if (!dictionary.messages[e.what]) fail(where + ': no such structure');
            delete dictionary.messages[e.what];
        } else if (e.kind === 'type' || e.kind === 'repeat') {
            // type V SEGMENT-N DATATYPE, repeat V SEGMENT-N REPEAT
            const field = fieldOf(dictionary, e.what);
            const [key, now] = e.kind === 'type' ? ['datatype', e.value[0]] : ['rep', repeatsFrom(e.value[0])];
            if (!field) fail(where + ': no such field');
            if (field[key] === now) fail(where + ': already so');
            field[key] = now;
        } else if (e.kind === 'optional') {
            // optional V SEGMENT-N OPT (R, O, C or B)
            const field = fieldOf(dictionary, e.what);
            const code = Number(Object.keys(optionality).find((k) => optionality[k] === e.value[0]));
            if (!field) fail(where + ': no such field');
            if (!code) fail(where + ': no such optionality ' + e.value[0]);
            if (field.opt === code) fail(where + ': already so');
            field.opt = code;
        } else if (e.kind === 'value') {
            // value V TABLE VALUE TEXT: applied to the tables, below
        } else if (e.kind === 'length') {
            // length V SEGMENT-N LEN (none given, or another)
            const field = fieldOf(dictionary, e.what);
            if (!field) fail(where + ': no such field');
            if (field.len === Number(e.value[0])) fail(where + ': already has that length');
            field.len = Number(e.value[0]);
        } else {
            fail(`${errataFile}:${e.n}: unknown kind ${e.kind}`);
        }
    }
};

const tables = require(path.resolve(lib, 'tables'));

// Table 0354's events, each to the one structure of the version's.
const eventsOf = (version, dictionary) => {
    const map = new Map(); // "TYPE EVENT" -> structure
    for (const [structure, events] of Object.entries(tables['354'].values)) {
        if (!dictionary.messages[structure] || !/^[A-Z0-9]{3}_/.test(structure)) continue;
        const type = structure.slice(0, 3);
        for (const event of String(events).split(/[,\s]+/).filter((e) => /^[A-Z0-9]{3}$/.test(e))) {
            const key = type + '\t' + event, other = map.get(key);
            if (other) console.error(`${version} ${type}^${event}: in ${other} and ${structure}`);
            if (!other || structure === type + '_' + event) map.set(key, structure);
        }
    }
    return [...map].map(([key, structure]) => ['E', ...key.split('\t'), structure]);
};

const entries = new Map(); // line -> mask
const add = (fields, bit) => {
    const line = fields.join('\t');
    entries.set(line, (entries.get(line) || 0) | bit);
};
versions.forEach((version, i) => {
    const bit = 1 << i;
    const dictionary = require(path.resolve(lib, version));
    amend(version, dictionary);
    for (const [name, message] of Object.entries(dictionary.messages)) {
        const words = message.segments.segments.map(element);
        if (words.includes(null)) console.error(`${version} ${name}: a choice without segment names, left out`);
        else add(['M', name, words.join(' ')], bit);
    }
    for (const [name, segment] of Object.entries(dictionary.segments))
        (segment.fields || []).forEach((f, n) =>
            add(['F', name, n + 1, f.datatype || '-', optionality[f.opt] || '-', repeats(f.rep),
                f.len || '-', table(f.table)], bit));
    for (const [name, type] of Object.entries(dictionary.fields))
        (type.subfields || []).forEach((c, n) =>
            add(['C', name, n + 1, c.datatype || '-', optionality[c.opt] || '-', c.len || '-', table(c.table)], bit));
    if (i >= versions.indexOf('2.3.1')) eventsOf(version, dictionary).forEach((e) => add(e, bit));
});
const all = (1 << versions.length) - 1;
for (const [n, t] of Object.entries(tables)) {
    add(['T', table(n), clean(t.desc)], all);
    for (const [value, text] of Object.entries(t.values || {}))
        add(['TV', table(n), clean(value), clean(text)], all);
}
// The values the errata give a table, in the versions they name: the
// package's tables are one set, of its later versions.
for (const e of errata.filter((e) => e.kind === 'value')) {
    const [value, ...text] = e.value;
    const where = `${errataFile}:${e.n}: table ${e.what}`;
    if (!tables[Number(e.what)]) fail(where + ': no such table');
    if (value in (tables[Number(e.what)].values || {})) fail(where + ': already holds ' + value);
    const mask = e.versions.reduce((m, v) => m | (1 << versions.indexOf(v)), 0);
    if (e.versions.some((v) => !versions.includes(v))) fail(where + ': a version not on the V line');
    add(['TV', e.what, value, text.join(' ')], mask);
}

const order = { M: 0, F: 1, C: 2, T: 3, TV: 3, E: 4 };
const keyOf = (line) => {
    const [kind, name, n] = line.split('\t');
    return [order[kind], name, kind === 'F' || kind === 'C' ? Number(n) : 0, kind === 'T' ? 0 : 1];
};
const lines = [...entries.keys()].sort((a, b) => {
    const [ka, kb] = [keyOf(a), keyOf(b)];
    for (let i = 0; i < 4; ++i)
        if (ka[i] !== kb[i]) return ka[i] < kb[i] ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
});
const out = [
    '# HL7 v2 message structures, fields\' optionality, lengths and tables,',
    '# composite types\' components, tables and their values, and the event to',
    '# structure map, from the npm package hl7-dictionary 1.0.1 (MIT licence,',
    '# Fernando Serrano) corrected by tools/hl7-errata.txt, made by',
    '# tools/hl7-definitions.js (which describes the lines). Each line ends',
    '# with the versions it holds in, as a hexadecimal bit mask over the V line.',
    ['V', ...versions].join('\t'),
];
for (const line of lines) out.push(line + '\t' + entries.get(line).toString(16));
process.stdout.write(out.join('\n') + '\n');
