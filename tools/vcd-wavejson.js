#!/usr/bin/env node
// One SPI frame of a capture (sim_board_run --capture) as a WaveDrom timing diagram:
//
//   node tools/vcd-wavejson.js CAPTURE.vcd FRAME TITLE > frame.json
//
// FRAME counts the chip-select frames of the capture from 0. The picture shows cs, sclk,
// mosi and miso one half clock period a step, from two steps before chip select goes low
// to two steps after it is released, with the bytes read at the rising clock edges.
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
function wave(name) {
    let text = '';
    let last = -1;
    for (let k = 0; k < steps; ++k) {
        const level = levelAt(lines[name], start + (k - margin) * half + half / 2);
        text += level === last ? '.' : String(level);
        last = level;
    }
    return text;
}

// The bytes read at the rising edges, each drawn over the 16 steps of its 8 bits.
function byteRow(name) {
    const data = [];
    for (let b = 0; b < bytes; ++b) {
        let value = 0;
        for (let bit = 0; bit < 8; ++bit) {
            value = (value << 1) | levelAt(lines[name], rising[8 * b + bit]);
        }
        data.push(hex(value));
    }
    const text = 'x'.repeat(margin) + ('=' + '.'.repeat(15)).repeat(bytes);
    return {wave: text + 'x' + '.'.repeat(steps - text.length - 1), data};
}

const mosi = byteRow('mosi');
const miso = byteRow('miso');
const mhz = 1000 / (2 * half);
const speed = mhz >= 1 ? `${+mhz.toFixed(3)} MHz` : `${+(mhz * 1000).toFixed(3)} kHz`;
const picture = {
    signal: [
        // Short names: WaveDrom gives them a narrow column. The bytes go unnamed right
        // under their line.
        {name: 'cs', wave: wave('cs')},
        {name: 'sclk', wave: wave('sclk')},
        {name: 'mosi', wave: wave('mosi')},
        {name: '', wave: mosi.wave, data: mosi.data},
        {name: 'miso', wave: wave('miso')},
        {name: '', wave: miso.wave, data: miso.data},
    ],
    head: {text: title || `frame ${frame}: ${mosi.data.join(' ')}`},
    foot: {
        text: `${speed} clock, ${2 * half} ns a period, ${half} ns a step; ` +
            `chip select low at t = ${start} ns of the capture`,
    },
};
process.stdout.write(JSON.stringify(picture, null, 1) + '\n');
