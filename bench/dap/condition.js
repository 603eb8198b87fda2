// A breakpoint whose condition is false over zqprobe dap, as bench/condition
// measures it for the tool: bench/programs/condition.c with a conditional
// breakpoint (condition "i == 100000") on the line its loop runs 1000
// times and one after the loop, each run from a restart to the stop after
// the loop, less the same run without the conditional breakpoint. Prints
// one JSON object: the median cost of an arrival in milliseconds.
// Usage: node bench/dap/condition.js [RUNS]
'use strict';
const path = require('node:path');
const t = require(path.join(__dirname, '../../tests/dap/support'));
const fs = require('node:fs');

const arrivals = 1000;

async function main() {
  const runs = Number(process.argv[2] || 5);
  const program = t.fixture('condition', path.join(__dirname, '../programs'));
  const text = fs.readFileSync(program.source, 'utf8').split('\n');
  const at = (marker) => text.findIndex((l) => l.includes(`/* @${marker} */`)) + 1;
  const session = await t.open();
  const { dc } = session;
  const source = { path: program.source };
  try {
    await t.launch(
      session,
      { program: program.ihx, sourceDirs: [path.dirname(program.source)] },
      { configure: () => dc.setBreakpointsRequest({ source, breakpoints: [{ line: at('done') }] }) },
    );
    // From a restart to the stop after the loop, in milliseconds.
    const run = async () => {
      const stopped = dc.waitForEvent('stopped');
      await dc.restartRequest({});
      await stopped;
      const start = process.hrtime.bigint();
      const end = await t.stopAfter(dc, () => dc.continueRequest({ threadId: 1 }));
      if (end.body.reason !== 'breakpoint') throw new Error(`stopped by ${end.body.reason}`);
      return Number(process.hrtime.bigint() - start) / 1e6;
    };
    const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const plain = [];
    for (let i = 0; i < runs; ++i) plain.push(await run());
    await dc.setBreakpointsRequest({
      source,
      breakpoints: [{ line: at('hit'), condition: 'i == 100000' }, { line: at('done') }],
    });
    const passed = [];
    for (let i = 0; i < runs; ++i) passed.push(await run());
    const perArrival = (median(passed) - median(plain)) / arrivals;
    console.log(JSON.stringify({ arrivals, runs, ms_per_arrival: perArrival, bound_ms: 3 }));
  } finally {
    await session.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
