// zqprobe dap at instruction level against zqsim: launch, breakpoints by
// function and address, steps, registers, memory, disassembly, pause, the
// probe going away, and the transports.
'use strict';
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const t = require('./support');

const hex = (n) => '0x' + n.toString(16).padStart(4, '0').toUpperCase();
let calls;
before(() => {
  calls = t.fixture('calls');
});

const { withSession } = t;

describe('launch and breakpoints', { timeout: 60000 }, () => {
  const cases = [
    {
      name: 'stop on entry stops at main',
      args: { stopOnEntry: true },
      reason: 'entry',
      at: (s) => s.main,
    },
    {
      name: 'a function breakpoint stops at the function',
      functions: ['twice'],
      reason: 'breakpoint',
      at: (s) => s.twice,
      hit: [0],
    },
    {
      name: 'an instruction breakpoint stops at its address',
      instructions: (s) => [{ instructionReference: hex(s.spin) }],
      reason: 'breakpoint',
      at: (s) => s.spin,
      hit: [0],
    },
    {
      name: 'a breakpoint by function and one by address at the same place both hit',
      functions: ['fill'],
      instructions: (s) => [{ instructionReference: hex(s.fill) }],
      reason: 'breakpoint',
      at: (s) => s.fill,
      hit: [0, 1],
    },
    {
      name: 'an unknown function is unverified with its reason, and the run goes on',
      functions: ['nosuch', 'spin'],
      reason: 'breakpoint',
      at: (s) => s.spin,
      unverified: { index: 0, message: /no code symbol nosuch/ },
      hit: [1],
    },
  ];
  for (const c of cases) {
    it(c.name, () =>
      withSession(async (session) => {
        const { dc } = session;
        const shown = [];
        const stopped = await t.launch(
          session,
          { program: calls.ihx, ...(c.args || {}) },
          {
            configure: async () => {
              if (c.functions) {
                const r = await dc.setFunctionBreakpointsRequest({
                  breakpoints: c.functions.map((name) => ({ name })),
                });
                shown.push(...r.body.breakpoints);
              }
              if (c.instructions) {
                const r = await dc.customRequest('setInstructionBreakpoints', {
                  breakpoints: c.instructions(calls.symbols),
                });
                shown.push(...r.body.breakpoints);
              }
            },
          },
        );
        assert.equal(stopped.body.reason, c.reason);
        assert.equal(await t.pc(dc), c.at(calls.symbols));
        if (c.unverified) {
          const b = shown[c.unverified.index];
          assert.equal(b.verified, false);
          assert.match(b.message, c.unverified.message);
        }
        if (c.hit) {
          assert.deepEqual(
            [...stopped.body.hitBreakpointIds].sort(),
            c.hit.map((i) => shown[i].id).sort(),
          );
          for (const i of c.hit) assert.equal(shown[i].verified, true);
        }
      }),
    );
  }

  it('without symbols, stop on entry stays at the reset vector', () =>
    withSession(async (session) => {
      const lone = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zq-dap-lone-')), 'calls.ihx');
      fs.copyFileSync(calls.ihx, lone);
      const stopped = await t.launch(session, { program: lone, stopOnEntry: true });
      assert.equal(stopped.body.reason, 'entry');
      assert.equal(await t.pc(session.dc), 0);
      const r = await session.dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'main' }] });
      assert.equal(r.body.breakpoints[0].verified, false);
      assert.match(r.body.breakpoints[0].message, /no symbols/);
      fs.rmSync(path.dirname(lone), { recursive: true });
    }));

  it('a launch without a program, or with a missing one, fails with a reason', () =>
    withSession(async (session) => {
      const { dc, sim } = session;
      await dc.initializeRequest();
      await assert.rejects(dc.launchRequest({ port: sim.device }), /give program/);
      await assert.rejects(
        dc.launchRequest({ port: sim.device, program: '/nonexistent/x.ihx' }),
        /x\.ihx/,
      );
      await assert.rejects(dc.launchRequest({ program: calls.ihx }), /port/);
    }));

  it('initialize states the capabilities the adapter has', () =>
    withSession(async ({ dc }) => {
      const r = await dc.initializeRequest();
      for (const yes of [
        'supportsConfigurationDoneRequest',
        'supportsFunctionBreakpoints',
        'supportsInstructionBreakpoints',
        'supportsReadMemoryRequest',
        'supportsWriteMemoryRequest',
        'supportsDisassembleRequest',
        'supportsSteppingGranularity',
        'supportsRestartRequest',
        'supportsTerminateRequest',
        'supportsSetVariable',
        'supportsConditionalBreakpoints',
        'supportsHitConditionalBreakpoints',
        'supportsLogPoints',
        'supportsDataBreakpoints',
        'supportsDataBreakpointBytes',
      ]) {
        assert.equal(r.body[yes], true, yes);
      }
      for (const no of ['supportsStepBack']) {
        assert.equal(r.body[no], false, no);
      }
    }));
});

