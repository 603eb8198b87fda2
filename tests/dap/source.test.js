// zqprobe dap at source level with the program's .cdb: line breakpoints,
// steps by line, the call stack in recursion, locals and globals with
// their members, setVariable and evaluate; the stack from inside an
// interrupt handler.
'use strict';
const { describe, it, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const t = require('./support');

let program;
let lines;
// The line that holds `/* marker */` in the fixture.
const line = (marker) => lines[marker];

before(() => {
  program = t.fixture('source');
  lines = {};
  fs.readFileSync(program.source, 'utf8')
    .split('\n')
    .forEach((text, i) => {
      const m = /\/\* ([\w-]+) \*\//.exec(text);
      if (m) lines[m[1]] = i + 1;
    });
});

const launchArgs = () => ({
  program: program.ihx,
  sourceDirs: [path.dirname(program.source)],
});

const { withSession } = t;

// Launched and stopped at a breakpoint on the line of `marker`.
async function stopAt(session, marker) {
  const { dc } = session;
  let set;
  const stopped = await t.launch(session, launchArgs(), {
    configure: async () => {
      set = await dc.setBreakpointsRequest({
        source: { path: program.source },
        breakpoints: [{ line: line(marker) }],
      });
    },
  });
  assert.equal(stopped.body.reason, 'breakpoint');
  assert.deepEqual(stopped.body.hitBreakpointIds, [set.body.breakpoints[0].id]);
  return stopped;
}

async function topLine(dc) {
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  return trace.body.stackFrames[0].line;
}

async function scope(dc, name, frameId = 1) {
  const scopes = await dc.scopesRequest({ frameId });
  const s = scopes.body.scopes.find((x) => x.name === name);
  const vars = await dc.variablesRequest({ variablesReference: s.variablesReference });
  return Object.fromEntries(vars.body.variables.map((v) => [v.name, v]));
}

describe('line breakpoints', { timeout: 60000 }, () => {
  it('the test client hits a breakpoint on a line, at its source and line', () =>
    withSession(({ dc, sim }) =>
      dc.hitBreakpoint(
        { ...launchArgs(), port: sim.device },
        { path: program.source, line: line('main-add') },
      ),
    ));

  const cases = [
    { name: 'a line with code', ask: () => line('main-table'), at: () => line('main-table') },
    {
      name: 'a blank line lands on the next line with code',
      ask: () => line('main-table') + 1,
      at: () => line('main-count2'),
    },
    { name: 'a line past the end is unverified', ask: () => 9999, message: /no code at or after line 9999/ },
  ];
  it('are answered verified at their real line, or unverified with the reason', () =>
    withSession(async (session) => {
      const { dc } = session;
      let answer;
      await t.launch(session, { ...launchArgs(), stopOnEntry: true }, {
        configure: async () => {
          answer = await dc.setBreakpointsRequest({
            source: { path: program.source },
            breakpoints: cases.map((c) => ({ line: c.ask() })),
          });
        },
      });
      cases.forEach((c, i) => {
        const b = answer.body.breakpoints[i];
        if (c.message) {
          assert.equal(b.verified, false, c.name);
          assert.match(b.message, c.message, c.name);
        } else {
          assert.equal(b.verified, true, c.name);
          assert.equal(b.line, c.at(), c.name);
        }
      });
      // The blank line's breakpoint stops on the line it landed on.
      await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.equal(await topLine(dc), line('main-table'));
      await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.equal(await topLine(dc), line('main-count2'));
    }));

  it('without debug information a line breakpoint says what it needs', () =>
    withSession(async (session) => {
      const { dc } = session;
      let answer;
      await t.launch(session, { program: program.ihx, symbols: program.map.replace(/source\.map$/, 'source.map'), stopOnEntry: true }, {
        configure: async () => {
          answer = await dc.setBreakpointsRequest({
            source: { path: '/elsewhere/other.c' },
            breakpoints: [{ line: 3 }],
          });
        },
      });
      assert.equal(answer.body.breakpoints[0].verified, false);
      assert.match(answer.body.breakpoints[0].message, /no code at or after line 3 of other\.c/);
    }));
});

describe('steps by line', { timeout: 60000 }, () => {
  // From a stop on the first marker, each request and the line after it.
  const sequences = [
    {
      name: 'next through main, over the calls',
      from: 'main-first',
      steps: [
        ['next', 'main-add'],
        ['next', 'main-table'],
        ['next', 'main-count2'],
        ['next', 'main-fact'],
        ['next', 'main-count3'],
        ['next', 'main-loop'],
      ],
    },
    {
      name: 'stepIn into add, next inside, stepOut back to main',
      from: 'main-add',
      steps: [
        ['stepIn', 'add-body'],
        ['next', 'add-return'],
        ['stepOut', 'main-add'],
        ['next', 'main-table'],
      ],
    },
    {
      name: 'stepIn into the recursion and out again',
      from: 'main-fact',
      steps: [
        ['stepIn', 'fact-test'],
        ['next', null],
        // r is not used after, so nothing of line main-fact follows the
        // call: the return lands on the next line's first instruction.
        ['stepOut', 'main-count3'],
      ],
    },
  ];
  for (const c of sequences) {
    it(c.name, () =>
      withSession(async (session) => {
        const { dc } = session;
        await stopAt(session, c.from);
        assert.equal(await topLine(dc), line(c.from));
        for (const [request, marker] of c.steps) {
          const stopped = await t.stopAfter(dc, () => dc.send(request, { threadId: 1 }));
          assert.equal(stopped.body.reason, 'step', `${request} to ${marker}`);
          if (marker) assert.equal(await topLine(dc), line(marker), `${request} to ${marker}`);
        }
      }),
    );
  }
});

describe('a call through a function pointer', { timeout: 60000 }, () => {
  // SDCC's local call to PUSH, PUSH, RET: stepIn follows it.
  it('stepIn enters the function the pointer names', () =>
    withSession(async (session) => {
      const { dc } = session;
      const calls = t.fixture('calls', path.join(__dirname, '../debug_programs'));
      const text = fs.readFileSync(calls.source, 'utf8').split('\n');
      const at = (marker) => text.findIndex((l) => l.includes(`/* @${marker} */`)) + 1;
      await t.launch(session, { program: calls.ihx, sourceDirs: [path.dirname(calls.source)] }, {
        configure: () =>
          dc.setBreakpointsRequest({
            source: { path: calls.source },
            breakpoints: [{ line: at('call_pointer') }],
          }),
      });
      const stopped = await t.stopAfter(dc, () => dc.stepInRequest({ threadId: 1 }));
      assert.equal(stopped.body.reason, 'step');
      const trace = await dc.stackTraceRequest({ threadId: 1 });
      assert.equal(trace.body.stackFrames[0].name, 'twice');
      assert.equal(trace.body.stackFrames[0].line, at('twice'));
    }));
});

describe('stack and variables', { timeout: 60000 }, () => {
  // Past the prologue, which moves the argument from DPL to its home.
  it('a function breakpoint, or one on the line of its opening, shows the arguments', () =>
    withSession(async (session) => {
      const { dc } = session;
      let byName;
      let byLine;
      const stopped = await t.launch(session, launchArgs(), {
        configure: async () => {
          byName = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'fact' }] });
          byLine = await dc.setBreakpointsRequest({
            source: { path: program.source },
            breakpoints: [{ line: line('fact-test') - 1 }],
          });
        },
      });
      assert.equal(stopped.body.reason, 'breakpoint');
      const [fn] = byName.body.breakpoints;
      const [ln] = byLine.body.breakpoints;
      assert.equal(ln.instructionReference, fn.instructionReference);
      assert.equal(ln.line, line('fact-test'));
      assert.deepEqual(stopped.body.hitBreakpointIds.sort(), [fn.id, ln.id].sort());
      assert.equal(parseInt((await scope(dc, 'Locals')).n.value, 10), 5);
      await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.equal(parseInt((await scope(dc, 'Locals')).n.value, 10), 4);
    }));

  it('the stack in recursion lists every level', () =>
    withSession(async (session) => {
      const { dc } = session;
      await stopAt(session, 'fact-base');
      const trace = await dc.stackTraceRequest({ threadId: 1 });
      const frames = trace.body.stackFrames;
      assert.deepEqual(
        frames.map((f) => f.name),
        ['fact', 'fact', 'fact', 'fact', 'fact', 'main'],
      );
      assert.equal(frames[0].line, line('fact-base'));
      for (const f of frames.slice(1, 5)) assert.equal(f.line, line('fact-base') + 1);
      assert.equal(frames[5].line, line('main-fact'));
      for (const f of frames) {
        assert.equal(f.source.path, program.source);
        assert.match(f.instructionPointerReference, /^0x[0-9A-F]{4}$/);
      }
      // Each level's n, from 1 outwards to 5.
      const ns = [];
      for (const f of frames.slice(0, 5)) ns.push(parseInt((await scope(dc, 'Locals', f.id)).n.value, 10));
      assert.deepEqual(ns, [1, 2, 3, 4, 5]);
    }));

  it('locals, globals with members and elements, the same references while stopped', () =>
    withSession(async (session) => {
      const { dc } = session;
      await stopAt(session, 'add-body');
      const locals = await scope(dc, 'Locals');
      assert.equal(locals.a.value, '10');
      assert.equal(locals.b.value, '5');
      assert.equal(locals.a.type, 'int');
      const globals = await scope(dc, 'Globals');
      const pt = globals.g_pt;
      assert.ok(pt.variablesReference > 0);
      const members = await dc.variablesRequest({ variablesReference: pt.variablesReference });
      assert.deepEqual(
        members.body.variables.map((v) => [v.name, v.value]),
        [
          ['x', '10'],
          ['y', '-1234'],
          ['tag', members.body.variables[2].value],
        ],
      );
      assert.match(members.body.variables[2].value, /^7\b/);
      const table = await dc.variablesRequest({ variablesReference: globals.g_table.variablesReference });
      assert.deepEqual(table.body.variables.map((v) => v.value), ['1', '2', '3', '4', '5']);
      // The values are the target's: g_pt.y's bytes where it lives.
      const y = members.body.variables[1];
      const bytes = await dc.customRequest('readMemory', { memoryReference: y.memoryReference, count: 2 });
      assert.equal(Buffer.from(bytes.body.data, 'base64').readInt16LE(0), -1234);
      const again = await scope(dc, 'Globals');
      assert.equal(again.g_pt.variablesReference, pt.variablesReference);
    }));

  it('variables and members hold what s51 holds at the same stop', () =>
    withSession(async (session) => {
      const { dc } = session;
      await stopAt(session, 'add-body');
      const reference = t.s51At(program.ihx, await t.pc(dc));
      // Every leaf under Locals and Globals that lives in memory: its value
      // from s51's bytes, by its type.
      const leaves = [];
      const walk = async (ref, depth) => {
        const vars = await dc.variablesRequest({ variablesReference: ref });
        for (const v of vars.body.variables) {
          if (v.variablesReference > 0 && depth < 3) await walk(v.variablesReference, depth + 1);
          else if (v.memoryReference && /^(unsigned )?(char|int|long)$/.test(v.type)) leaves.push(v);
        }
      };
      const scopes = await dc.scopesRequest({ frameId: 1 });
      for (const name of ['Locals', 'Globals']) {
        await walk(scopes.body.scopes.find((s) => s.name === name).variablesReference, 0);
      }
      const names = leaves.map((v) => v.evaluateName || v.name);
      for (const want of ['g_pt.x', 'g_pt.y', 'g_pt.tag', 'g_table[2]', 'g_count', 'b']) {
        assert.ok(names.includes(want), `${want} among ${names.join(' ')}`);
      }
      for (const v of leaves) {
        // Code (a bare address: the initialisers SDCC keeps there) is the
        // image's, not s51's state; the SFRs are compared as registers below.
        if (!v.memoryReference.includes(':')) continue;
        const [space, text] = v.memoryReference.split(':');
        const at = parseInt(text, 16);
        const memory =
          space === 'xdata' ? reference.xram : space === 'sfr' ? null : reference.iram;
        if (!memory || (space === 'xdata' && at > 0xff)) continue;
        const size = /long/.test(v.type) ? 4 : /int/.test(v.type) ? 2 : 1;
        const signed = !/unsigned/.test(v.type);
        const bytes = memory.subarray(at, at + size);
        const value = signed ? bytes.readIntLE(0, size) : bytes.readUIntLE(0, size);
        assert.equal(parseInt(v.value, 10), value, `${v.evaluateName || v.name} at ${v.memoryReference}`);
      }
      // And the registers.
      const regs = await t.registers(dc);
      assert.equal(regs.SP, reference.sfr[0x81 - 0x80]);
      assert.equal(regs.R6, reference.iram[6]);
      assert.equal(regs.R7, reference.iram[7]);
    }));

  it('setVariable then read back; evaluate for watch and hover', () =>
    withSession(async (session) => {
      const { dc } = session;
      await stopAt(session, 'add-body');
      const globals = await scope(dc, 'Globals');
      const set = await dc.setVariableRequest({
        variablesReference: globals.g_pt.variablesReference,
        name: 'y',
        value: '77',
      });
      assert.equal(set.body.value, '77');
      const y = await dc.evaluateRequest({ expression: 'g_pt.y', frameId: 1, context: 'watch' });
      assert.equal(y.body.result, '77');
      const members = await dc.variablesRequest({ variablesReference: globals.g_pt.variablesReference });
      assert.equal(members.body.variables[1].value, '77');
      const setLocal = await dc.setVariableRequest({
        variablesReference: (await dc.scopesRequest({ frameId: 1 })).body.scopes[0].variablesReference,
        name: 'b',
        value: '-3',
      });
      assert.equal(setLocal.body.value, '-3');
      const element = await dc.evaluateRequest({ expression: 'g_table[3]', frameId: 1, context: 'hover' });
      assert.equal(element.body.result, '4');
      const a = await dc.evaluateRequest({ expression: 'a', frameId: 1 });
      assert.equal(a.body.result, '10');
      await assert.rejects(dc.evaluateRequest({ expression: 'nosuch', frameId: 1 }), /nosuch/);
      // C expressions; an error names its column.
      const sum = await dc.evaluateRequest({ expression: 'a * 2 + (g_table[3] << 1)', frameId: 1 });
      assert.equal(sum.body.result, '28');
      assert.equal(sum.body.type, 'int');
      const size = await dc.evaluateRequest({ expression: 'sizeof g_table / sizeof g_table[0]', frameId: 1 });
      assert.equal(size.body.type, 'unsigned int');
      await assert.rejects(dc.evaluateRequest({ expression: 'a +* 2', frameId: 1 }), /error at column 4: 2 is no pointer/);
      // The b set is what add computes with: main stores a + b in g_table[2].
      await dc.setBreakpointsRequest({
        source: { path: program.source },
        breakpoints: [{ line: line('main-count2') }],
      });
      await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      const stored = await dc.evaluateRequest({ expression: 'g_table[2]', frameId: 1 });
      assert.equal(stored.body.result, '7');
    }));
});

