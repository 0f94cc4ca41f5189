// Test helper for Node tests and benchmarks: the tavrin-anpr-server program on a free port
// in a temporary home, resolved once it prints "Server ready on"; what it prints is kept.
//   const server = await startServerProgram(process.env.TAVRIN_ANPR_SERVER);
//   await fetch(`${server.base}/api/health`);
//   const exitCode = await server.stop();   // SIGTERM, then the home is removed
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { freePort } from './free_port.mjs';

// `host` is the bind address (clients use 127.0.0.1 either way); `env` is added to this
// process's environment.
export async function startServerProgram(program, { host = '127.0.0.1', env = {} } = {}) {
  if (!program || !existsSync(program)) {
    throw new Error(`tavrin-anpr-server not found: set TAVRIN_ANPR_SERVER (now "${program ?? ''}")`);
  }
  const home = mkdtempSync(join(tmpdir(), 'tavrin-server-'));
  const port = await freePort();
  const child = spawn(program, ['--host', host, '--port', String(port)], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, TAVRIN_ANPR_HOME: home, ...env },
  });
  const output = { out: '', err: '' };
  child.stderr.on('data', (chunk) => { output.err += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) {
    output.out += `${line}\n`;
    if (line.includes('Server ready on')) break;
  }
  lines.on('line', (line) => { output.out += `${line}\n`; });  // keep reading what it prints
  if (!output.out.includes('Server ready on')) {
    rmSync(home, { recursive: true, force: true });
    throw new Error(`the server ended before it was ready: ${output.err}`);
  }
  return {
    base: `http://127.0.0.1:${port}`,
    home,
    output,
    stop: async () => {
      child.kill('SIGTERM');
      const code = await exited;
      rmSync(home, { recursive: true, force: true });
      return code;
    },
  };
}