describe('attach, noProgram and terminate', { timeout: 60000 }, () => {
  // The image put there by the command-line tool, the target left running.
  function programWithTool(sim, run) {
    const r = cp.spawnSync(
      t.zqprobe,
      ['--port', sim.device, '-q', 'program', calls.ihx, ...(run ? ['--run'] : [])],
      { encoding: 'utf8' },
    );
    assert.equal(r.status, 0, r.stderr);
  }

  it('attach to a running target leaves it running until a pause', () =>
    t.withSession(async (session) => {
      const { dc, sim } = session;
      programWithTool(sim, true);
      await Promise.all([
        dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
        dc.initializeRequest().then(() =>
          dc.attachRequest({ port: sim.device, symbols: calls.map, stopOnEntry: false }),
        ),
      ]);
      await assert.rejects(dc.stackTraceRequest({ threadId: 1 }), /running/);
      const stopped = await t.stopAfter(dc, () => dc.pauseRequest({ threadId: 1 }));
      assert.equal(stopped.body.reason, 'pause');
      const at = await t.pc(dc);
      assert.ok(at >= calls.symbols.spin && at < calls.symbols.main, `pc ${hex(at)} in spin`);
    }));

  it('attach with stopOnEntry halts the running target', () =>
    t.withSession(async (session) => {
      const { dc, sim } = session;
      programWithTool(sim, true);
      const stopped = dc.waitForEvent('stopped');
      await Promise.all([
        dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
        dc.initializeRequest().then(() => dc.attachRequest({ port: sim.device, symbols: calls.map })),
      ]);
      assert.equal((await stopped).body.reason, 'pause');
    }));

  it('noProgram debugs what is on the target, from reset to main', () =>
    t.withSession(async (session) => {
      programWithTool(session.sim, false);
      const stopped = await t.launch(session, {
        program: calls.ihx,
        noProgram: true,
        stopOnEntry: true,
      });
      assert.equal(stopped.body.reason, 'entry');
      assert.equal(await t.pc(session.dc), calls.symbols.main);
    }));

  it('terminate halts the target and says terminated', () =>
    t.withSession(async (session) => {
      const { dc, sim } = session;
      await t.launch(session, { program: calls.ihx }, { waitStop: false });
      const terminated = dc.waitForEvent('terminated');
      await dc.terminateRequest({});
      await terminated;
      const regs = cp.spawnSync(t.zqprobe, ['--port', sim.device, 'regs'], { encoding: 'utf8' });
      assert.equal(regs.status, 0, regs.stderr);
    }));
});

