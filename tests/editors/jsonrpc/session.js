// A second, independent client session against quorvel-lsp through vscode-jsonrpc: every
// reply of a whole editing session is checked, and the raw bytes that the server writes are
// checked to be nothing but exact "Content-Length" frames. The client offers UTF-8 positions,
// so every position counts bytes: a document with characters outside ASCII is edited by
// ranges after them and formatted, and a range inside a character is refused. After shutdown
// a request is refused, and exit ends the server with status 0. A second session numbers its
// requests with strings. Every wait is bounded.
// Usage: node session.js QUORVEL_LSP QUORVEL   (exits 77 when vscode-jsonrpc is not installed)
'use strict';
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');

let rpc;
try {
  rpc = require('vscode-jsonrpc/node');
} catch (e) {
  console.log('vscode-jsonrpc is not installed (run scripts/install-deps.sh): skipped');
  process.exit(77);
}

const [serverPath, quorvelPath] = process.argv.slice(2);
const WAIT_MS = 15000;
const URI = 'file:///work/demo.qv';

function within(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer in time: ${what}`)), WAIT_MS);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Checks that `bytes` is a sequence of exact frames; returns the bodies.
function frames(bytes) {
  const bodies = [];
  let pos = 0;
  while (pos < bytes.length) {
    const headerEnd = bytes.indexOf('\r\n\r\n', pos);
    assert.ok(headerEnd > pos, `frame header at byte ${pos}`);
    const header = bytes.subarray(pos, headerEnd).toString('latin1');
    const match = /^Content-Length: (\d+)$/.exec(header);
    assert.ok(match, `only a length header, got ${JSON.stringify(header)}`);
    const start = headerEnd + 4;
    const length = Number(match[1]);
    assert.ok(start + length <= bytes.length, 'body complete');
    bodies.push(JSON.parse(bytes.subarray(start, start + length).toString('utf8')));
    pos = start + length;
  }
  return bodies;
}

async function main() {
  const child = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const raw = [];
  let stderr = '';
  child.stdout.on('data', (chunk) => raw.push(chunk));
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const problems = [];
  connection.onError(([error]) => {
    // Writing the exit notification into the closed pipe of a server that already ended: the
    // stream reports whichever error it met first.
    if (!/EPIPE|write after end|ERR_STREAM_DESTROYED/.test(String(error))) problems.push(String(error));
  });
  const published = [];
  let waiting = null;
  const logged = [];
  connection.onNotification('window/logMessage', (params) => {
    logged.push(params);
    if (waiting) waiting();
  });
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    published.push(params);
    if (waiting) waiting();
  });
  const nextDiagnostics = () => within(new Promise((resolve) => {
    const count = published.length;
    waiting = () => { if (published.length > count) { waiting = null; resolve(published[count]); } };
  }), 'publishDiagnostics');
  connection.listen();
  const request = (method, params) => within(connection.sendRequest(method, params), method);
  const at = (line, character) => ({ textDocument: { uri: URI }, position: { line, character } });

  const init = await request('initialize', {
    processId: process.pid, rootUri: 'file:///work',
    capabilities: { general: { positionEncodings: ['utf-16', 'utf-8'] } },
  });
  assert.deepEqual(init, {
    capabilities: {
      positionEncoding: 'utf-8',
      textDocumentSync: 1,
      completionProvider: { triggerCharacters: ['.', ':'] },
      hoverProvider: true,
      definitionProvider: true,
      referencesProvider: true,
      documentSymbolProvider: true,
      workspaceSymbolProvider: true,
      documentFormattingProvider: true,
    },
    serverInfo: { name: 'quorvel-lsp', version: '1.0.0' },
  });
  await connection.sendNotification('initialized', {});

  let diagnostics = nextDiagnostics();
  await connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri: URI, languageId: 'quorvel', version: 1, text: 'let a = 1\nlet b = a $ 2\n' } });
  assert.deepEqual(await diagnostics, {
    uri: URI,
    diagnostics: [{
      range: { start: { line: 1, character: 10 }, end: { line: 1, character: 11 } },
      severity: 1, code: 'QV1002', source: 'quorvel', message: "unexpected character '$'",
    }],
  });

  const text = 'let count=3\nfn add(a,b):\n  return a+b\nprint(add(count, 1))\n';
  diagnostics = nextDiagnostics();
  await connection.sendNotification('textDocument/didChange',
    { textDocument: { uri: URI, version: 2 }, contentChanges: [{ text }] });
  assert.deepEqual(await diagnostics, { uri: URI, diagnostics: [] });

  const fixed = await request('textDocument/completion',
    { textDocument: { uri: 'file:///work/unopened.qv' }, position: { line: 0, character: 0 } });
  assert.deepEqual(fixed.map((item) => item.label), [
      'let',    'fn',   'return',  'if',      'elif',      'else',     'while',
      'for',    'in',   'import',  'export',  'break',     'continue', 'true',
      'false',  'null', 'print',   'println', 'print_raw', 'typeof',   'clock',
      'assert', 'str',  'int',     'float',   'abs',       'sqrt',     'pow',
      'min',    'max',  'input',   'len',     'range',     'push',     'append',
      'insert', 'pop',  'remove',  'keys',    'values',    'entries',  'contains',
      'has',    'join', 'reverse', 'sort',    'map',       'filter',   'reduce'
  ]);
  const own = await request('textDocument/completion', at(3, 2));
  assert.equal(own.length, 51);
  assert.deepEqual(own.slice(49), [
      {
          label: 'count',
          kind: 6,
          detail: 'let count',
          documentation: {kind: 'markdown', value: 'Variable in document scope'},
          insertText: 'count'
      },
      {
          label: 'add',
          kind: 3,
          detail: 'fn add(a, b)',
          documentation: {kind: 'markdown', value: 'User-defined function in this document'},
          insertText: 'add'
      },
  ]);

  assert.deepEqual(await request('textDocument/hover', at(3, 7)), {
    contents: { kind: 'markdown', value: '```quorvel\nfn add(a, b)\n```\nUser function declared in `demo.qv`.' },
    range: { start: { line: 3, character: 6 }, end: { line: 3, character: 9 } },
  });
  const range = (l1, c1, l2, c2) => ({ start: { line: l1, character: c1 }, end: { line: l2, character: c2 } });
  assert.deepEqual(await request('textDocument/definition', at(3, 11)), { uri: URI, range: range(0, 0, 0, 5) });
  assert.deepEqual(await request('textDocument/references', { ...at(3, 11), context: { includeDeclaration: true } }),
    [{ uri: URI, range: range(0, 4, 0, 9) }, { uri: URI, range: range(3, 10, 3, 15) }]);
  assert.deepEqual(await request('textDocument/documentSymbol', { textDocument: { uri: URI } }), [
    { name: 'count', detail: 'let', kind: 13, range: range(0, 0, 0, 999), selectionRange: range(0, 0, 0, 5) },
    { name: 'add', detail: 'fn (2 params)', kind: 12, range: range(1, 0, 2, 999), selectionRange: range(1, 0, 1, 3) },
  ]);
  assert.deepEqual(await request('workspace/symbol', { query: 'ADD' }),
    [{ name: 'add', kind: 12, location: { uri: URI, range: range(1, 0, 1, 3) } }]);

  const formatted = spawnSync(quorvelPath, ['fmt', '--stdin'], { input: text, encoding: 'utf8' });
  assert.equal(formatted.status, 0, 'quorvel fmt --stdin');
  assert.deepEqual(await request('textDocument/formatting',
    { textDocument: { uri: URI }, options: { tabSize: 4, insertSpaces: true } }),
  [{ range: range(0, 0, 5, 0), newText: formatted.stdout }]);

  // A document with characters of two, three and four bytes before the places it is edited.
  const OTHER = 'file:///work/other.qv';
  const bytes = (text) => Buffer.byteLength(text, 'utf8');
  const lines = ['/* é 😀 */ let total=1', 'print("€", total) $'];
  diagnostics = nextDiagnostics();
  await connection.sendNotification('textDocument/didOpen',
    { textDocument: { uri: OTHER, languageId: 'quorvel', version: 1, text: lines.join('\n') + '\n' } });
  const dollar = bytes(lines[1].slice(0, lines[1].indexOf('$')));
  assert.deepEqual((await diagnostics).diagnostics.map((d) => d.range.start), [{ line: 1, character: dollar }]);

  // Typing as an editor sends it: " $" taken away, then an "x" after the emoji.
  const afterEmoji = bytes(lines[0].slice(0, lines[0].indexOf(' */')));
  diagnostics = nextDiagnostics();
  await connection.sendNotification('textDocument/didChange', {
    textDocument: { uri: OTHER, version: 2 },
    contentChanges: [
      { range: range(1, dollar - 1, 1, dollar + 1), text: '' },
      { range: range(0, afterEmoji, 0, afterEmoji), text: 'x' },
    ],
  });
  assert.deepEqual(await diagnostics, { uri: OTHER, diagnostics: [] });
  const edited = '/* é 😀x */ let total=1\nprint("€", total)\n';
  const use = bytes('print("€", ');
  assert.deepEqual(await request('textDocument/references',
    { textDocument: { uri: OTHER }, position: { line: 1, character: use + 2 }, context: { includeDeclaration: true } }),
  [{ uri: OTHER, range: range(0, bytes('/* é 😀x */ let '), 0, bytes('/* é 😀x */ let total')) },
    { uri: OTHER, range: range(1, use, 1, use + 5) }]);

  // A range that ends inside the emoji is not applied, and the editor is told why.
  const told = within(new Promise((resolve) => {
    waiting = () => { if (logged.length > 0) { waiting = null; resolve(logged[0]); } };
  }), 'logMessage');
  await connection.sendNotification('textDocument/didChange', {
    textDocument: { uri: OTHER, version: 3 },
    contentChanges: [{ range: range(0, 0, 0, bytes('/* é ') + 1), text: '' }],
  });
  const message = await told;
  assert.equal(message.type, 1);
  assert.match(message.message, /not applied.*falls inside a character/);

  const reformatted = spawnSync(quorvelPath, ['fmt', '--stdin'], { input: edited, encoding: 'utf8' });
  assert.equal(reformatted.status, 0, 'quorvel fmt --stdin');
  assert.deepEqual(await request('textDocument/formatting',
    { textDocument: { uri: OTHER }, options: { tabSize: 4, insertSpaces: true } }),
  [{ range: range(0, 0, 3, 0), newText: reformatted.stdout }]);

  // A change by range for a document that was never opened is refused, and the editor is told.
  const refused = within(new Promise((resolve) => {
    waiting = () => { if (logged.length > 1) { waiting = null; resolve(logged[1]); } };
  }), 'logMessage of an unopened document');
  await connection.sendNotification('textDocument/didChange', {
    textDocument: { uri: 'file:///never/opened.qv', version: 2 },
    contentChanges: [{ range: range(0, 0, 0, 0), text: 'x' }],
  });
  const refusal = await refused;
  assert.equal(refusal.type, 1);
  assert.match(refusal.message, /never\/opened\.qv not applied.*not open/);

  await assert.rejects(request('quorvel/unknownRequest', {}), (error) => error.code === -32601);
  await assert.rejects(request('textDocument/hover', { textDocument: { uri: URI } }),
    (error) => error.code === -32602 && /params\.position\.line/.test(error.message));
  assert.equal(await request('shutdown', null), null);
  await assert.rejects(request('textDocument/hover', at(3, 7)), (error) => error.code === -32600);
  await connection.sendNotification('exit');
  assert.equal(await within(exited, 'server exit'), 0);
  connection.dispose();

  const bodies = frames(Buffer.concat(raw));
  assert.equal(bodies.length, 21, 'one frame per reply and notification');
  for (const body of bodies) assert.equal(body.jsonrpc, '2.0');
  assert.deepEqual(problems, []);
  assert.equal(stderr, '');
  await stringIds();
  console.log('vscode-jsonrpc sessions passed: 21 frames checked, string ids echoed');
}

// A client that numbers its requests with strings, as JSON-RPC allows, written and read with the
// library's own framing: every reply carries the id as sent, a body that is not JSON is answered
// with ParseError and the id null, and a notification gets nothing.
async function stringIds() {
  const child = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  // 'close' comes after the output is read to its end, so a late frame would be counted.
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  const reader = new rpc.StreamMessageReader(child.stdout);
  const writer = new rpc.StreamMessageWriter(child.stdin);
  const received = [];
  let waiting = null;
  reader.listen((message) => {
    received.push(message);
    if (waiting) waiting();
  });
  const replies = (count) => within(new Promise((resolve) => {
    waiting = () => { if (received.length >= count) { waiting = null; resolve(received.slice(0, count)); } };
    waiting();
  }), `${count} replies`);

  await writer.write({ jsonrpc: '2.0', id: 'init-1', method: 'initialize', params: { capabilities: {} } });
  await writer.write({ jsonrpc: '2.0', method: 'initialized', params: {} });
  await writer.write({ jsonrpc: '2.0', id: 'abc', method: 'quorvel/unknownRequest', params: {} });
  await writer.write({ jsonrpc: '2.0', method: 'quorvel/unknownNotification', params: {} });
  await new Promise((resolve) => child.stdin.write('Content-Length: 8\r\n\r\nnot json', resolve));
  await writer.write({ jsonrpc: '2.0', id: 'sym', method: 'workspace/symbol', params: { query: '' } });
  await writer.write({ jsonrpc: '2.0', id: 's', method: 'shutdown' });
  const got = await replies(5);
  assert.equal(got[0].id, 'init-1');
  assert.equal(got[0].result.serverInfo.name, 'quorvel-lsp');
  assert.deepEqual(got.slice(1), [
    { jsonrpc: '2.0', id: 'abc', error: { code: -32601, message: "unknown method 'quorvel/unknownRequest'" } },
    { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'the message is not JSON' } },
    { jsonrpc: '2.0', id: 'sym', result: [] },
    { jsonrpc: '2.0', id: 's', result: null },
  ]);
  await writer.write({ jsonrpc: '2.0', method: 'exit' });
  assert.equal(await within(exited, 'server exit'), 0);
  assert.equal(received.length, 5, 'nothing but the five replies');
  reader.dispose();
  writer.dispose();
}

main().then(() => process.exit(0), (error) => {
  console.error(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