describe('a stop inside an interrupt handler', { timeout: 60000 }, () => {
  it('the stack goes through the handler to the interrupted loop and out to main', () =>
    withSession(async (session) => {
      const { dc } = session;
      // The program of the CLI's tests, with its "/* @name */" markers.
      const irq = t.fixture('irq', path.join(__dirname, '..', 'debug_programs'));
      const at = {};
      fs.readFileSync(irq.source, 'utf8')
        .split('\n')
        .forEach((text, i) => {
          const m = /\/\* @(\w+) \*\//.exec(text);
          if (m) at[m[1]] = i + 1;
        });
      const stopped = await t.launch(
        session,
        { program: irq.ihx, sourceDirs: [path.dirname(irq.source)] },
        {
          configure: () =>
            dc.setBreakpointsRequest({
              source: { path: irq.source },
              breakpoints: [{ line: at.in_count }],
            }),
        },
      );
      assert.equal(stopped.body.reason, 'breakpoint');
      // Each tick comes in at another instruction of the loop, its first
      // among them: the interrupted frame's line is its pc's own.
      for (let tick = 0; tick < 4; ++tick) {
        if (tick > 0) await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
        const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        assert.deepEqual(
          frames.map((f) => `${f.name}:${f.line}`),
          [
            `count_tick:${at.in_count}`,
            `t0_isr:${at.isr_call}`,
            `spin <interrupted>:${at.spin}`,
            `run:${at.call_spin}`,
            `main:${at.call_run}`,
          ],
          `tick ${tick}`,
        );
      }
    }));
});