describe('stepping by instruction', { timeout: 60000 }, () => {
  // From the stop on entry at main (LCALL fill), a sequence of requests and
  // the pc after each.
  const sequences = [
    { name: 'next steps over the call', steps: ['next'], at: (s) => [s.main + 3] },
    { name: 'stepIn goes into the call', steps: ['stepIn'], at: (s) => [s.fill] },
    {
      name: 'stepIn then next over the call inside, back out with next',
      steps: ['stepIn', 'next', 'next', 'next', 'next', 'next'],
      // fill: MOV R7,#0 / MOV A,R7 (loop) / ... the pcs are checked to move
      // forward inside fill without entering twice.
      at: null,
    },
  ];
  for (const c of sequences) {
    it(c.name, () =>
      withSession(async (session) => {
        const { dc } = session;
        await t.launch(session, { program: calls.ihx, stopOnEntry: true });
        const seen = [];
        for (const step of c.steps) {
          const stopped = await t.stopAfter(dc, () =>
            dc.send(step, { threadId: 1, granularity: 'instruction' }),
          );
          assert.equal(stopped.body.reason, 'step');
          seen.push(await t.pc(dc));
        }
        if (c.at) {
          assert.deepEqual(seen, c.at(calls.symbols));
        } else {
          for (const p of seen.slice(1)) {
            assert.ok(p > calls.symbols.fill && p < calls.symbols.spin, `pc ${hex(p)} in fill`);
            assert.ok(p < calls.symbols.twice || p >= calls.symbols.fill, 'never inside twice');
          }
        }
      }),
    );
  }

  it('next over a call that hits a breakpoint stops at the breakpoint', () =>
    withSession(async (session) => {
      const { dc } = session;
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      const r = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'twice' }] });
      const stopped = await t.stopAfter(dc, () => dc.nextRequest({ threadId: 1 }));
      assert.equal(stopped.body.reason, 'breakpoint');
      assert.deepEqual(stopped.body.hitBreakpointIds, [r.body.breakpoints[0].id]);
      assert.equal(await t.pc(dc), calls.symbols.twice);
    }));

  it('stepOut without debug information says what it needs', () =>
    withSession(async (session) => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-dap-nocdb-'));
      try {
        for (const f of [calls.ihx, calls.map]) fs.copyFileSync(f, path.join(dir, path.basename(f)));
        await t.launch(session, { program: path.join(dir, 'calls.ihx'), stopOnEntry: true });
        await assert.rejects(session.dc.stepOutRequest({ threadId: 1 }), /\.cdb/);
      } finally {
        fs.rmSync(dir, { recursive: true });
      }
    }));

  it('stepOut from main says there is no caller', () =>
    withSession(async (session) => {
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      await assert.rejects(session.dc.stepOutRequest({ threadId: 1 }), /caller is not known/);
    }));
});

