// The request round an editor makes at every stop of zqprobe dap
// (stackTrace, scopes, then variables of Locals, Globals and Registers),
// timed against zqsim at a breakpoint five calls deep in a recursion, each
// round at a fresh stop. Prints one JSON object: the median and the 90th
// percentile in milliseconds. Usage: node bench/dap/round.js [ROUNDS]
'use strict';
const path = require('node:path');
const t = require(path.join(__dirname, '../../tests/dap/support'));
const fs = require('node:fs');

async function main() {
  const rounds = Number(process.argv[2] || 50);
  const program = t.fixture('source');
  const text = fs.readFileSync(program.source, 'utf8').split('\n');
  const line = text.findIndex((l) => l.includes('/* fact-test */')) + 1;
  const session = await t.open();
  const { dc } = session;
  try {
    await t.launch(
      session,
      { program: program.ihx, sourceDirs: [path.dirname(program.source)] },
      {
        configure: () =>
          dc.setBreakpointsRequest({ source: { path: program.source }, breakpoints: [{ line }] }),
      },
    );
    const times = [];
    let frames = 0;
    for (let i = 0; i < rounds; ++i) {
      // A fresh stop: nothing of the last one's is cached.
      const stopped = dc.waitForEvent('stopped');
      await dc.restartRequest({});
      await stopped;
      await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      for (let depth = 0; depth < 4; ++depth) {
        await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      }
      const start = process.hrtime.bigint();
      const trace = await dc.stackTraceRequest({ threadId: 1, startFrame: 0, levels: 20 });
      const scopes = await dc.scopesRequest({ frameId: trace.body.stackFrames[0].id });
      for (const s of scopes.body.scopes.filter((x) => x.name !== 'SFRs')) {
        await dc.variablesRequest({ variablesReference: s.variablesReference });
      }
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
      frames = trace.body.stackFrames.length;
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    console.log(
      JSON.stringify({ rounds, frames, median_ms: at(0.5), p90_ms: at(0.9), bound_ms: 30 }),
    );
  } finally {
    await session.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