describe('a stop below the library', { timeout: 60000 }, () => {
  it('the stack goes through printf to main, its frames without records subtle', () =>
    withSession(async (session) => {
      const { dc } = session;
      const stacks = t.fixture('stacks', path.join(__dirname, '..', 'debug_programs'));
      const stopped = await t.launch(
        session,
        { program: stacks.ihx, sourceDirs: [path.dirname(stacks.source)] },
        {
          configure: () =>
            dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'putchar' }] }),
        },
      );
      assert.equal(stopped.body.reason, 'breakpoint');
      const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
      assert.deepEqual(
        frames.map((f) => `${f.name}:${f.presentationHint || 'normal'}`),
        [
          'putchar:normal',
          '??:subtle',
          '??:subtle',
          '_print_format:subtle',
          'printf:subtle',
          'main:normal',
        ],
      );
    }));
});

describe('a source edited after the build', { timeout: 60000 }, () => {
  it('is warned of once on the console, where its frames are shown', () =>
    withSession(async (session) => {
      const { dc } = session;
      const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'zq-dap-stale-'));
      try {
        const copy = path.join(dir, 'source.c');
        fs.copyFileSync(program.source, copy);
        const built = fs.statSync(program.cdb).mtimeMs / 1000;
        fs.utimesSync(copy, built + 10, built + 10);
        const output = [];
        dc.on('output', (e) => output.push(e.body.output));
        const stopped = await t.launch(
          session,
          { program: program.ihx, sourceDirs: [dir] },
          {
            configure: () =>
              dc.setBreakpointsRequest({ source: { path: copy }, breakpoints: [{ line: line('add-body') }] }),
          },
        );
        assert.equal(stopped.body.reason, 'breakpoint');
        for (let i = 0; i < 2; ++i) {
          const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
          assert.equal(frames[0].source.path, copy);
        }
        const warnings = output.filter((text) => /is newer than/.test(text));
        assert.deepEqual(warnings, [`warning: source.c is newer than ${program.cdb}; lines may not match\n`]);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    }));
});

