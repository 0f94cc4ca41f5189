// Test helper for Node tests: a loopback port that was free a moment ago, for a server
// program started with --port.
//   const port = await freePort();
import { createServer } from 'node:net';

export async function freePort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}
