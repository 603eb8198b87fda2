// What the adapter's tests share: the SDCC-built fixtures, a simulated probe
// (zqsim on a pseudo-terminal) and Microsoft's DAP test client driving
// `zqprobe dap` on standard input and output.
'use strict';
const { DebugClient } = require('@vscode/debugadapter-testsupport');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../..');
const build = path.resolve(process.env.ZQ_BUILD_DIR || path.join(root, 'build/release'));
const zqprobe = path.join(build, 'cli/zqprobe');
const zqsim = path.join(build, 'sim/zqsim');

let fixtureDir;
process.on('exit', () => {
  if (fixtureDir) fs.rmSync(fixtureDir, { recursive: true, force: true });
});

// The fixture programs (fixtures/NAME.c, or NAME.c in dir), compiled by
// SDCC with --debug once per test file: NAME.ihx, its linker map NAME.map
// and its NAME.cdb.
function fixture(name, dir = path.join(__dirname, 'fixtures')) {
  if (!fixtureDir) fixtureDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-dap-'));
  const source = path.join(dir, `${name}.c`);
  const ihx = path.join(fixtureDir, `${name}.ihx`);
  if (!fs.existsSync(ihx)) {
    cp.execFileSync('sdcc', ['-mmcs51', '--debug', '-o', ihx, source], { cwd: fixtureDir });
  }
  const map = path.join(fixtureDir, `${name}.map`);
  return { ihx, map, cdb: path.join(fixtureDir, `${name}.cdb`), source, symbols: mapSymbols(map) };
}

// The code symbols of an SDCC map by their C names: { main: 0x97, ... }.
function mapSymbols(map) {
  const symbols = {};
  for (const line of fs.readFileSync(map, 'latin1').split('\n')) {
    const m = /^C:\s+([0-9A-F]{8})\s+_(\w+)\s/.exec(line);
    if (m) symbols[m[2]] = parseInt(m[1], 16);
  }
  return symbols;
}

// The bytes an Intel HEX file holds: a Map from address to byte.
function hexBytes(file) {
  const bytes = new Map();
  for (const line of fs.readFileSync(file, 'latin1').split(/\r?\n/)) {
    if (!line.startsWith(':')) continue;
    const record = Buffer.from(line.slice(1), 'hex');
    if (record[3] !== 0) continue;
    const at = record.readUInt16BE(1);
    for (let i = 0; i < record[0]; ++i) bytes.set(at + i, record[4 + i]);
  }
  return bytes;
}

