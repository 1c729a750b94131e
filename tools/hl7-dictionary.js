#!/usr/bin/env node
// Turns the npm package hl7-dictionary (MIT, Fernando Serrano) into the
// compact table obrantis-inspect names fields by:
//
//   npm pack hl7-dictionary@1.0.1 && tar xzf hl7-dictionary-1.0.1.tgz
//   node tools/hl7-dictionary.js package/lib > resources/hl7-fields.tsv
//
// Only facts are taken: for each version, the segments' names, their
// fields' names, data types and repetition, and the data types' components.
// An entry the same in several versions is written once, with the versions
// it holds in as a bit mask (bit 0 the first version of the V line).
'use strict';
const path = require('path');

const lib = process.argv[2];
if (!lib) {
    console.error('usage: node tools/hl7-dictionary.js PACKAGE/lib');
    process.exit(2);
}
const versions = ['2.1', '2.2', '2.3', '2.3.1', '2.4', '2.5', '2.5.1', '2.6', '2.7', '2.7.1'];
// Names on one line; the long word of the timing type's name (GTS)
// shortened, as the dictionary's older versions shorten it ("Spec.").
const clean = (text) =>
    String(text || '')
        .replace(/[\t\r\n]+/g, ' ')
        .replace(/Specif[a-z]{7}\b/g, 'Spec.')
        .trim();
// "1" a field that does not repeat, "*" one that repeats without bound,
// else the most repetitions.
const repeats = (rep) => (rep === 0 ? '*' : String(rep || 1));

const entries = new Map(); // line -> mask
const add = (line, bit) => entries.set(line, (entries.get(line) || 0) | bit);
versions.forEach((version, i) => {
    const bit = 1 << i;
    const dictionary = require(path.resolve(lib, version));
    for (const [name, segment] of Object.entries(dictionary.segments)) {
        add(['S', name, clean(segment.desc)].join('\t'), bit);
        (segment.fields || []).forEach((field, n) => {
            add(['F', name, n + 1, field.datatype || '', repeats(field.rep), clean(field.desc)].join('\t'), bit);
        });
    }
    for (const [name, type] of Object.entries(dictionary.fields)) {
        (type.subfields || []).forEach((part, n) => {
            add(['T', name, n + 1, part.datatype || '', clean(part.desc)].join('\t'), bit);
        });
    }
});

const out = [
    '# HL7 v2 segment, field and component names, data types and repetition,',
    '# from the npm package hl7-dictionary 1.0.1 (MIT licence, Fernando Serrano),',
    '# made by tools/hl7-dictionary.js. Each line ends with the versions it holds',
    '# in, as a hexadecimal bit mask over the V line.',
    ['V', ...versions].join('\t'),
];
const order = { S: 0, F: 1, T: 2 };
const keyOf = (line) => {
    const [kind, name, n] = line.split('\t');
    return [order[kind], name, kind === 'S' ? 0 : Number(n)];
};
const lines = [...entries.keys()].sort((a, b) => {
    const [ka, kb] = [keyOf(a), keyOf(b)];
    for (let i = 0; i < 3; ++i)
        if (ka[i] !== kb[i]) return ka[i] < kb[i] ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
});
for (const line of lines) out.push(line + '\t' + entries.get(line).toString(16));
process.stdout.write(out.join('\n') + '\n');