describe('conditions, hit counts and log points', { timeout: 60000 }, () => {
  const cases = [
    { name: 'a condition', bp: { condition: 'n == 2' }, n: '2' },
    { name: 'a hit count stops at the Nth arrival', bp: { hitCondition: '3' }, n: '3' },
    { name: 'both: the count of arrivals where it held', bp: { condition: 'n < 5', hitCondition: '2' }, n: '3' },
  ];
  for (const c of cases) {
    it(`${c.name} chooses the stop`, () =>
      withSession(async (session) => {
        const { dc } = session;
        const stopped = await t.launch(session, launchArgs(), {
          configure: () =>
            dc.setBreakpointsRequest({
              source: { path: program.source },
              breakpoints: [{ line: line('fact-base') + 1, ...c.bp }],
            }),
        });
        assert.equal(stopped.body.reason, 'breakpoint', c.name);
        const n = await dc.evaluateRequest({ expression: 'n', frameId: 1 });
        assert.match(n.body.result, new RegExp(`^${c.n}\\b`), c.name);
      }));
  }

  // On the line of the recursive call: past the prologue, n is the call's.
  it('a log point sends its message with values and does not stop', () =>
    withSession(async (session) => {
      const { dc } = session;
      const output = [];
      dc.on('output', (e) => output.push(e.body.output));
      const stopped = await t.launch(session, launchArgs(), {
        configure: async () => {
          await dc.setBreakpointsRequest({
            source: { path: program.source },
            breakpoints: [
              { line: line('fact-base') + 1, logMessage: 'fact({n})' },
              { line: line('main-count3') },
            ],
          });
        },
      });
      assert.equal(stopped.body.reason, 'breakpoint');
      assert.equal(await topLine(dc), line('main-count3'));
      const logged = output.filter((text) => text.startsWith('fact('));
      assert.deepEqual(
        logged.map((s) => s.trim().replace(/ .*\)/, ')')),
        ['fact(5)', 'fact(4)', 'fact(3)', 'fact(2)'],
      );
    }));
});