// A simulated probe; `device` is a symbolic link to its pseudo-terminal
// (made and removed by zqsim), which names this simulator only: the
// terminal's own number may pass to another program's terminal as soon as
// this one is gone.
let links = 0;
function startSimulator(extra = []) {
  const link = path.join(os.tmpdir(), `zq-dap-${process.pid}-${links++}`);
  return new Promise((resolve, reject) => {
    const proc = cp.spawn(zqsim, ['--link', link, ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.on('error', reject);
    proc.stdout.on('data', (data) => {
      out += data;
      if (out.includes('\n') && !proc.device) {
        proc.pty = out.slice(0, out.indexOf('\n')).trim();
        proc.device = link;
        const waitForLink = () => (fs.existsSync(link) ? resolve(proc) : setTimeout(waitForLink, 5));
        waitForLink();
      }
    });
    proc.on('exit', (code) => {
      if (!proc.device) reject(new Error(`zqsim exited with ${code} before it served`));
    });
  });
}

// The probe goes away as an unplugged one does: its device first.
function unplug(sim) {
  fs.rmSync(sim.device, { force: true });
  sim.kill('SIGKILL');
}

function stopProcess(proc) {
  if (proc && proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
}

// The environment of an adapter: no port or symbols from the caller's.
function adapterEnv() {
  const env = { ...process.env };
  delete env.ZQPROBE_PORT;
  delete env.ZQPROBE_SYMBOLS;
  return env;
}

// A simulator, an adapter on standard input and output and the test client.
async function open() {
  const sim = await startSimulator();
  const dc = new DebugClient(zqprobe, 'dap', 'zqprobe', { env: adapterEnv() });
  dc.defaultTimeout = 10000;
  await dc.start();
  const session = {
    sim,
    dc,
    adapter: dc._adapterProcess,
    async close() {
      await dc.stop();
      stopProcess(sim);
    },
  };
  return session;
}

// initialize, launch and the configuration (with `configure` between the
// initialized event and configurationDone); the first stop's event when
// `waitStop`.
async function launch(session, args, { configure = async () => {}, waitStop = true } = {}) {
  const { dc, sim } = session;
  const stopped = waitStop ? dc.waitForEvent('stopped') : null;
  await Promise.all([
    dc.waitForEvent('initialized').then(configure).then(() => dc.configurationDoneRequest()),
    dc.launch({ port: sim.device, ...args }),
  ]);
  return stopped ? await stopped : null;
}

// The program counter of the one frame.
async function pc(dc) {
  const trace = await dc.stackTraceRequest({ threadId: 1 });
  return parseInt(trace.body.stackFrames[0].instructionPointerReference, 16);
}

// Runs `body` with a fresh session, closed however it ends.
async function withSession(body) {
  const session = await open();
  try {
    return await body(session);
  } finally {
    await session.close();
  }
}

// Launched and run to a breakpoint on the function `name`.
function launchTo(session, args, name) {
  return launch(session, args, {
    configure: () => session.dc.setFunctionBreakpointsRequest({ breakpoints: [{ name }] }),
  });
}

// Sends `request` and waits for the stop that follows it.
async function stopAfter(dc, request) {
  const stopped = dc.waitForEvent('stopped');
  await request();
  return stopped;
}

async function registers(dc) {
  const scopes = await dc.scopesRequest({ frameId: 1 });
  const scope = scopes.body.scopes.find((s) => s.name === 'Registers');
  const vars = await dc.variablesRequest({ variablesReference: scope.variablesReference });
  return Object.fromEntries(vars.body.variables.map((v) => [v.name, parseInt(v.value, 16)]));
}

// What ucsim's s51 holds when the program stops at `address`: internal RAM,
// the SFRs and external RAM 0x0000-0x00FF (all RAM cleared first, as the
// simulated probe has it).
function s51At(ihx, address) {
  const commands = [
    'fill iram 0x0 0xff 0x0',
    'fill xram 0x0 0xffff 0x0',
    `file "${ihx}"`,
    `break 0x${address.toString(16)}`,
    'run',
    'dump /h iram 0x0 0xff 16',
    'dump /h sfr 0x80 0xff 16',
    'dump /h xram 0x0 0xff 16',
    'quit',
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zq-dap-s51-'));
  const file = path.join(dir, 'commands');
  fs.writeFileSync(file, commands.join('\n') + '\n');
  const out = cp.execFileSync('s51', ['-t', '8052', '-b', '-q', '-C', file], {
    encoding: 'latin1',
    timeout: 20000,
  });
  fs.rmSync(dir, { recursive: true });
  const stop = new RegExp(`Stop at 0x0*${address.toString(16)}\\b`, 'i');
  assert.match(out, stop, 's51 stopped at the breakpoint');
  const section = (from, count, after) => {
    const bytes = Buffer.alloc(count);
    const start = out.indexOf(after);
    for (const l of out.slice(start).split('\n').slice(1)) {
      const m = /^0x([0-9a-f]+)((?: [0-9a-f]{2})+)/i.exec(l);
      if (!m) break;
      const at = parseInt(m[1], 16) - from;
      m[2].trim().split(' ').forEach((b, i) => {
        if (at + i >= 0 && at + i < count) bytes[at + i] = parseInt(b, 16);
      });
    }
    return bytes;
  };
  return {
    iram: section(0, 256, 'dump /h iram'),
    sfr: section(0x80, 128, 'dump /h sfr'),
    xram: section(0, 256, 'dump /h xram'),
  };
}

function fail(message) {
  assert.fail(message);
}

module.exports = {
  zqprobe,
  zqsim,
  fixture,
  hexBytes,
  startSimulator,
  unplug,
  stopProcess,
  adapterEnv,
  open,
  withSession,
  launch,
  launchTo,
  pc,
  stopAfter,
  registers,
  s51At,
  fail,
};
