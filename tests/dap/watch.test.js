// Data breakpoints: dataBreakpointInfo for a variable of a scope, for an
// expression and for an address with its byte count; setDataBreakpoints
// with conditions and hit counts; the stops say "data breakpoint" with
// the old and the new value. A watch the tool set on the port keeps its
// slot beside the session's, and the session's go with it.
'use strict';
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const t = require('./support');

const calls = t.fixture('calls');

function tool(sim, args) {
  return new Promise((resolve) => {
    cp.execFile(t.zqprobe, ['--port', sim.device, ...args], { env: t.adapterEnv() }, (error, stdout, stderr) =>
      resolve({ status: error ? error.code : 0, stdout, stderr }),
    );
  });
}

async function info(dc, args) {
  return (await dc.customRequest('dataBreakpointInfo', args)).body;
}

async function globalsReference(dc) {
  const scopes = await dc.scopesRequest({ frameId: 1 });
  return scopes.body.scopes.find((s) => s.name === 'Globals').variablesReference;
}

describe('data breakpoints', { timeout: 60000 }, () => {
  it('describes what each request names, or why it cannot be watched', () =>
    t.withSession(async (session) => {
      const { dc } = session;
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      const scoped = await info(dc, { variablesReference: await globalsReference(dc), name: 'counter' });
      assert.match(scoped.dataId, /^idata:0x[0-9A-F]{4}:1:counter$/);
      assert.deepEqual(scoped.accessTypes, ['read', 'write', 'readWrite']);
      assert.match(scoped.description, /^watchpoint counter \(idata 0x[0-9A-F]{2}, 1 byte, write\)$/);
      const expression = await info(dc, { name: 'table[3]' });
      assert.equal(expression.dataId, 'xdata:0x0103:1:table[3]');
      const address = await info(dc, { name: 'xdata:0x0100', asAddress: true, bytes: 4 });
      assert.equal(address.dataId, 'xdata:0x0100:4');
      // What cannot be watched: no data id, and why.
      for (const [args, why] of [
        [{ name: 'code:0x0000', asAddress: true }, /code memory does not change/],
        [{ name: 'xdata:0xFFFF', asAddress: true, bytes: 2 }, /outside xdata/],
        [{ name: 'nosuch' }, /no symbol nosuch/],
      ]) {
        const r = await dc.customRequest('dataBreakpointInfo', args);
        assert.equal(r.body.dataId, null, JSON.stringify(args));
        assert.match(r.body.description, why);
      }
      // A data id it never gave, or an access type DAP does not name: unverified, with why.
      const set = await dc.customRequest('setDataBreakpoints', {
        breakpoints: [{ dataId: 'nonsense' }, { dataId: scoped.dataId, accessType: 'sideways' }],
      });
      assert.deepEqual(set.body.breakpoints.map((b) => b.verified), [false, false]);
      assert.match(set.body.breakpoints[0].message, /dataId nonsense is none this adapter gave/);
      assert.match(set.body.breakpoints[1].message, /accessType sideways: read, write or readWrite/);
    }));

  it('stops after the write with old -> new, and passes where its condition is false', () =>
    t.withSession(async (session) => {
      const { dc } = session;
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      const counter = await info(dc, { name: 'counter' });
      const set = await dc.customRequest('setDataBreakpoints', {
        breakpoints: [{ dataId: counter.dataId, accessType: 'write', condition: 'counter == 3' }],
      });
      const id = set.body.breakpoints[0].id;
      assert.equal(set.body.breakpoints[0].verified, true);
      const stopped = await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.equal(stopped.body.reason, 'data breakpoint');
      assert.deepEqual(stopped.body.hitBreakpointIds, [id]);
      assert.match(stopped.body.description, new RegExp(`^data breakpoint ${id}: counter 2 '\\\\x02' -> 3 '\\\\x03' at calls\\.c:22$`));
      const value = await dc.evaluateRequest({ expression: 'counter', frameId: 1 });
      assert.match(value.body.result, /^3\b/);
      // Replaced: a hit count instead (the 2nd write from here on).
      const again = await dc.customRequest('setDataBreakpoints', {
        breakpoints: [{ dataId: counter.dataId, hitCondition: '2' }],
      });
      const next = await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.deepEqual(next.body.hitBreakpointIds, [again.body.breakpoints[0].id]);
      assert.match(next.body.description, /counter 4 '\\x04' -> 5 '\\x05'/);
      // None: the program runs on.
      await dc.customRequest('setDataBreakpoints', { breakpoints: [] });
    }));

  it('keeps the tool\'s watch and slot beside its own, and removes only its own', () =>
    t.withSession(async (session) => {
      const { dc, sim } = session;
      const set = await tool(sim, ['watch', 'xdata:0x0105']);
      assert.equal(set.status, 0, set.stderr);
      const output = [];
      dc.on('output', (e) => output.push(e.body.output));
      await t.launch(session, { program: calls.ihx, stopOnEntry: true });
      assert.ok(
        output.some((text) => /stay set:\n {2}slot 0 watchpoint xdata:0x0105 \(xdata 0x0105, 1 byte, write\)/.test(text)),
        output.join(''),
      );
      const counter = await info(dc, { name: 'counter' });
      const mine = await dc.customRequest('setDataBreakpoints', { breakpoints: [{ dataId: counter.dataId }] });
      const id = mine.body.breakpoints[0].id;
      // fill writes table[5] (the tool's) before spin counts (the session's).
      const first = await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.equal(first.body.reason, 'data breakpoint');
      assert.equal(first.body.hitBreakpointIds, undefined);
      assert.match(first.body.description, /^watchpoint 1 \(the tool's\): xdata:0x0105 0x00 -> 0x0A at calls\.c:\d+$/);
      const second = await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      assert.deepEqual(second.body.hitBreakpointIds, [id]);
      const terminated = dc.waitForEvent('terminated');
      await dc.terminateRequest({});
      await terminated;
      const list = await tool(sim, ['--json', 'break', 'list']);
      const breakpoints = JSON.parse(list.stdout).breakpoints;
      assert.equal(breakpoints.length, 1, list.stdout);
      assert.equal(breakpoints[0].slot, 0);
      assert.equal(breakpoints[0].watch, true);
      assert.equal(breakpoints[0].debug_adapter, false);
      await tool(sim, ['break', 'clear']);
    }));
});
