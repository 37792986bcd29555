#!/usr/bin/env node
// One SPI frame of a capture (sim_board_run --capture) as a WaveDrom timing diagram:
//
//   node tools/vcd-wavejson.js CAPTURE.vcd FRAME TITLE > frame.json
//
// FRAME counts the chip-select frames of the capture from 0. The picture shows cs, sclk,
// mosi and miso one half clock period a step, from two steps before chip select goes low
// to two steps after it is released, with the bytes read at the rising clock edges. It is
// drawn one byte a row, so that it stays as narrow as a page (each row at most 19 steps,
// about 880 pixels, where WaveDrom draws a step 40 pixels wide) and its labels read at
// the page's size: a frame of four bytes in one row is 2840 pixels wide, which a page
// shrinks to a third.
'use strict';

const fs = require('fs');

function fail(message) {
    process.stderr.write(`vcd-wavejson: ${message}\n`);
    process.exit(1);
}

// Each line's changes, [[time, level], ...], by line name.
function parse(text) {
    const names = {};
    const lines = {};
    let now = 0;
    const words = text.split(/\s+/).filter((w) => w.length > 0);
    for (let i = 0; i < words.length; ++i) {
        const word = words[i];
        if (word === '$var') {
            const [, , id, name] = words.slice(i + 1, i + 5);
            names[id] = name;
            lines[name] = [];
            i += 4;
        } else if (word[0] === '$') {
            if (word === '$dumpvars' || word === '$end') continue;
            while (i < words.length && words[i] !== '$end') ++i;
        } else if (word[0] === '#') {
            now = Number(word.slice(1));
        } else if (names[word.slice(1)] !== undefined) {
            lines[names[word.slice(1)]].push([now, Number(word[0])]);
        } else {
            fail(`not a one-bit change: ${word}`);
        }
    }
    return lines;
}

function levelAt(changes, at) {
    let level = 0;
    for (const [time, value] of changes) {
        if (time > at) break;
        level = value;
    }
    return level;
}

function hex(byte) {
    return byte.toString(16).toUpperCase().padStart(2, '0');
}

const [file, frameText, title] = process.argv.slice(2);
if (file === undefined || frameText === undefined) {
    fail('usage: vcd-wavejson.js CAPTURE.vcd FRAME [TITLE]');
}
const lines = parse(fs.readFileSync(file, 'utf8'));
for (const name of ['cs', 'sclk', 'mosi', 'miso']) {
    if (lines[name] === undefined) fail(`${file} has no line ${name}: not an SPI capture`);
}

const falls = lines.cs.filter(([, level]) => level === 0).map(([time]) => time);
const frame = Number(frameText);
if (!(frame >= 0 && frame < falls.length)) {
    fail(`${file} holds ${falls.length} frames, none numbered ${frameText}`);
}
const start = falls[frame];
const end = lines.cs.find(([time, level]) => time > start && level === 1)[0];
const rising = lines.sclk
    .filter(([time, level]) => level === 1 && time > start && time < end)
    .map(([time]) => time);
if (rising.length === 0 || rising.length % 8 !== 0) {
    fail(`frame ${frame} has ${rising.length} clock edges, not whole bytes`);
}
const half = rising[0] - start;
const bytes = rising.length / 8;

// Step k covers [start + (k - 2) * half, ... + half); its level is the one in its middle.
const margin = 2;
const steps = Math.round((end - start) / half) + 2 * margin;
function levels(name) {
    const result = [];
    for (let k = 0; k < steps; ++k) {
        result.push(levelAt(lines[name], start + (k - margin) * half + half / 2));
    }
    return result;
}

// The bytes read at the rising edges.
function bytesOf(name) {
    const data = [];
    for (let b = 0; b < bytes; ++b) {
        let value = 0;
        for (let bit = 0; bit < 8; ++bit) {
            value = (value << 1) | levelAt(lines[name], rising[8 * b + bit]);
        }
        data.push(hex(value));
    }
    return data;
}

// Row b holds byte b's 16 steps after one step before them (in the first row, chip select
// still high; in the others, the previous byte's last bit), so that the bytes of all rows
// line up; the last row also the two steps in which chip select rises after the last bit.
function rowSteps(b) {
    return [margin + 16 * b - 1, b === bytes - 1 ? margin + 16 * bytes + 2 : margin + 16 * (b + 1)];
}

// A line's levels over the steps [from, to) as a WaveDrom wave: a level where it changes,
// and at the row's start.
function wave(levelsOfLine, [from, to]) {
    let text = '';
    for (let k = from; k < to; ++k) {
        text += k > from && levelsOfLine[k] === levelsOfLine[k - 1] ? '.' : String(levelsOfLine[k]);
    }
    return text;
}

// Byte b of a data line over its row: undefined, the byte over its 16 steps, undefined.
function byteWave([from, to], b) {
    const before = margin + 16 * b - from;
    const text = 'x'.repeat(before) + '=' + '.'.repeat(15);
    return text + (to - from > text.length ? 'x' + '.'.repeat(to - from - text.length - 1) : '');
}

const mosiBytes = bytesOf('mosi');
const misoBytes = bytesOf('miso');
const line = {cs: levels('cs'), sclk: levels('sclk'), mosi: levels('mosi'), miso: levels('miso')};
const signal = [];
for (let b = 0; b < bytes; ++b) {
    const row = rowSteps(b);
    // Short names: WaveDrom gives them a narrow column. The bytes go unnamed right under
    // their line; an empty lane parts the rows.
    if (b > 0) signal.push({});
    signal.push(
        {name: 'cs', wave: wave(line.cs, row)},
        {name: 'sclk', wave: wave(line.sclk, row)},
        {name: 'mosi', wave: wave(line.mosi, row)},
        {name: '', wave: byteWave(row, b), data: [mosiBytes[b]]},
        {name: 'miso', wave: wave(line.miso, row)},
        {name: '', wave: byteWave(row, b), data: [misoBytes[b]]},
    );
}

const mhz = 1000 / (2 * half);
const speed = mhz >= 1 ? `${+mhz.toFixed(3)} MHz` : `${+(mhz * 1000).toFixed(3)} kHz`;
const picture = {
    signal,
    head: {text: title || `frame ${frame}: ${mosiBytes.join(' ')}`},
    foot: {
        text: `${speed} clock, ${2 * half} ns a period, ${half} ns a step; ` +
            `chip select low at t = ${start} ns of the capture`,
    },
};
process.stdout.write(JSON.stringify(picture, null, 1) + '\n');