describe('locals SDCC overlays', { timeout: 60000 }, () => {
  it('are in the Locals scope, typed from their declarations or shown as bytes', () =>
    withSession(async (session) => {
      const { dc } = session;
      const sensor = t.fixture('sensor', path.join(__dirname, '..', 'debug_programs'));
      const at = fs
        .readFileSync(sensor.source, 'utf8')
        .split('\n')
        .findIndex((text) => text.includes('/* @sum_done */'));
      const stopped = await t.launch(
        session,
        { program: sensor.ihx, sourceDirs: [path.dirname(sensor.source)] },
        {
          configure: () =>
            dc.setBreakpointsRequest({ source: { path: sensor.source }, breakpoints: [{ line: at + 1 }] }),
        },
      );
      assert.equal(stopped.body.reason, 'breakpoint');
      const locals = await scope(dc, 'Locals');
      assert.equal(locals.p.value, '0x0011');
      assert.equal(locals.p.type, 'int __xdata *');
      assert.equal(locals.acc.value, '92');
      assert.equal(locals.acc.type, 'long');
      assert.equal(locals.from.value, '0x0001');
      assert.equal(locals.tag.value, '0x6F 0x6B 0x10');
      assert.equal(locals.tag.type, 'type not in the debug information');
      const best = await dc.variablesRequest({ variablesReference: locals.best.variablesReference });
      assert.deepEqual(
        best.body.variables.map((v) => [v.name, v.value]),
        [
          ['value', '22'],
          ['flags', "7 '\\x07'"],
        ],
      );
      const evaluated = await dc.evaluateRequest({ expression: 'first', frameId: 1, context: 'watch' });
      assert.equal(evaluated.body.result, '1');
    }));
});