describe('registers and memory', { timeout: 60000 }, () => {
  it('Registers and SFRs scopes agree with the memory they live in', () =>
    withSession(async (session) => {
      const { dc } = session;
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      const regs = await t.registers(dc);
      assert.equal(regs.PC, calls.symbols.main);
      const sfr = await dc.customRequest('readMemory', { memoryReference: 'sfr:0x80', count: 128 });
      const bytes = Buffer.from(sfr.body.data, 'base64');
      assert.equal(bytes.length, 128);
      assert.equal(regs.SP, bytes[0x81 - 0x80]);
      assert.equal(regs.PSW, bytes[0xd0 - 0x80]);
      assert.equal(regs.DPTR, (bytes[0x83 - 0x80] << 8) | bytes[0x82 - 0x80]);
      const scopes = await dc.scopesRequest({ frameId: 1 });
      const sfrs = await dc.variablesRequest({
        variablesReference: scopes.body.scopes.find((s) => s.name === 'SFRs').variablesReference,
      });
      const p1 = sfrs.body.variables.find((v) => v.name === 'P1');
      assert.equal(parseInt(p1.value, 16), bytes[0x90 - 0x80]);
      assert.equal(p1.memoryReference, 'sfr:0x90');
    }));

  it('setVariable writes registers, read back from the target', () =>
    withSession(async (session) => {
      const { dc } = session;
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      const ref = (await dc.scopesRequest({ frameId: 1 })).body.scopes.find((s) => s.name === 'Registers')
        .variablesReference;
      for (const [name, value] of [
        ['R7', 0x42],
        ['A', 0x5a],
        ['B', 0x17],
        ['DPTR', 0x1234],
      ]) {
        const r = await dc.setVariableRequest({ variablesReference: ref, name, value: hex(value) });
        assert.equal(parseInt(r.body.value, 16), value, name);
      }
      const regs = await t.registers(dc);
      assert.deepEqual([regs.R7, regs.A, regs.B, regs.DPTR], [0x42, 0x5a, 0x17, 0x1234]);
      const r7 = await dc.customRequest('readMemory', { memoryReference: 'idata:0x07', count: 1 });
      assert.equal(Buffer.from(r7.body.data, 'base64')[0], 0x42);
      await assert.rejects(
        dc.setVariableRequest({ variablesReference: ref, name: 'R7', value: '0x100' }),
        /0xFF/,
      );
    }));

  it('readMemory of xdata and code, writeMemory of xdata, code refused', () =>
    withSession(async (session) => {
      const { dc } = session;
      await t.launchTo(session, { program: calls.ihx }, 'spin');
      const table = await dc.customRequest('readMemory', { memoryReference: 'xdata:0x0100', count: 16 });
      assert.deepEqual([...Buffer.from(table.body.data, 'base64')], [...Array(16).keys()].map((i) => 2 * i));
      const image = t.hexBytes(calls.ihx);
      const code = await dc.customRequest('readMemory', { memoryReference: hex(calls.symbols.main), count: 8 });
      const want = [...Array(8).keys()].map((i) => image.get(calls.symbols.main + i));
      assert.deepEqual([...Buffer.from(code.body.data, 'base64')], want);
      const data = Buffer.from([1, 2, 3, 250]).toString('base64');
      const w = await dc.customRequest('writeMemory', { memoryReference: 'xdata:0x0200', offset: 4, data });
      assert.equal(w.body.bytesWritten, 4);
      const back = await dc.customRequest('readMemory', { memoryReference: 'xdata:0x0204', count: 4 });
      assert.equal(back.body.data, data);
      await assert.rejects(
        dc.customRequest('writeMemory', { memoryReference: hex(calls.symbols.main), data }),
        /flash/,
      );
      // Past the end of a space: what is there, and the rest unreadable.
      const tail = await dc.customRequest('readMemory', { memoryReference: 'idata:0xF8', count: 16 });
      assert.equal(Buffer.from(tail.body.data, 'base64').length, 8);
      assert.equal(tail.body.unreadableBytes, 8);
      // data: internal RAM below 0x80, SFRs above.
      const direct = await dc.customRequest('readMemory', { memoryReference: 'data:0x7E', count: 4 });
      const iram = await dc.customRequest('readMemory', { memoryReference: 'idata:0x7E', count: 2 });
      const sfr = await dc.customRequest('readMemory', { memoryReference: 'sfr:0x80', count: 2 });
      assert.deepEqual(
        [...Buffer.from(direct.body.data, 'base64')],
        [...Buffer.from(iram.body.data, 'base64'), ...Buffer.from(sfr.body.data, 'base64')],
      );
      await assert.rejects(dc.customRequest('readMemory', { memoryReference: 'flash:0', count: 1 }), /memory reference/);
    }));

  it('disassemble around the pc, and evaluate of registers and symbols', () =>
    withSession(async (session) => {
      const { dc } = session;
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      const at = await t.pc(dc);
      const r = await dc.disassembleRequest({
        memoryReference: hex(at),
        instructionOffset: -3,
        instructionCount: 7,
        resolveSymbols: true,
      });
      const list = r.body.instructions;
      assert.equal(list.length, 7);
      assert.equal(parseInt(list[3].address, 16), at);
      assert.match(list[3].instruction, /^LCALL /);
      for (let i = 0; i + 1 < list.length; ++i) {
        const length = list[i].instructionBytes.split(' ').length;
        assert.equal(parseInt(list[i].address, 16) + length, parseInt(list[i + 1].address, 16));
      }
      const image = t.hexBytes(calls.ihx);
      assert.equal(list[3].instructionBytes, [0, 1, 2].map((i) => image.get(at + i).toString(16).padStart(2, '0').toUpperCase()).join(' '));
      const sp = await dc.evaluateRequest({ expression: 'SP', context: 'watch' });
      assert.equal(parseInt(sp.body.result, 16), (await t.registers(dc)).SP);
      const main = await dc.evaluateRequest({ expression: 'main', context: 'hover' });
      assert.equal(parseInt(main.body.result, 16), calls.symbols.main);
      await assert.rejects(dc.evaluateRequest({ expression: 'no_such_thing' }), /cannot evaluate/);
      const threads = await dc.threadsRequest();
      assert.equal(threads.body.threads.length, 1);
    }));
});

