// What zqprobe dap shows of a program's data and code, with the debug
// program of bit-fields and pointers (tests/debug_programs/view.c, which
// includes 8052.h): Globals with the program's own variables only, the
// header's SFRs and sbits under SFRs, pointers that expand to what they
// point to in the space they name, bit-fields by name and value, and
// disassembled instructions with their C lines; values as s51 holds them
// at the same stop.
'use strict';
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const t = require('./support');

const sources = path.resolve(__dirname, '../debug_programs');
let program;
let lines;

before(() => {
  program = t.fixture('view', sources);
  lines = {};
  fs.readFileSync(program.source, 'utf8')
    .split('\n')
    .forEach((text, i) => {
      const m = /\/\* @([\w-]+) \*\//.exec(text);
      if (m) lines[m[1]] = i + 1;
    });
});

// The first address of each C line of an SDCC listing (.rst): the
// instruction after the line's "C$file$LINE$..." label.
function rstLines(file) {
  const first = new Map();
  let pending = [];
  for (const text of fs.readFileSync(file, 'latin1').split('\n')) {
    const label = /^\s+[0-9A-F]{6}\s+\d+\s+C\$[^$]+\$(\d+)\$\S* ==\./.exec(text);
    const instruction = /^\s+([0-9A-F]{6}) [0-9A-F]{2}/.exec(text);
    if (label) {
      pending.push(Number(label[1]));
    } else if (instruction && pending.length) {
      const at = parseInt(instruction[1], 16);
      for (const l of pending) if (!first.has(l) || first.get(l) > at) first.set(l, at);
      pending = [];
    }
  }
  return first;
}

async function stopAtShown(session) {
  const { dc } = session;
  await t.launch(session, { program: program.ihx, sourceDirs: [sources] }, {
    configure: () =>
      dc.setBreakpointsRequest({ source: { path: program.source }, breakpoints: [{ line: lines.shown }] }),
  });
}

async function listOf(dc, ref) {
  const vars = await dc.variablesRequest({ variablesReference: ref });
  return vars.body.variables;
}

async function scope(dc, name) {
  const scopes = await dc.scopesRequest({ frameId: 1 });
  return listOf(dc, scopes.body.scopes.find((s) => s.name === name).variablesReference);
}

const byName = (list) => Object.fromEntries(list.map((v) => [v.name, v]));

// The bytes at a variable's memory reference in s51's state.
function s51Bytes(reference, v, size) {
  const [space, text] = v.memoryReference.split(':');
  const at = parseInt(text, 16);
  const memory = space === 'xdata' ? reference.xram : reference.iram;
  return memory.subarray(at, at + size);
}