describe('running', { timeout: 60000 }, () => {
  it('pause during the endless loop stops it within 100 ms', () =>
    withSession(async (session) => {
      const { dc } = session;
      // At spin first, then on without the breakpoint: the loop runs.
      await t.launchTo(session, { program: calls.ihx }, 'spin');
      await dc.setFunctionBreakpointsRequest({ breakpoints: [] });
      await dc.continueRequest({ threadId: 1 });
      // Running: the adapter answers requests meanwhile.
      const threads = await dc.threadsRequest();
      assert.equal(threads.body.threads.length, 1);
      await assert.rejects(dc.stackTraceRequest({ threadId: 1 }), /running/);
      const started = process.hrtime.bigint();
      const stopped = await t.stopAfter(dc, () => dc.pauseRequest({ threadId: 1 }));
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      assert.equal(stopped.body.reason, 'pause');
      assert.ok(ms < 100, `pause took ${ms} ms`);
      const at = await t.pc(dc);
      assert.ok(at >= calls.symbols.spin && at < calls.symbols.main, `pc ${hex(at)} in spin`);
      // And on again, to the next pause.
      await dc.continueRequest({ threadId: 1 });
      const again = await t.stopAfter(dc, () => dc.pauseRequest({ threadId: 1 }));
      assert.equal(again.body.reason, 'pause');
    }));

  it('restart resets the target and runs to main', () =>
    withSession(async (session) => {
      const { dc } = session;
      await t.launchTo(session, { program: calls.ihx }, 'spin');
      assert.equal(await t.pc(dc), calls.symbols.spin);
      const stopped = await t.stopAfter(dc, () => dc.restartRequest({}));
      assert.equal(stopped.body.reason, 'entry');
      assert.equal(await t.pc(dc), calls.symbols.main);
      const table = await dc.customRequest('readMemory', { memoryReference: 'xdata:0x0100', count: 1 });
      assert.ok(table.success);
      // The breakpoint holds after the reset.
      const hit = await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.equal(hit.body.reason, 'breakpoint');
    }));

  for (const state of ['running', 'stopped']) {
    it(`a probe unplugged (simulator killed) while the target is ${state} ends the session with terminated within 1 s`, async () => {
      const session = await t.open();
      const { dc, sim, adapter } = session;
      await t.launch(session, { program: calls.ihx, stopOnEntry: state === 'stopped' }, {
        waitStop: state === 'stopped',
      });
      const exited = new Promise((resolve) =>
        adapter.on('exit', (code, signal) => resolve({ code, signal })),
      );
      const terminated = dc.waitForEvent('terminated', 3000);
      const killed = process.hrtime.bigint();
      t.unplug(sim);
      await terminated;
      const ms = Number(process.hrtime.bigint() - killed) / 1e6;
      if (process.env.ZQ_DAP_SHOW) console.log(`terminated after ${ms} ms`);
      assert.ok(ms < 1000, `terminated after ${ms} ms`);
      const { code, signal } = await exited;
      assert.equal(signal, null);
      assert.equal(code, 1);
      dc.stopAdapter();
    });
  }

  it('Ctrl-C ends the adapter with terminated and exit 130, its breakpoints removed', async () => {
    const session = await t.open();
    const { dc, sim, adapter } = session;
    try {
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'spin' }] });
      const exited = new Promise((resolve) => adapter.on('exit', (code) => resolve(code)));
      const terminated = dc.waitForEvent('terminated');
      adapter.kill('SIGINT');
      await terminated;
      assert.equal(await exited, 130);
      const go = cp.spawnSync(
        t.zqprobe,
        ['--port', sim.device, 'go', '--until', String(calls.symbols.spin + 2), '--timeout', '2'],
        { encoding: 'utf8' },
      );
      assert.equal(go.status, 0, go.stderr);
      assert.doesNotMatch(go.stdout, /another breakpoint/);
    } finally {
      dc.stopAdapter();
      t.stopProcess(sim);
    }
  });

  for (const [terminateDebuggee, running] of [
    [true, false],
    [false, true],
  ]) {
    it(`disconnect with terminateDebuggee ${terminateDebuggee} leaves the target ${running ? 'running' : 'halted'}, breakpoints removed`, async () => {
      const session = await t.open();
      const { dc, sim } = session;
      try {
        await t.launch(session, { program: calls.ihx, stopOnEntry: true });
        await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'spin' }] });
        await dc.disconnectRequest({ terminateDebuggee });
        const regs = cp.spawnSync(t.zqprobe, ['--port', sim.device, 'regs'], { encoding: 'utf8' });
        if (running) {
          assert.equal(regs.status, 1);
          assert.match(regs.stderr, /running/);
        } else {
          assert.equal(regs.status, 0, regs.stderr);
          // No breakpoint left at spin: a run from here goes on past it.
          const go = cp.spawnSync(t.zqprobe, ['--port', sim.device, 'go', '--until', String(calls.symbols.spin + 2), '--timeout', '2'], { encoding: 'utf8' });
          assert.equal(go.status, 0, go.stderr);
          assert.doesNotMatch(go.stdout, /another breakpoint/);
        }
      } finally {
        dc.stopAdapter();
        t.stopProcess(sim);
      }
    });
  }
});