describe('what the adapter shows', { timeout: 90000 }, () => {
  it('Globals holds the program\'s own variables; SFRs its SFRs and their bits', () =>
    t.withSession(async (session) => {
      const { dc } = session;
      await stopAtShown(session);
      const globals = await scope(dc, 'Globals');
      assert.deepEqual(
        globals.map((v) => v.name).sort(),
        ['g_bad', 'g_edge', 'g_first', 'g_flags', 'g_head', 'g_i', 'g_ip', 'g_msg', 'g_null', 'g_second',
          'g_void', 'g_x', 'g_xp'],
      );
      const reference = t.s51At(program.ihx, await t.pc(dc));
      const sfrs = await scope(dc, 'SFRs');
      const names = sfrs.map((v) => v.name);
      assert.equal(names.filter((n) => n === 'P1').length, 1, 'P1 once');
      // The header's bits are under their SFRs, none on its own.
      for (const v of sfrs) assert.match(v.type, /SFR 0x[0-9A-F]{2}$/, v.name);
      const p1 = byName(sfrs).P1;
      assert.ok(p1.variablesReference > 0, 'P1 expands to its bits');
      const bits = byName(await listOf(dc, p1.variablesReference));
      for (let i = 0; i < 8; ++i) {
        assert.equal(bits[`P1_${i}`].value, String((reference.sfr[0x90 - 0x80] >> i) & 1), `P1_${i}`);
      }
      assert.equal(bits.LED.type, 'sbit 0x94');
      assert.equal(bits.LED.value, '1');
      const psw = byName(await listOf(dc, byName(sfrs).PSW.variablesReference));
      assert.equal(psw.CY.value, String(reference.sfr[0xd0 - 0x80] >> 7));
      // A bit written through its SFR's list is the SFR's bit.
      const set = await dc.setVariableRequest({ variablesReference: p1.variablesReference, name: 'LED', value: '0' });
      assert.equal(set.body.value, '0');
      const p1After = await dc.customRequest('readMemory', { memoryReference: 'sfr:0x90', count: 1 });
      assert.equal(Buffer.from(p1After.body.data, 'base64')[0], reference.sfr[0x90 - 0x80] & ~0x10);
    }));

  it('pointers expand to what they point to, read from the space they name', () =>
    t.withSession(async (session) => {
      const { dc } = session;
      await stopAtShown(session);
      const reference = t.s51At(program.ihx, await t.pc(dc));
      const globals = byName(await scope(dc, 'Globals'));
      const child = async (v) => {
        assert.ok(v.variablesReference > 0, `${v.name} expands`);
        const list = await listOf(dc, v.variablesReference);
        assert.equal(list.length, 1, `${v.name} has one child`);
        return list[0];
      };
      // A struct's: *g_head is g_first, whose members expand in turn.
      const head = await child(globals.g_head);
      assert.equal(head.name, '*g_head');
      assert.equal(head.type, 'struct node');
      assert.equal(head.memoryReference, globals.g_first.memoryReference);
      const first = byName(await listOf(dc, head.variablesReference));
      assert.equal(first.value.value, String(s51Bytes(reference, first.value, 2).readInt16LE(0)));
      assert.equal(first.value.evaluateName, 'g_head->value');
      const second = await child(first.next);
      assert.equal(second.name, '*next');
      assert.equal(second.memoryReference, globals.g_second.memoryReference);
      const last = byName(await listOf(dc, second.variablesReference));
      assert.equal(last.value.value, '22');
      assert.equal(last.next.value, 'NULL');
      assert.equal(last.next.variablesReference, 0);
      // Typed pointers into xdata, idata and code.
      const x = await child(globals.g_xp);
      assert.equal(x.name, '*g_xp');
      assert.match(x.memoryReference, /^xdata:/);
      assert.equal(x.value, String(s51Bytes(reference, x, 2).readInt16LE(0)));
      assert.equal(x.value, '5');
      const i = await child(globals.g_ip);
      assert.match(i.memoryReference, /^idata:/);
      assert.equal(i.value, `${s51Bytes(reference, i, 1)[0]} 'B'`);
      const c = await child(globals.g_msg);
      assert.equal(c.value, "99 'c'");
      // A generic pointer to void, a null one, one whose tag names no space,
      // one whose struct would pass the end of idata: clear values, nothing
      // under them.
      assert.equal(globals.g_null.value, 'NULL');
      assert.match(globals.g_bad.value, /^0x1234 \(tag 0x7F names no space\)$/);
      assert.equal(globals.g_edge.value, '0x00FE (idata) (its struct node would run past the end of idata)');
      for (const name of ['g_null', 'g_bad', 'g_void', 'g_edge']) {
        assert.equal(globals[name].variablesReference, 0, name);
      }
      // A watch of a pointer expands the same way, and its target takes a value.
      const watch = await dc.evaluateRequest({ expression: 'g_xp', frameId: 1, context: 'watch' });
      const target = await child({ name: 'g_xp', variablesReference: watch.body.variablesReference });
      assert.equal(target.name, '*g_xp');
      const set = await dc.setVariableRequest({
        variablesReference: watch.body.variablesReference,
        name: '*g_xp',
        value: '-9',
      });
      assert.equal(set.body.value, '-9');
      const back = await dc.evaluateRequest({ expression: 'g_x', frameId: 1, context: 'watch' });
      assert.equal(back.body.result, '-9');
    }));

  it('bit-fields are members by name and value, as s51 holds their bytes', () =>
    t.withSession(async (session) => {
      const { dc } = session;
      await stopAtShown(session);
      const reference = t.s51At(program.ihx, await t.pc(dc));
      const flags = byName(await scope(dc, 'Globals')).g_flags;
      assert.equal(flags.type, 'struct flags');
      const members = await listOf(dc, flags.variablesReference);
      assert.deepEqual(
        members.map((v) => [v.name, v.value, v.type]),
        [
          ['ready', '1', 'unsigned int : 1'],
          ['mode', '5', 'unsigned int : 3'],
          ['level', '9', 'unsigned int : 4'],
          ['count', '-300', 'int'],
          ['wide', '700', 'unsigned int : 10'],
          ['delta', '-7', 'int : 5'],
          // SDCC writes no type for a _Bool bit-field; the struct is read all the same.
          ['armed', "<of a type SDCC's records do not give>", 'type not in the debug information'],
        ],
      );
      // The same from s51's bytes, by SDCC's layout: ready, mode and level
      // in byte 0, count in 1-2, wide in bits 0-9 of 3-4, delta in bits 2-6
      // of byte 4.
      const bytes = s51Bytes(reference, flags, 5);
      assert.equal(bytes[0] & 1, 1);
      assert.equal((bytes[0] >> 1) & 7, 5);
      assert.equal(bytes[0] >> 4, 9);
      assert.equal(bytes.readInt16LE(1), -300);
      assert.equal(bytes.readUInt16LE(3) & 0x3ff, 700);
      assert.equal((((bytes[4] >> 2) & 0x1f) << 27) >> 27, -7);
      // A member written from the list: its bits alone.
      const set = await dc.setVariableRequest({ variablesReference: flags.variablesReference, name: 'wide', value: '3' });
      assert.equal(set.body.value, '3');
      const after = await listOf(dc, flags.variablesReference);
      assert.deepEqual(after.map((v) => v.value).slice(0, 6), ['1', '5', '9', '-300', '3', '-7']);
    }));

  it('disassembled instructions carry their C line where the listing puts it', () =>
    t.withSession(async (session) => {
      const { dc } = session;
      await stopAtShown(session);
      const listing = rstLines(program.ihx.replace(/\.ihx$/, '.rst'));
      const main = program.symbols.main;
      const answer = await dc.customRequest('disassemble', {
        memoryReference: `0x${main.toString(16)}`,
        instructionOffset: -4,
        instructionCount: 80,
      });
      const instructions = answer.body.instructions;
      // The reset vector's jump to the start-up code has no C line.
      const reset = await dc.customRequest('disassemble', { memoryReference: '0x0', instructionCount: 1 });
      assert.equal(reset.body.instructions[0].location, undefined);
      assert.equal(reset.body.instructions[0].line, undefined);
      // main runs to the RET of its closing line, the listing's last.
      const end = Math.max(...listing.values());
      let checked = 0;
      for (const ins of instructions) {
        const at = parseInt(ins.address, 16);
        const starting = [...listing].filter(([, a]) => a === at).map(([l]) => l);
        if (at < main || at > end) continue;
        assert.equal(ins.location.path, program.source, ins.address);
        assert.equal(ins.endLine, ins.line);
        if (starting.length) {
          // Where a line's code starts, the line is it (the last of those
          // starting here: a function's opening and first statement share one).
          assert.equal(ins.line, Math.max(...starting), ins.address);
          ++checked;
        }
      }
      assert.ok(checked >= 10, `${checked} line starts checked`);
    }));
});
